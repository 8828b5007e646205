// Results of list calls that several pages show, kept by key so that moving
// between pages reuses a fresh list instead of fetching it again.

export const DEFAULT_STALE_MS = 30_000;

export type Fetcher<T> = () => Promise<T>;

let inFlight = $state(0);

export class CachedQuery<T> {
  #data = $state<T | null>(null);
  #isLoading = $state(false);
  #isRefreshing = $state(false);
  #error = $state<string | null>(null);
  #fetchedAt = $state(0);

  #fetcher: Fetcher<T>;
  readonly #staleMs: number;
  #running: Promise<void> | null = null;

  constructor(fetcher: Fetcher<T>, staleMs: number) {
    this.#fetcher = fetcher;
    this.#staleMs = staleMs;
  }

  /** The last successful result, null until the first. */
  get data(): T | null {
    return this.#data;
  }
  /** A fetch runs that started without data. */
  get isLoading(): boolean {
    return this.#isLoading;
  }
  get isRefreshing(): boolean {
    return this.#isRefreshing;
  }
  /** The last failure's text, or null. */
  get error(): string | null {
    return this.#error;
  }
  /** When the last success came (ms since the epoch), 0 when never or invalidated. */
  get fetchedAt(): number {
    return this.#fetchedAt;
  }
  get staleMs(): number {
    return this.#staleMs;
  }

  /** Puts a result the page already holds (a changed record the conductor returned) in place of the data. */
  setData(data: T): void {
    this.#data = data;
  }

  setFetcher(fetcher: Fetcher<T>): void {
    this.#fetcher = fetcher;
  }

  /** Schedules a fetch after the current synchronous work when the data is missing or stale. */
  ensureFresh(): void {
    if (this.#running !== null) return;
    if (this.#fetchedAt !== 0 && Date.now() - this.#fetchedAt <= this.#staleMs) return;
    queueMicrotask(() => void this.#fetch());
  }

  /** Fetches now whatever the data's age (or joins the fetch in flight) and waits for it. */
  refresh(): Promise<void> {
    return this.#fetch();
  }

  /** Forgets the data; the next ensureFresh or refresh fetches. A fetch in flight goes on. */
  invalidate(): void {
    this.#data = null;
    this.#fetchedAt = 0;
    this.#error = null;
  }

  #fetch(): Promise<void> {
    this.#running ??= this.#run().finally(() => {
      this.#running = null;
    });
    return this.#running;
  }

  async #run(): Promise<void> {
    this.#isLoading = this.#data === null;
    this.#isRefreshing = true;
    inFlight += 1;
    this.#error = null;
    try {
      const result = await this.#fetcher();
      this.#data = result;
      this.#fetchedAt = Date.now();
    } catch (err) {
      this.#error = err instanceof Error ? err.message : String(err);
    } finally {
      this.#isLoading = false;
      this.#isRefreshing = false;
      inFlight -= 1;
    }
  }
}

const queryCache = new Map<string, CachedQuery<unknown>>();

export interface QueryOptions {
  staleMs?: number;
}

/** The entry for the key, created on first ask (its stale time fixed then), made fresh if needed. */
export function getQuery<T>(key: string, fetcher: Fetcher<T>, options: QueryOptions = {}): CachedQuery<T> {
  let entry = queryCache.get(key) as CachedQuery<T> | undefined;
  if (entry === undefined) {
    entry = new CachedQuery<T>(fetcher, options.staleMs ?? DEFAULT_STALE_MS);
    queryCache.set(key, entry as CachedQuery<unknown>);
  } else {
    entry.setFetcher(fetcher);
  }
  entry.ensureFresh();
  return entry;
}

/** Invalidates every entry whose key begins with the prefix; the entries stay. */
export function invalidateQueries(prefix: string): void {
  for (const [key, entry] of queryCache) if (key.startsWith(prefix)) entry.invalidate();
}

/** Invalidates and forgets every entry (sign-out). */
export function clearQueries(): void {
  for (const entry of queryCache.values()) entry.invalidate();
  queryCache.clear();
}

/** True while any cached query is fetching. */
export function isAnyRefreshing(): boolean {
  return inFlight > 0;
}
