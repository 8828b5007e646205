import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { initLocale } from '$lib/i18n';
import { createFakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createSavedHostsStore, storageKey } from './saved-hosts.svelte';
import { MemoryStorage } from './testing/memory-storage';

let storage: MemoryStorage;
beforeAll(() => initLocale());
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const KEY = storageKey('u1', 'o1');

/** A store over a fake core whose keychain is a map; `refuse` makes writes fail. */
function setup(options: { refuse?: boolean } = {}) {
  const keychain = new Map<string, string>();
  const fake = createFakeBridge({
    answers: {
      saved_host_password_store: (args) => {
        if (options.refuse) throw 'write saved-host password to keychain';
        keychain.set(args.id as string, args.password as string);
        return null;
      },
      saved_host_password_read: (args) => keychain.get(args.id as string) ?? null,
      saved_host_password_delete: (args) => (keychain.delete(args.id as string), null)
    }
  });
  let n = 0;
  const store = createSavedHostsStore({ bridge: fake.source, newId: () => `id-${++n}`, now: () => Date.UTC(2026, 0, 2, 3, 4, 5, 6) });
  return { store, keychain, fake };
}

const stored = () => JSON.parse(storage.getItem(KEY) ?? 'null');
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('savedHosts', () => {
  test('adding a saved code replaces the older entry; passwords go to the keychain only', async () => {
    const { store, keychain } = setup();
    store.activate('u1', 'o1');
    await store.add({ label: 'Office', code: '123 456 789', password: ' pw1 ' });
    await store.add({ label: 'Lab', code: '987654321', password: 'pw2' });
    const again = await store.add({ label: '  ', code: '123-456-789', password: 'pw3', description: '   ' });
    await settle();

    expect(again).toEqual({ id: 'id-3', label: 'Code 123456789', code: '123456789', password: 'pw3', description: null, created_at: '2026-01-02T03:04:05.006Z' });
    expect(store.list.map((e) => e.id)).toEqual(['id-2', 'id-3']);
    expect(Object.fromEntries(keychain)).toEqual({ 'id-2': 'pw2', 'id-3': 'pw3' });
    expect(stored()).toEqual({ v: 1, entries: store.list.map(({ password: _p, ...rest }) => rest) });
    expect(storage.getItem(KEY)).not.toContain('pw');
  });

  test('editing A to the code of B removes B; A moves last and keeps id and creation time', async () => {
    const { store, keychain } = setup();
    store.activate('u1', 'o1');
    const a = await store.add({ label: 'A', code: '111111111', password: 'a' });
    const b = await store.add({ label: 'B', code: '222222222', password: 'b' });
    await store.add({ label: 'C', code: '333333333', password: 'c' });
    const edited = await store.update(a.id, { label: 'A2', code: '222 222 222', password: 'a2', description: ' note ' });
    await settle();
    expect(edited).toMatchObject({ id: a.id, created_at: a.created_at, code: '222222222', description: 'note' });
    expect(store.list.map((e) => e.label)).toEqual(['C', 'A2']);
    expect(keychain.has(b.id)).toBe(false);
    expect(keychain.get(a.id)).toBe('a2');
    expect(await store.update('nope', { label: '', code: '1', password: 'x' })).toBeNull();
  });

  test('a keychain that refuses the password refuses the change', async () => {
    const { store } = setup({ refuse: true });
    store.activate('u1', 'o1');
    await expect(store.add({ label: 'X', code: '123456789', password: 'p' })).rejects.toThrow('write saved-host password to keychain');
    expect(store.list).toEqual([]);
    expect(storage.getItem(KEY)).toBeNull();
  });

  test('remove deletes the entry and its password', async () => {
    const { store, keychain } = setup();
    store.activate('u1', 'o1');
    const a = await store.add({ label: 'A', code: '111111111', password: 'a' });
    store.remove(a.id);
    await settle();
    expect(store.list).toEqual([]);
    expect(keychain.size).toBe(0);
    expect(stored()).toEqual({ v: 1, entries: [] });
  });

  test('loading reads each password from the keychain; each pair has its own list', async () => {
    const { store, keychain } = setup();
    const entry = { id: 'e1', label: 'L', code: '123456789', description: null, created_at: 'x' };
    storage.setItem(KEY, JSON.stringify({ v: 1, entries: [entry] }));
    keychain.set('e1', 'secret');
    store.activate('u1', 'o1');
    expect(store.list).toEqual([{ ...entry, password: '' }]);
    await vi.waitFor(() => expect(store.list[0].password).toBe('secret'));

    store.activate('u1', null);
    expect(store.list).toEqual([]);
    await store.add({ label: '', code: '555555555', password: 'p' });
    expect(storage.getItem(storageKey('u1', null))).toContain('555555555');
    expect(storageKey(null, null)).toBe('kr-saved-hosts:_anon:_none');
  });

  test.each([
    ['not JSON', '{'],
    ['another version', JSON.stringify({ v: 2, entries: [] })],
    ['entries not a list', JSON.stringify({ v: 1, entries: {} })]
  ])('stored data that is %s gives an empty list', (_name, text) => {
    const { store } = setup();
    storage.setItem(KEY, text);
    store.activate('u1', 'o1');
    expect(store.list).toEqual([]);
  });

  test('a password left in web storage by an older build moves to the keychain and is stripped', async () => {
    const { store, keychain } = setup();
    const entry = { id: 'e1', label: 'L', code: '123456789', description: null, created_at: 'x' };
    storage.setItem(KEY, JSON.stringify({ v: 1, entries: [{ ...entry, password: 'old-pw' }] }));
    store.activate('u1', 'o1');
    expect(store.list[0].password).toBe('old-pw');
    await vi.waitFor(() => expect(stored()).toEqual({ v: 1, entries: [entry] }));
    expect(keychain.get('e1')).toBe('old-pw');
  });

  test('a stored password the keychain refuses leaves web storage, and the entry goes on without one', async () => {
    const { store, fake } = setup({ refuse: true });
    const entry = { id: 'e1', label: 'L', code: '123456789', description: null, created_at: 'x' };
    storage.setItem(KEY, JSON.stringify({ v: 1, entries: [{ ...entry, password: 'old-pw' }] }));
    store.activate('u1', 'o1');
    await vi.waitFor(() => expect(fake.calls('saved_host_password_store')).toHaveLength(1));
    await vi.waitFor(() => expect(stored()).toEqual({ v: 1, entries: [entry] }));
    expect(store.list).toEqual([{ ...entry, password: '' }]);
  });
});
