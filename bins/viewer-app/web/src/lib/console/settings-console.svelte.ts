// Organisation settings: the active organisation's identity and size, and
// its deletion behind the user's password and the name typed out.
//
// Counts are asked for the organisation active at the time; an answer that
// lands after another organisation became active is dropped. A deletion
// drops the organisation locally before the next one is chosen, so a failed
// reload never leaves the deleted one active.
import { rurevaravApi } from '$lib/api/rurevarav-api';
import type { Organization } from '$lib/api/records';
import { orgStore } from '$lib/stores/org.svelte';
import { authStore } from '$lib/stores/auth.svelte';
import { permissionStore } from '$lib/stores/permission.svelte';
import { consoleContext, type ConsoleContext } from './context';
import { errorMessage } from './search';

export interface SettingsConsoleDeps {
  context: ConsoleContext;
  active: () => Organization | null;
  orgs: { dropDeleted(id: string): Promise<Organization | null> };
  api: {
    members: Pick<typeof rurevaravApi.members, 'list'>;
    devices: Pick<typeof rurevaravApi.devices, 'list'>;
    orgs: Pick<typeof rurevaravApi.orgs, 'remove'>;
  };
  signOut: () => Promise<void>;
  navigate: (path: string) => Promise<void> | void;
}

export class SettingsConsole {
  #members = $state(0);
  #devices = $state(0);
  #loading = $state(false);
  #loadError = $state<string | null>(null);
  #loads = 0;
  #countedOrg: string | null | undefined = undefined;

  #dialogOpen = $state(false);
  #password = $state('');
  #typedName = $state('');
  #deleting = $state(false);
  #dialogError = $state<string | null>(null);

  readonly #deps: SettingsConsoleDeps;
  constructor(deps: SettingsConsoleDeps) {
    this.#deps = deps;
  }

  readonly org = $derived.by(() => this.#deps.active());
  readonly canDelete = $derived.by(() => this.#deps.context.can('org.delete'));
  /** An organisation is active, a password is given and the name is typed exactly as it is. */
  readonly confirmable = $derived(this.org !== null && this.#password !== '' && this.#typedName === this.org.name);

  get memberCount(): number {
    return this.#members;
  }
  get deviceCount(): number {
    return this.#devices;
  }
  get loading(): boolean {
    return this.#loading;
  }
  get loadError(): string | null {
    return this.#loadError;
  }

  /** Loads the counts whenever another organisation becomes active; returns what stops it. */
  attach(): () => void {
    return $effect.root(() => {
      $effect(() => {
        const id = this.#deps.context.orgId();
        if (id === this.#countedOrg) return;
        this.#countedOrg = id;
        void this.loadCounts();
      });
    });
  }

  async loadCounts(): Promise<void> {
    const org = this.#deps.context.orgId();
    if (!org) return;
    const load = ++this.#loads;
    this.#loading = true;
    this.#loadError = null;
    try {
      const o = this.#deps.context.bearer();
      const [members, devices] = await Promise.all([this.#deps.api.members.list(o, org), this.#deps.api.devices.list(o, org)]);
      if (load !== this.#loads || this.#deps.context.orgId() !== org) return;
      this.#members = members.length;
      this.#devices = devices.length;
    } catch (err) {
      if (load !== this.#loads || this.#deps.context.orgId() !== org) return;
      this.#loadError = errorMessage(err);
    } finally {
      if (load === this.#loads) this.#loading = false;
    }
  }

  get dialogOpen(): boolean {
    return this.#dialogOpen;
  }
  set dialogOpen(open: boolean) {
    this.#dialogOpen = open;
  }
  get password(): string {
    return this.#password;
  }
  set password(text: string) {
    this.#password = text;
  }
  get typedName(): string {
    return this.#typedName;
  }
  set typedName(text: string) {
    this.#typedName = text;
  }
  get deleting(): boolean {
    return this.#deleting;
  }
  get dialogError(): string | null {
    return this.#dialogError;
  }

  openDeleteDialog(): void {
    this.#password = '';
    this.#typedName = '';
    this.#dialogError = null;
    this.#dialogOpen = true;
  }

  async deleteOrg(): Promise<void> {
    const org = this.org;
    if (org === null || !this.confirmable || this.#deleting) return;
    this.#deleting = true;
    this.#dialogError = null;
    try {
      try {
        await this.#deps.api.orgs.remove(this.#deps.context.bearer(), org.id, { current_password: this.#password });
      } catch (err) {
        this.#dialogError = errorMessage(err);
        return;
      }
      this.#dialogOpen = false;
      const next = await this.#deps.orgs.dropDeleted(org.id);
      if (next === null) {
        await this.#deps.signOut();
        await this.#deps.navigate('/app/auth');
      } else {
        await this.#deps.navigate('/app/devices');
      }
    } finally {
      this.#deleting = false;
    }
  }
}

export function createSettingsConsole(deps: Partial<SettingsConsoleDeps> & Pick<SettingsConsoleDeps, 'navigate'>): SettingsConsole {
  return new SettingsConsole({
    context: deps.context ?? consoleContext,
    active: deps.active ?? (() => orgStore.active),
    orgs: deps.orgs ?? orgStore,
    api: deps.api ?? rurevaravApi,
    signOut:
      deps.signOut ??
      (async () => {
        await authStore.logout();
        permissionStore.reset();
      }),
    navigate: deps.navigate
  });
}
