// The signed-in state: the conductor bearer token every signed-in REST call
// carries, and the user's record. The core keeps the token (in the keychain);
// the page holds it in memory only and hands every change to the core.
// Web storage keeps the user record and its expiry, never the token.
import { ipcBridge, type IpcBridge } from '$lib/ipc/bridge';
import { rurevaravApi } from '$lib/api/rurevarav-api';
import { RurevaravError } from '$lib/api/rurevarav-error';
import { clearQueries } from '$lib/api/query-cache.svelte';
import type { SignInResult, UserRecord } from '$lib/api/records';
import { readStored, writeStored } from './web-storage';

export const META_KEY = 'kr-admin-meta';
/** Written by older builds with the token in it; read once at start and removed. */
export const LEGACY_AUTH_KEY = 'kr-admin-auth';
export const LAST_EMAIL_KEY = 'kr-admin-last-email';

export interface AuthMeta {
  expires_at: string;
  user: UserRecord;
}

export interface TotpNeeded {
  partialToken: string;
  expiresAt: string;
}

export interface AuthDeps {
  bridge: () => Promise<IpcBridge | null>;
  api: Pick<typeof rurevaravApi.auth, 'login' | 'totpVerifyLogin' | 'signup' | 'logout'>;
  now: () => number;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// State is read-only from outside: it changes only through the methods.
export class AuthStore {
  #token = $state<string | null>(null);
  #meta = $state<AuthMeta | null>(null);
  #initialized = $state(false);
  readonly user = $derived(this.#meta?.user ?? null);
  /** True while a bearer token is held; the gate follows it. */
  readonly isAuthed = $derived(this.#token !== null);

  get token(): string | null {
    return this.#token;
  }

  get meta(): AuthMeta | null {
    return this.#meta;
  }

  /** Set once `init` has finished, whatever it found. */
  get initialized(): boolean {
    return this.#initialized;
  }

  readonly #deps: AuthDeps;
  #starting: Promise<void> | null = null;

  constructor(deps: AuthDeps) {
    this.#deps = deps;
  }

  /** The start-up step; every caller shares one run. */
  init(): Promise<void> {
    this.#starting ??= this.#start();
    return this.#starting;
  }

  async login(email: string, password: string): Promise<TotpNeeded | null> {
    const answer = await this.#deps.api.login({}, { email, password });
    if ('needs_totp' in answer && answer.needs_totp === true) {
      return { partialToken: answer.partial_token, expiresAt: answer.expires_at };
    }
    await this.#signedIn(answer as SignInResult);
    return null;
  }

  async loginTotp(partialToken: string, code: string): Promise<void> {
    await this.#signedIn(await this.#deps.api.totpVerifyLogin({}, { partial_token: partialToken, code }));
  }

  /** Creates an account; never signs in. Success is reported as an error with status 202. */
  async signup(email: string, password: string): Promise<never> {
    await this.#deps.api.signup({}, { email, password });
    throw new RurevaravError(202, 'Check your email for a verification link');
  }

  setUser(user: UserRecord): void {
    if (this.#meta === null) return;
    this.#meta = { ...this.#meta, user };
    writeStored(META_KEY, JSON.stringify(this.#meta));
  }

  /** Signs out at the conductor (failures ignored) and locally. */
  async logout(): Promise<void> {
    const token = this.#token;
    if (token !== null) {
      try {
        await this.#deps.api.logout({ bearer: token });
      } catch {
        // The local sign-out happens whatever the conductor says.
      }
    }
    await this.#clear();
  }

  /** Signs out locally without calling the conductor. */
  invalidate(): Promise<void> {
    return this.#clear();
  }

  async #start(): Promise<void> {
    try {
      if (await this.#handOverLegacyRecord()) return;
      const core = await this.#coreState();
      const meta = this.#readMeta();
      if (core.token !== null && meta !== null) {
        this.#token = core.token;
        this.#meta = meta;
      } else if (core.token !== null) {
        await this.#syncCore(null, null);
      } else {
        writeStored(META_KEY, null);
      }
    } finally {
      this.#initialized = true;
    }
  }

  /**
   * An older build kept the whole sign-in, token included, in web storage. It
   * is removed whatever it holds; a usable one is handed to the core.
   */
  async #handOverLegacyRecord(): Promise<boolean> {
    const text = readStored(LEGACY_AUTH_KEY);
    if (text === null) return false;
    writeStored(LEGACY_AUTH_KEY, null);
    const record = parseJson(text);
    if (!isObject(record)) return false;
    const { token, expires_at, user } = record;
    if (typeof token !== 'string' || token === '' || !isObject(user) || !this.#notExpired(expires_at)) return false;
    const meta: AuthMeta = { expires_at: expires_at as string, user: user as unknown as UserRecord };
    await this.#syncCore(token, typeof user.email === 'string' ? user.email : null);
    writeStored(META_KEY, JSON.stringify(meta));
    this.#token = token;
    this.#meta = meta;
    return true;
  }

  #notExpired(expiresAt: unknown): boolean {
    if (typeof expiresAt !== 'string') return false;
    const at = Date.parse(expiresAt);
    return Number.isFinite(at) && at >= this.#deps.now();
  }

  #readMeta(): AuthMeta | null {
    const meta = parseJson(readStored(META_KEY));
    if (!isObject(meta) || !isObject(meta.user) || !this.#notExpired(meta.expires_at)) return null;
    return meta as unknown as AuthMeta;
  }

  async #coreState(): Promise<{ token: string | null; email: string | null }> {
    try {
      const bridge = await this.#deps.bridge();
      const state = bridge ? await bridge.invoke('auth_state') : null;
      return { token: state?.token || null, email: state?.email ?? null };
    } catch {
      return { token: null, email: null };
    }
  }

  /** Hands the token to the core; the page stays as it is when the core refuses. */
  async #syncCore(token: string | null, email: string | null): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      await bridge?.invoke('sync_auth_token', { token, email });
    } catch {
      // The core simply lacks the token until the next hand-over.
    }
  }

  async #signedIn(answer: SignInResult): Promise<void> {
    if (typeof answer.token !== 'string' || answer.token === '' || !isObject(answer.user)) {
      throw new Error('The sign-in answer carries no token');
    }
    const meta: AuthMeta = { expires_at: answer.expires_at, user: answer.user };
    this.#token = answer.token;
    this.#meta = meta;
    writeStored(META_KEY, JSON.stringify(meta));
    await this.#syncCore(answer.token, answer.user.email);
  }

  async #clear(): Promise<void> {
    this.#token = null;
    this.#meta = null;
    writeStored(META_KEY, null);
    clearQueries();
    await this.#syncCore(null, null);
  }
}

export function createAuthStore(deps: AuthDeps): AuthStore {
  return new AuthStore(deps);
}

export const authStore = createAuthStore({
  bridge: ipcBridge,
  api: rurevaravApi.auth,
  now: () => Date.now()
});
