// The policies console: the organisation's policies, and a working copy of the
// selected one that the page edits and sends back whole.
//
// The working copy is loaded again whenever the selected policy changes as
// stored (another id, a new updated_at, name or default flag). Numbers the
// conductor would refuse are refused here first, with the reason shown. Every
// call keeps the organisation it was made for; its answer changes nothing once
// another organisation is active.
import { tr, type MessageKey } from '$lib/i18n';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { invalidateQueries, type CachedQuery } from '$lib/api/query-cache.svelte';
import { policiesQuery } from '$lib/api/queries';
import { consoleContext, type ConsoleContext } from './context';
import {
  MAX_PASSWORD_LENGTH,
  MIN_PASSWORD_LENGTH,
  copyOf,
  numberProblems,
  shown,
  typedNumber,
  type NumberField,
  type Policy,
  type PolicyCopy,
  type PolicyField
} from './policy-fields';
import { errorMessage, firstError, matchesSearch } from './search';

export type PolicyTab = 'general' | 'access' | 'session' | 'privacy';

export interface PoliciesConsoleDeps {
  context: ConsoleContext;
  policies(org: string): CachedQuery<Policy[]>;
  api: Pick<typeof rurevaravApi.policies, 'create' | 'update' | 'remove'>;
  /** Device lists show each device's policy: they are fetched anew after a change. */
  invalidateDevices(): void;
}

const NUMBER_LABELS: Record<NumberField, MessageKey> = {
  password_min_length: 'policies.row_min_length',
  ad_hoc_password_rotation_seconds: 'policies.row_rotation_seconds',
  idle_disconnect_seconds: 'policies.row_idle_disconnect'
};

export class PoliciesConsole {
  #seenOrg: string | null | undefined = undefined;
  #selectedId = $state<string | null>(null);
  #search = $state('');
  #tab = $state<PolicyTab>('general');
  #copy = $state<PolicyCopy>(copyOf(null));
  #signature = '';
  #saving = $state(false);
  #actionError = $state<string | null>(null);

  #createOpen = $state(false);
  #createName = $state('');
  #createBusy = $state(false);
  #createError = $state<string | null>(null);

  readonly #deps: PoliciesConsoleDeps;
  constructor(deps: PoliciesConsoleDeps) {
    this.#deps = deps;
  }

  readonly orgId = $derived.by(() => this.#deps.context.orgId());
  readonly canManage = $derived.by(() => this.#deps.context.can('policies.manage'));
  readonly #query = $derived.by(() => (this.orgId ? this.#deps.policies(this.orgId) : null));
  readonly policies = $derived<readonly Policy[]>(this.#query?.data ?? []);
  readonly shownPolicies = $derived(this.policies.filter((p) => matchesSearch(this.#search, typeof p.name === 'string' ? p.name : '')));
  readonly selected = $derived(this.policies.find((p) => p.id === this.#selectedId) ?? null);
  readonly loading = $derived(this.#query?.isLoading ?? false);
  readonly refreshing = $derived(this.#query?.isRefreshing ?? false);
  readonly error = $derived(firstError(this.#actionError, this.#query?.error));

  get search(): string {
    return this.#search;
  }
  set search(text: string) {
    this.#search = text;
  }
  get tab(): PolicyTab {
    return this.#tab;
  }
  set tab(value: PolicyTab) {
    this.#tab = value;
  }
  get selectedId(): string | null {
    return this.#selectedId;
  }
  get saving(): boolean {
    return this.#saving;
  }
  get copy(): Readonly<PolicyCopy> {
    return this.#copy;
  }

  /** Keeps the selection valid and the working copy loaded; returns what stops it. */
  attach(): () => void {
    return $effect.root(() => {
      $effect(() => this.#follow());
    });
  }

  #follow(): void {
    const org = this.orgId;
    if (org !== this.#seenOrg) {
      this.#seenOrg = org;
      this.#selectedId = null;
      this.#signature = '';
      this.#actionError = null;
    }
    const list = this.policies;
    if (list.length === 0) this.#selectedId = null;
    else if (this.#selectedId === null || !list.some((p) => p.id === this.#selectedId)) this.#selectedId = list[0].id;
    const policy = this.selected;
    if (policy === null) return;
    const signature = [policy.id, policy.updated_at ?? '', policy.name, policy.is_default].join('|');
    if (signature === this.#signature) return;
    this.#signature = signature;
    this.#copy = copyOf(policy);
  }

  select(id: string): void {
    this.#selectedId = id;
  }

  /** What a control shows for the field. */
  value<F extends PolicyField>(field: F) {
    return shown(this.#copy, field);
  }

  set(field: PolicyField, value: unknown): void {
    this.#copy = { ...this.#copy, [field]: value };
  }

  setNumber(field: NumberField, text: string): void {
    this.set(field, typedNumber(text));
  }

  /** A blackout list: the text as typed, or null once emptied. */
  setBlackout(field: 'blackout_window_classes' | 'blackout_title_patterns', text: string): void {
    this.set(field, text === '' ? null : text);
  }

  refresh(): void {
    this.#signature = '';
    void this.#query?.refresh();
  }

  async save(): Promise<void> {
    const org = this.orgId;
    const policy = this.selected;
    if (!org || policy === null || this.#saving || !this.canManage) return;
    this.#actionError = null;
    const problems = numberProblems(this.#copy);
    if (problems.length > 0) {
      // Shown before anything is sent: the field's label and the range it takes.
      this.#actionError = problems
        .map(({ field, rule }) =>
          rule === 'length'
            ? `${tr(NUMBER_LABELS[field])}: a whole number from ${MIN_PASSWORD_LENGTH} to ${MAX_PASSWORD_LENGTH}`
            : `${tr(NUMBER_LABELS[field])}: a whole number of seconds, 0 or more`
        )
        .join('\n');
      return;
    }
    const query = this.#query;
    this.#saving = true;
    try {
      await this.#deps.api.update(this.#deps.context.bearer(), org, policy.id, { ...this.#copy });
      this.#deps.invalidateDevices();
      await query?.refresh();
    } catch (err) {
      if (this.orgId === org) this.#actionError = errorMessage(err);
    } finally {
      this.#saving = false;
    }
  }

  async remove(): Promise<void> {
    const org = this.orgId;
    const policy = this.selected;
    if (!org || policy === null || !this.canManage) return;
    const name = typeof policy.name === 'string' ? policy.name : '';
    if (!(await this.#deps.context.confirm(tr('policies.confirm_delete', { values: { name } })))) return;
    if (this.orgId !== org) return;
    const query = this.#query;
    try {
      await this.#deps.api.remove(this.#deps.context.bearer(), org, policy.id);
      this.#deps.invalidateDevices();
      if (this.orgId === org && this.#selectedId === policy.id) this.#selectedId = null;
      await query?.refresh();
    } catch (err) {
      if (this.orgId === org) this.#actionError = errorMessage(err);
    }
  }

  get createOpen(): boolean {
    return this.#createOpen;
  }
  set createOpen(open: boolean) {
    this.#createOpen = open;
  }
  get createName(): string {
    return this.#createName;
  }
  set createName(text: string) {
    this.#createName = text;
  }
  get createBusy(): boolean {
    return this.#createBusy;
  }
  get createError(): string | null {
    return this.#createError;
  }
  readonly canCreate = $derived(!this.#createBusy && this.#createName.trim() !== '');

  async create(): Promise<void> {
    const org = this.orgId;
    if (!org || !this.canCreate || !this.canManage) return;
    const query = this.#query;
    this.#createBusy = true;
    this.#createError = null;
    try {
      const created = await this.#deps.api.create<{ id: string }>(this.#deps.context.bearer(), org, { name: this.#createName.trim() });
      this.#createOpen = false;
      this.#createName = '';
      await query?.refresh();
      if (this.orgId === org) this.#selectedId = created.id;
    } catch (err) {
      this.#createError = errorMessage(err);
    } finally {
      this.#createBusy = false;
    }
  }
}

export function createPoliciesConsole(deps: Partial<PoliciesConsoleDeps> = {}): PoliciesConsole {
  return new PoliciesConsole({
    context: deps.context ?? consoleContext,
    policies: deps.policies ?? ((org) => policiesQuery<Policy>(org) as CachedQuery<Policy[]>),
    api: deps.api ?? rurevaravApi.policies,
    invalidateDevices: deps.invalidateDevices ?? (() => invalidateQueries('devices:'))
  });
}
