import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { RurevaravError } from '$lib/api/rurevarav-error';
import { getQuery } from '$lib/api/query-cache.svelte';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createAuthStore, LEGACY_AUTH_KEY, META_KEY } from './auth.svelte';
import { MemoryStorage } from './testing/memory-storage';

const NOW = Date.parse('2026-12-17T06:00:00Z');
const FUTURE = '2026-12-18T06:00:00Z';
const PAST = '2026-12-16T06:00:00Z';
const USER = { id: 'u1', email: 'ada@example.com', display_name: null, phone: null, avatar_url: null, email_verified: true, totp_enabled: false };

let storage: MemoryStorage;
let fakes: FakeBridge[];
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  fakes = [];
});
afterEach(() => {
  vi.unstubAllGlobals();
  // Every call the store made kept to the contract with the core.
  for (const fake of fakes) expect(fake.core.violations).toEqual([]);
});

function setup({ coreToken = null as string | null, inside = true, failCore = false } = {}) {
  const refused = { error: 'core refused' };
  const fake = createFakeBridge({
    answers: {
      auth_state: failCore ? refused : { result: { logged_in: coreToken !== null, email: 'ada@example.com', rurevarav_url: 'x', token: coreToken } },
      sync_auth_token: failCore ? refused : { result: null }
    }
  });
  fakes.push(fake);
  const calls = () => fake.core.calls.map((c): [string, unknown] => [c.command, c.args]);
  const bridge = fake.bridge;
  const api = {
    login: vi.fn(),
    totpVerifyLogin: vi.fn(),
    signup: vi.fn(async () => undefined),
    logout: vi.fn(async () => undefined)
  };
  const store = createAuthStore({ bridge: async () => (inside ? bridge : null), api: api as never, now: () => NOW });
  return { store, api, calls };
}

const meta = (expires_at: string) => JSON.stringify({ expires_at, user: USER });

describe('authStore.init', () => {
  test('a live legacy record signs in without asking the core, and storage keeps no token', async () => {
    storage.setItem(LEGACY_AUTH_KEY, JSON.stringify({ token: 'old-tok', expires_at: FUTURE, user: USER }));
    const { store, calls } = setup();
    await store.init();
    expect(store.token).toBe('old-tok');
    expect(store.user).toEqual(USER);
    expect(calls()).toEqual([['sync_auth_token', { token: 'old-tok', email: 'ada@example.com' }]]);
    expect(storage.getItem(LEGACY_AUTH_KEY)).toBeNull();
    expect(JSON.parse(storage.getItem(META_KEY)!)).toEqual({ expires_at: FUTURE, user: USER });
    expect(storage.getItem(META_KEY)).not.toContain('old-tok');
  });

  test.each([
    { name: 'expired', value: JSON.stringify({ token: 't', expires_at: PAST, user: USER }) },
    { name: 'not JSON, token in the clear', value: '{"token":"secret-tok", broken' },
    { name: 'without a token', value: JSON.stringify({ expires_at: FUTURE, user: USER }) },
    { name: 'without a user', value: JSON.stringify({ token: 't', expires_at: FUTURE }) },
    { name: 'a bare text', value: 'secret-tok' }
  ])('a legacy record $name is removed and start-up asks the core', async ({ value }) => {
    storage.setItem(LEGACY_AUTH_KEY, value);
    const { store, calls } = setup();
    await store.init();
    expect(storage.getItem(LEGACY_AUTH_KEY)).toBeNull();
    expect(calls()[0][0]).toBe('auth_state');
    expect(store.isAuthed).toBe(false);
  });

  test.each([
    { name: 'core token and live meta: signed in without a REST call', core: 'tok', stored: meta(FUTURE), authed: true, sync: false, kept: true },
    { name: 'core token and expired meta: signed out, the core forgets', core: 'tok', stored: meta(PAST), authed: false, sync: true, kept: true },
    { name: 'core token and no meta: signed out, the core forgets', core: 'tok', stored: null, authed: false, sync: true, kept: false },
    { name: 'no core token and live meta: the meta goes', core: null, stored: meta(FUTURE), authed: false, sync: false, kept: false }
  ])('$name', async ({ core, stored, authed, sync, kept }) => {
    if (stored) storage.setItem(META_KEY, stored);
    const { store, calls } = setup({ coreToken: core });
    await store.init();
    expect(store.isAuthed).toBe(authed);
    expect(store.initialized).toBe(true);
    expect(calls().some(([c, a]) => c === 'sync_auth_token' && JSON.stringify(a) === '{"token":null,"email":null}')).toBe(sync);
    expect(storage.getItem(META_KEY) !== null).toBe(kept);
  });

  test.each([
    { name: 'outside the application window', opts: { inside: false }, asked: 0 },
    { name: 'when the core fails', opts: { failCore: true, coreToken: 'tok' }, asked: 1 }
  ])('$name nobody is signed in; init runs once', async ({ opts, asked }) => {
    storage.setItem(META_KEY, meta(FUTURE));
    const { store, calls } = setup(opts);
    const first = store.init();
    expect(store.init()).toBe(first);
    await first;
    expect(store.isAuthed).toBe(false);
    expect(store.initialized).toBe(true);
    expect(calls().filter(([c]) => c === 'auth_state')).toHaveLength(asked);
  });
});

describe('sign-in, sign-up and sign-out', () => {
  test('a one-time-code challenge changes nothing; the code completes the sign-in', async () => {
    const { store, api, calls } = setup();
    api.login.mockResolvedValue({ needs_totp: true, partial_token: 'pt', expires_at: FUTURE });
    expect(await store.login('ada@example.com', 'pw')).toEqual({ partialToken: 'pt', expiresAt: FUTURE });
    expect(store.isAuthed).toBe(false);
    expect(storage.getItem(META_KEY)).toBeNull();
    api.totpVerifyLogin.mockResolvedValue({ token: 'tok', expires_at: FUTURE, user: USER });
    await store.loginTotp('pt', '123456');
    expect(api.totpVerifyLogin).toHaveBeenCalledWith({}, { partial_token: 'pt', code: '123456' });
    expect(store.token).toBe('tok');
    expect(calls()).toEqual([['sync_auth_token', { token: 'tok', email: 'ada@example.com' }]]);
    expect(storage.getItem(META_KEY)).not.toContain('tok"');
  });

  test('a refused core hand-over leaves the page signed in', async () => {
    const { store, api } = setup({ failCore: true });
    api.login.mockResolvedValue({ token: 'tok', expires_at: FUTURE, user: USER });
    expect(await store.login('a', 'b')).toBeNull();
    expect(store.token).toBe('tok');
  });

  test('an answer without a token is refused and signs nobody in', async () => {
    const { store, api, calls } = setup();
    api.login.mockResolvedValue({ token: '', expires_at: FUTURE, user: USER });
    await expect(store.login('a', 'b')).rejects.toThrow('no token');
    expect(store.isAuthed).toBe(false);
    expect(calls()).toEqual([]);
  });

  test('sign-up always ends in an error: 202 with the notice, or the conductor’s own', async () => {
    const { store, api } = setup();
    await expect(store.signup('a', 'b')).rejects.toMatchObject({ status: 202, message: 'Check your email for a verification link' });
    api.signup.mockRejectedValueOnce(new RurevaravError(409, 'email taken'));
    await expect(store.signup('a', 'b')).rejects.toMatchObject({ status: 409, message: 'email taken' });
    expect(store.isAuthed).toBe(false);
  });

  test('setUser before any sign-in changes nothing and writes nothing', () => {
    const { store } = setup();
    store.setUser(USER);
    expect(store.user).toBeNull();
    expect(storage.map.size).toBe(0);
  });

  test('logout tells the conductor, ignores its failure, and clears token, meta, cache and the core', async () => {
    const { store, api, calls } = setup();
    api.login.mockResolvedValue({ token: 'tok', expires_at: FUTURE, user: USER });
    await store.login('a', 'b');
    store.setUser({ ...USER, display_name: 'Ada' });
    expect(JSON.parse(storage.getItem(META_KEY)!).user.display_name).toBe('Ada');
    vi.spyOn(globalThis, 'fetch').mockImplementation(() => new Promise(() => {}));
    const cached = getQuery('devices:o', async () => [1]);
    await cached.refresh();
    api.logout.mockRejectedValueOnce(new Error('HTTP 500'));
    await store.logout();
    expect(api.logout).toHaveBeenCalledWith({ bearer: 'tok' });
    expect(store.isAuthed).toBe(false);
    expect(store.user).toBeNull();
    expect(storage.getItem(META_KEY)).toBeNull();
    expect(cached.data).toBeNull();
    expect(calls().at(-1)).toEqual(['sync_auth_token', { token: null, email: null }]);
    await store.logout();
    expect(api.logout).toHaveBeenCalledTimes(1);
  });
});
