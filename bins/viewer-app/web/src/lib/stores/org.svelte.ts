// The signed-in user's organisations and which one is active; the choice
// outlives sign-out and restarts, and a refresh corrects it when the
// organisation is gone.
import { rurevaravApi } from '$lib/api/rurevarav-api';
import type { Organization } from '$lib/api/records';
import { authStore } from './auth.svelte';
import { readStored, writeStored } from './web-storage';

export const ACTIVE_ORG_KEY = 'kr-admin-active-org';

export interface OrgStoreDeps {
  token: () => string | null;
  listOrgs: (bearer: string) => Promise<Organization[]>;
  createOrg: (bearer: string, name: string) => Promise<Organization>;
}

// State is read-only from outside: it changes only through the methods.
export class OrgStore {
  #list = $state<Organization[]>([]);
  #activeId = $state<string | null>(readStored(ACTIVE_ORG_KEY));
  #loading = $state(false);
  #error = $state<string | null>(null);
  readonly active = $derived(this.#list.find((o) => o.id === this.#activeId) ?? null);

  get list(): readonly Organization[] {
    return this.#list;
  }

  get activeId(): string | null {
    return this.#activeId;
  }

  get loading(): boolean {
    return this.#loading;
  }

  /** The last failure of `refresh`, or null. */
  get error(): string | null {
    return this.#error;
  }

  readonly #deps: OrgStoreDeps;

  constructor(deps: OrgStoreDeps) {
    this.#deps = deps;
  }

  async refresh(): Promise<void> {
    const token = this.#deps.token();
    if (token === null) {
      this.#list = [];
      this.#activeId = null;
      return;
    }
    this.#loading = true;
    this.#error = null;
    try {
      const list = await this.#deps.listOrgs(token);
      this.#list = list;
      if (this.#activeId !== null && !list.some((o) => o.id === this.#activeId)) this.#activeId = null;
      if (this.#activeId === null && list.length > 0) this.setActive(list[0].id);
    } catch (err) {
      this.#error = err instanceof Error ? err.message : String(err);
    } finally {
      this.#loading = false;
    }
  }

  /**
   * After the organisation was deleted: it leaves the list at once, whatever the
   * reload that follows says or whether it fails, and the first remaining one
   * becomes active. Returns that one, or null when none is left.
   */
  async dropDeleted(id: string): Promise<Organization | null> {
    const forget = () => {
      this.#list = this.#list.filter((o) => o.id !== id);
      if (this.#activeId === id) this.setActive(null);
    };
    forget();
    await this.refresh();
    forget();
    const next = this.#list[0] ?? null;
    this.setActive(next?.id ?? null);
    return next;
  }

  setActive(id: string | null): void {
    this.#activeId = id;
    writeStored(ACTIVE_ORG_KEY, id ? id : null);
  }

  /**
   * Creates an organisation and makes it active once the list has been reloaded; errors of
   * the creation reach the caller. A reload that fails or misses the new record keeps it in
   * the list: it exists, and the user must not land on a screen without it.
   */
  async create(name: string): Promise<Organization> {
    const created = await this.#deps.createOrg(this.#deps.token() ?? '', name);
    await this.refresh();
    if (!this.#list.some((o) => o.id === created.id)) this.#list = [...this.#list, created];
    this.setActive(created.id);
    return created;
  }
}

export function createOrgStore(deps: OrgStoreDeps): OrgStore {
  return new OrgStore(deps);
}

export const orgStore = createOrgStore({
  token: () => authStore.token,
  listOrgs: (bearer) => rurevaravApi.orgs.list({ bearer }),
  createOrg: (bearer, name) => rurevaravApi.orgs.create({ bearer }, name)
});
