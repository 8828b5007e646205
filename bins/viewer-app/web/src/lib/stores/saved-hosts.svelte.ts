// Hosts the user reaches by session code and password, kept per user and
// organisation. Web storage holds the list without passwords; each password
// lives in the platform's keychain under the entry's id, through the core.
import { ipcBridge, type BridgeSource } from '$lib/ipc/bridge';
import { readStored, writeStored } from './web-storage';
import { textNow } from '$lib/i18n/text-now';

export const SAVED_HOSTS_KEY = 'kr-saved-hosts';

export interface SavedHost {
  id: string;
  label: string;
  code: string;
  password: string;
  description: string | null;
  created_at: string;
}

export interface SavedHostValues {
  label: string;
  code: string;
  password: string;
  description?: string | null;
}

export interface SavedHostsDeps {
  bridge: BridgeSource;
  newId: () => string;
  now: () => number;
}

type StoredEntry = Omit<SavedHost, 'password'> & { password?: unknown };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

export function storageKey(userId: string | null, orgId: string | null): string {
  return `${SAVED_HOSTS_KEY}:${userId ?? '_anon'}:${orgId ?? '_none'}`;
}

/** The entries of a stored record; anything unreadable or foreign is no entries. */
function readEntries(text: string | null): StoredEntry[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!isObject(value) || value.v !== 1 || !Array.isArray(value.entries)) return [];
  return value.entries.filter(isObject) as StoredEntry[];
}

const withoutPassword = ({ id, label, code, description, created_at }: SavedHost | StoredEntry) => ({
  id,
  label,
  code,
  description,
  created_at
});

export class SavedHostsStore {
  #userId = $state<string | null>(null);
  #orgId = $state<string | null>(null);
  #list = $state<SavedHost[]>([]);
  #activated = false;
  // Bumped on every switch of the pair, so late keychain answers for an old list are dropped.
  #generation = 0;
  readonly #deps: SavedHostsDeps;

  constructor(deps: SavedHostsDeps) {
    this.#deps = deps;
  }

  get list(): readonly SavedHost[] {
    return this.#list;
  }

  get userId(): string | null {
    return this.#userId;
  }

  get orgId(): string | null {
    return this.#orgId;
  }

  activate(userId: string | null, orgId: string | null): void {
    if (this.#activated && userId === this.#userId && orgId === this.#orgId) return;
    this.#activated = true;
    this.#userId = userId;
    this.#orgId = orgId;
    const generation = ++this.#generation;
    const stored = readEntries(readStored(storageKey(userId, orgId)));
    this.#list = stored.map((e) => ({ ...withoutPassword(e), password: typeof e.password === 'string' ? e.password : '' }));
    void this.#loadPasswords(generation, stored);
  }

  async add(values: SavedHostValues): Promise<SavedHost> {
    const entry: SavedHost = { id: this.#deps.newId(), created_at: new Date(this.#deps.now()).toISOString(), ...normalise(values) };
    await this.#keychainStore(entry);
    const replaced = this.#list.filter((e) => e.code === entry.code);
    this.#commit([...this.#list.filter((e) => e.code !== entry.code), entry]);
    this.#forget(replaced);
    return entry;
  }

  async update(id: string, values: SavedHostValues): Promise<SavedHost | null> {
    const old = this.#list.find((e) => e.id === id);
    if (!old) return null;
    const entry: SavedHost = { id: old.id, created_at: old.created_at, ...normalise(values) };
    await this.#keychainStore(entry);
    const replaced = this.#list.filter((e) => e.id !== id && e.code === entry.code);
    this.#commit([...this.#list.filter((e) => e.id !== id && e.code !== entry.code), entry]);
    this.#forget(replaced);
    return entry;
  }

  remove(id: string): void {
    const gone = this.#list.filter((e) => e.id === id);
    if (gone.length === 0) return;
    this.#commit(this.#list.filter((e) => e.id !== id));
    this.#forget(gone);
  }

  #commit(list: SavedHost[]): void {
    this.#list = list;
    this.#writeList();
  }

  #writeList(): void {
    const entries = this.#list.map(withoutPassword);
    writeStored(storageKey(this.#userId, this.#orgId), JSON.stringify({ v: 1, entries }));
  }

  // A password that did not reach the keychain would be lost on the next start,
  // so the change is refused instead.
  async #keychainStore(entry: SavedHost): Promise<void> {
    const bridge = await this.#deps.bridge();
    if (!bridge) throw new Error(textNow('ui.saved_host_needs_app'));
    await bridge.invoke('saved_host_password_store', { id: entry.id, password: entry.password });
  }

  #forget(entries: SavedHost[]): void {
    if (entries.length === 0) return;
    void (async () => {
      const bridge = await this.#deps.bridge();
      for (const e of entries) {
        await bridge?.invoke('saved_host_password_delete', { id: e.id }).catch((err) => {
          console.warn('[savedHosts] could not delete a saved-host password', err);
        });
      }
    })();
  }

  async #loadPasswords(generation: number, stored: StoredEntry[]): Promise<void> {
    const bridge = await this.#deps.bridge();
    if (!bridge) return;
    let stripped = false;
    for (const entry of stored) {
      if (generation !== this.#generation) return;
      if (typeof entry.password === 'string') {
        // Older builds kept the password in web storage: move it to the keychain. One the
        // keychain refuses does not stay there in the clear either: the entry goes on
        // without a password, which the next connect asks for.
        try {
          await bridge.invoke('saved_host_password_store', { id: entry.id, password: entry.password });
        } catch (err) {
          console.warn('[savedHosts] the keychain refused a saved-host password; it will be asked for again', err);
          if (generation === this.#generation) this.#list = this.#list.map((e) => (e.id === entry.id ? { ...e, password: '' } : e));
        }
        stripped = true;
        continue;
      }
      try {
        const password = await bridge.invoke('saved_host_password_read', { id: entry.id });
        if (password !== null && generation === this.#generation) {
          this.#list = this.#list.map((e) => (e.id === entry.id ? { ...e, password } : e));
        }
      } catch (err) {
        console.warn('[savedHosts] could not read a saved-host password', err);
      }
    }
    if (!stripped || generation !== this.#generation) return;
    this.#writeList();
  }
}

function normalise(values: SavedHostValues): Omit<SavedHost, 'id' | 'created_at'> {
  const code = values.code.replace(/\D/g, '');
  const label = values.label.trim() || textNow('devices.saved_host_code_label', { code });
  const description = values.description?.trim() || null;
  return { label, code, password: values.password, description };
}

export function createSavedHostsStore(deps: SavedHostsDeps): SavedHostsStore {
  return new SavedHostsStore(deps);
}

export const savedHosts = createSavedHostsStore({
  bridge: ipcBridge,
  newId: () => crypto.randomUUID(),
  now: () => Date.now()
});
