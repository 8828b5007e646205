import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ACTIVE_ORG_KEY, createOrgStore } from './org.svelte';
import { createPermissionStore } from './permission.svelte';
import { MemoryStorage } from './testing/memory-storage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => vi.unstubAllGlobals());

const A = { id: 'org-a', name: 'Acme' };
const B = { id: 'org-b', name: 'Beta' };

function orgs(list: (typeof A)[], token: string | null = 'tok') {
  const deps = {
    token: vi.fn(() => token),
    listOrgs: vi.fn(async () => list),
    createOrg: vi.fn(async (_b: string, name: string) => {
      const made = { id: 'org-new', name };
      list = [...list, made];
      return made;
    })
  };
  return { store: createOrgStore(deps), deps };
}

describe('orgStore', () => {
  test.each([
    { name: 'a stored id that still exists stays active', stored: 'org-b', list: [A, B], active: 'org-b', kept: 'org-b' },
    { name: 'a stored id no longer the user’s falls back to the first', stored: 'org-gone', list: [A, B], active: 'org-a', kept: 'org-a' },
    { name: 'nothing stored picks the first in the conductor’s order', stored: null, list: [B, A], active: 'org-b', kept: 'org-b' },
    // The key is removed only when the active organisation is set to none by setActive.
    { name: 'an empty list leaves no organisation active', stored: 'org-gone', list: [], active: null, kept: 'org-gone' }
  ])('$name', async ({ stored, list, active, kept }) => {
    if (stored) storage.setItem(ACTIVE_ORG_KEY, stored);
    const { store } = orgs(list);
    expect(store.activeId).toBe(stored);
    await store.refresh();
    expect(store.activeId).toBe(active);
    expect(store.active?.id ?? null).toBe(active);
    expect(storage.getItem(ACTIVE_ORG_KEY)).toBe(kept);
    expect(store.loading).toBe(false);
  });

  test('without a token the list empties and nothing is asked; the stored key stays', async () => {
    storage.setItem(ACTIVE_ORG_KEY, 'org-a');
    const { store, deps } = orgs([A], null);
    await store.refresh();
    expect(store.list).toEqual([]);
    expect(store.activeId).toBeNull();
    expect(deps.listOrgs).not.toHaveBeenCalled();
    expect(storage.getItem(ACTIVE_ORG_KEY)).toBe('org-a');
  });

  test('a failed refresh keeps the previous list and active organisation', async () => {
    const { store, deps } = orgs([A, B]);
    await store.refresh();
    deps.listOrgs.mockRejectedValueOnce(new Error('HTTP 503'));
    await store.refresh();
    expect(store.error).toBe('HTTP 503');
    expect(store.list).toEqual([A, B]);
    expect(store.activeId).toBe('org-a');
  });

  test('setActive stores the id, and none removes the key', () => {
    const { store } = orgs([A]);
    store.setActive('org-b');
    expect(storage.getItem(ACTIVE_ORG_KEY)).toBe('org-b');
    store.setActive('');
    expect(storage.getItem(ACTIVE_ORG_KEY)).toBeNull();
    expect(store.activeId).toBe('');
    store.setActive(null);
    expect(store.activeId).toBeNull();
  });

  test('create reloads the list, then makes the new organisation active; a refusal reaches the caller', async () => {
    const { store, deps } = orgs([A]);
    await store.refresh();
    const made = await store.create('Gamma');
    expect(deps.createOrg).toHaveBeenCalledWith('tok', 'Gamma');
    expect(store.list.map((o) => o.id)).toEqual(['org-a', 'org-new']);
    expect(store.activeId).toBe(made.id);
    expect(store.active?.name).toBe('Gamma');
    deps.createOrg.mockRejectedValueOnce(new Error('name taken'));
    await expect(store.create('Gamma')).rejects.toThrow('name taken');
    expect(store.activeId).toBe('org-new');
  });

  test.each([
    { name: 'a failed reload', reload: () => Promise.reject(new Error('HTTP 503')) },
    { name: 'a reload that does not list it yet', reload: async () => [A] }
  ])('after $name the created organisation is still listed and active', async ({ reload }) => {
    const { store, deps } = orgs([A]);
    await store.refresh();
    deps.listOrgs.mockImplementationOnce(reload);
    await store.create('Gamma');
    expect(store.list.map((o) => o.id)).toEqual(['org-a', 'org-new']);
    expect(store.active?.name).toBe('Gamma');
  });
});

/** A permission source whose answers the test releases one by one. */
function permissions(token: string | null = 'tok') {
  const waiting: { orgId: string; resolve: (keys: string[]) => void; reject: (e: Error) => void }[] = [];
  const deps = {
    token: () => token,
    myPermissions: vi.fn(
      (_b: string, orgId: string) =>
        new Promise<{ permissions: string[] }>((resolve, reject) =>
          waiting.push({ orgId, resolve: (keys) => resolve({ permissions: keys }), reject })
        )
    )
  };
  return { store: createPermissionStore(deps), deps, waiting };
}

describe('permissionStore', () => {
  test('ensureFor loads once per organisation; refresh asks again', async () => {
    const { store, deps, waiting } = permissions();
    const first = store.ensureFor('org-a');
    const second = store.ensureFor('org-a');
    expect(store.loading).toBe(true);
    waiting[0].resolve(['org.manage', 'audit.view']);
    await Promise.all([first, second]);
    await store.ensureFor('org-a');
    expect(deps.myPermissions).toHaveBeenCalledTimes(1);
    expect(store.has('org.manage')).toBe(true);
    expect(store.orgId).toBe('org-a');
    const again = store.refresh();
    waiting[1].resolve(['audit.view']);
    await again;
    expect(deps.myPermissions).toHaveBeenCalledTimes(2);
    expect(store.has('org.manage')).toBe(false);
    expect(store.loading).toBe(false);
  });

  test('the previous keys stay until the next answer; a late answer for an earlier organisation is dropped', async () => {
    const { store, waiting } = permissions();
    const a = store.ensureFor('org-a');
    waiting[0].resolve(['org.manage']);
    await a;
    const b = store.ensureFor('org-b');
    const c = store.ensureFor('org-c');
    expect(store.has('org.manage')).toBe(true);
    // Pages gate on the active organisation's keys: org-a's are not org-c's.
    expect(store.hasIn('org-a', 'org.manage')).toBe(true);
    expect(store.hasIn('org-c', 'org.manage')).toBe(false);
    expect(store.hasIn(null, 'org.manage')).toBe(false);
    waiting[2].resolve(['audit.view']);
    await c;
    waiting[1].resolve(['users.manage']);
    await b;
    expect(store.orgId).toBe('org-c');
    expect([...store.keys]).toEqual(['audit.view']);
    expect(store.hasIn('org-c', 'audit.view')).toBe(true);
  });

  test('a failed request empties the set', async () => {
    const { store, waiting } = permissions();
    const a = store.ensureFor('org-a');
    waiting[0].resolve(['org.manage']);
    await a;
    const b = store.ensureFor('org-b');
    waiting[1].reject(new Error('HTTP 500'));
    await b;
    expect(store.keys.size).toBe(0);
    expect(store.orgId).toBeNull();
    expect(store.loading).toBe(false);
  });

  test.each([
    { name: 'no organisation', orgId: null, token: 'tok' },
    { name: 'no token', orgId: 'org-b', token: null }
  ])('$name resets without asking', async ({ orgId, token }) => {
    let current: string | null = 'tok';
    const waiting: ((keys: string[]) => void)[] = [];
    const myPermissions = vi.fn(
      () => new Promise<{ permissions: string[] }>((resolve) => waiting.push((keys) => resolve({ permissions: keys })))
    );
    const store = createPermissionStore({ token: () => current, myPermissions });
    const first = store.ensureFor('org-a');
    waiting[0](['org.manage']);
    await first;
    current = token;
    await store.ensureFor(orgId);
    expect(store.keys.size).toBe(0);
    expect(store.orgId).toBeNull();
    expect(myPermissions).toHaveBeenCalledTimes(1);
  });

  test('another user’s token asks again for the same organisation', async () => {
    let token = 'tok-ada';
    const myPermissions = vi.fn(async (bearer: string) => ({ permissions: bearer === 'tok-ada' ? ['org.manage'] : [] }));
    const store = createPermissionStore({ token: () => token, myPermissions });
    await store.ensureFor('org-a');
    expect(store.has('org.manage')).toBe(true);
    token = 'tok-bob';
    await store.ensureFor('org-a');
    expect(myPermissions).toHaveBeenCalledTimes(2);
    expect(store.has('org.manage')).toBe(false);
  });

  test('a reset while a request runs drops its answer', async () => {
    const { store, waiting } = permissions();
    const a = store.ensureFor('org-a');
    store.reset();
    waiting[0].resolve(['org.manage']);
    await a;
    expect(store.keys.size).toBe(0);
    expect(store.orgId).toBeNull();
  });
});

describe('orgStore after a deletion', () => {
  test.each([
    { name: 'the reload lists the rest', reload: 'ok' as const, next: 'org-b' },
    { name: 'the reload fails', reload: 'fail' as const, next: 'org-b' },
    { name: 'the reload still lists the deleted one', reload: 'stale' as const, next: 'org-b' }
  ])('$name: the deleted organisation is gone and the first remaining one is active', async ({ reload, next }) => {
    const { store, deps } = orgs([A, B]);
    await store.refresh();
    expect(store.activeId).toBe('org-a');
    deps.listOrgs.mockImplementation(async () => {
      if (reload === 'fail') throw new Error('HTTP 503');
      return reload === 'stale' ? [A, B] : [B];
    });
    expect((await store.dropDeleted('org-a'))?.id).toBe(next);
    expect(store.list.map((o) => o.id)).toEqual(['org-b']);
    expect(store.activeId).toBe(next);
    expect(storage.getItem(ACTIVE_ORG_KEY)).toBe(next);
  });

  test('deleting the last organisation leaves none active, even when the reload fails', async () => {
    const { store, deps } = orgs([A]);
    await store.refresh();
    deps.listOrgs.mockRejectedValue(new Error('offline'));
    expect(await store.dropDeleted('org-a')).toBeNull();
    expect(store.list).toEqual([]);
    expect(store.activeId).toBeNull();
  });
});

