// The signed-in user's permission keys in one organisation. Until a new
// organisation's keys arrive the previous ones stay; an answer for an
// organisation that is no longer the one asked for is dropped.
import { SvelteSet } from 'svelte/reactivity';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { authStore } from './auth.svelte';

export interface PermissionStoreDeps {
  token: () => string | null;
  myPermissions: (bearer: string, orgId: string) => Promise<{ permissions: string[] }>;
}

export class PermissionStore {
  readonly #keys = new SvelteSet<string>();
  #orgId = $state<string | null>(null);
  #loading = $state(false);

  get keys(): ReadonlySet<string> {
    return this.#keys;
  }

  /** The organisation whose keys the set holds. */
  get orgId(): string | null {
    return this.#orgId;
  }

  get loading(): boolean {
    return this.#loading;
  }

  readonly #deps: PermissionStoreDeps;
  #asked: { orgId: string; token: string } | null = null;
  #loadedWith: string | null = null;

  constructor(deps: PermissionStoreDeps) {
    this.#deps = deps;
  }

  has(key: string): boolean {
    return this.#keys.has(key);
  }

  /**
   * The key as held in that organisation: false while the set still holds
   * another organisation's keys (just after a switch, before its answer).
   */
  hasIn(orgId: string | null, key: string): boolean {
    return orgId !== null && this.#orgId === orgId && this.#keys.has(key);
  }

  async ensureFor(orgId: string | null | undefined): Promise<void> {
    if (!orgId) {
      this.reset();
      return;
    }
    const token = this.#deps.token();
    if (token === null) {
      this.reset();
      return;
    }
    // Keys belong to one user: after a sign-out and a new sign-in the same
    // organisation is asked again.
    const ask = { orgId, token };
    if (orgId === this.#orgId && token === this.#loadedWith) return;
    // A second ask for what is already being loaded joins it.
    if (this.#asked?.orgId === orgId && this.#asked.token === token) return;
    this.#asked = ask;
    this.#loading = true;
    let keys: string[] | null;
    try {
      keys = (await this.#deps.myPermissions(token, orgId)).permissions;
    } catch {
      keys = null;
    }
    if (this.#asked !== ask) return;
    this.#asked = null;
    this.#keys.clear();
    for (const key of keys ?? []) this.#keys.add(key);
    this.#orgId = keys === null ? null : orgId;
    this.#loadedWith = keys === null ? null : token;
    this.#loading = false;
  }

  refresh(): Promise<void> {
    const orgId = this.#orgId;
    this.#orgId = null;
    return this.ensureFor(orgId);
  }

  reset(): void {
    this.#asked = null;
    this.#loadedWith = null;
    this.#keys.clear();
    this.#orgId = null;
    this.#loading = false;
  }
}

export function createPermissionStore(deps: PermissionStoreDeps): PermissionStore {
  return new PermissionStore(deps);
}

export const permissionStore = createPermissionStore({
  token: () => authStore.token,
  myPermissions: (bearer, orgId) => rurevaravApi.orgs.myPermissions({ bearer }, orgId)
});
