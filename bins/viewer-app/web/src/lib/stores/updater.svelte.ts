// The page's side of self-update: the running version, a check of the update
// feed (only where the web view's user agent names Windows), and download,
// install and restart on the user's request.

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface FoundUpdate {
  version: string;
  body: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

/** The shell facilities the store uses; null outside the application window. */
export interface UpdaterShell {
  appVersion(): Promise<string>;
  check(): Promise<FoundUpdate | null>;
  relaunch(): Promise<void>;
}

export interface UpdaterDeps {
  shell: () => Promise<UpdaterShell | null>;
  userAgent: () => string;
}

export const DEFAULT_POLL_MS = 1_800_000;

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

// State is read-only from outside: it changes only through the methods.
export class UpdaterStore {
  #current = $state<string | null>(null);
  #available = $state(false);
  #version = $state<string | null>(null);
  #notes = $state<string | null>(null);
  #checking = $state(false);
  #downloading = $state(false);
  #progress = $state(0);
  #error = $state<string | null>(null);

  /** The running application's version. */
  get current(): string | null {
    return this.#current;
  }
  /** The last check found an update. */
  get available(): boolean {
    return this.#available;
  }
  /** The version offered. */
  get version(): string | null {
    return this.#version;
  }
  /** Release notes of the offered update (kept, not shown). */
  get notes(): string | null {
    return this.#notes;
  }
  get checking(): boolean {
    return this.#checking;
  }
  get downloading(): boolean {
    return this.#downloading;
  }
  /** Share of the download done, 0 to 1. */
  get progress(): number {
    return this.#progress;
  }
  /** The last failure of a check or an installation. */
  get error(): string | null {
    return this.#error;
  }

  readonly #deps: UpdaterDeps;
  #update: FoundUpdate | null = null;
  #received = 0;
  #expected = 0;
  #timer: ReturnType<typeof setInterval> | null = null;

  constructor(deps: UpdaterDeps) {
    this.#deps = deps;
  }

  async loadCurrentVersion(): Promise<void> {
    if (this.#current !== null) return;
    const shell = await this.#deps.shell();
    if (shell === null) return;
    try {
      this.#current = await shell.appVersion();
    } catch {
      // The version stays hidden.
    }
  }

  async checkNow(): Promise<void> {
    if (this.#checking || this.#downloading) return;
    if (!this.#deps.userAgent().includes('Windows')) return;
    const shell = await this.#deps.shell();
    if (shell === null || this.#checking || this.#downloading) return;
    this.#checking = true;
    this.#error = null;
    try {
      const update = await shell.check();
      if (update) {
        this.#update = update;
        this.#available = true;
        this.#version = update.version;
        this.#notes = update.body ?? null;
      } else {
        this.#update = null;
        this.#available = false;
      }
    } catch (err) {
      this.#error = message(err);
    } finally {
      this.#checking = false;
    }
  }

  async startPolling(periodMs = DEFAULT_POLL_MS): Promise<void> {
    if (this.#timer !== null) return;
    const shell = await this.#deps.shell();
    if (shell === null || this.#timer !== null) return;
    this.#timer = setInterval(() => void this.checkNow(), periodMs);
  }

  stopPolling(): void {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
  }

  async installAndRelaunch(): Promise<void> {
    const update = this.#update;
    if (update === null || this.#downloading) return;
    const shell = await this.#deps.shell();
    if (shell === null) return;
    this.#downloading = true;
    this.#error = null;
    this.#progress = 0;
    this.#received = 0;
    this.#expected = 0;
    try {
      await update.downloadAndInstall((e) => this.#onDownloadEvent(e));
      // Stays downloading until the application restarts.
      await shell.relaunch();
    } catch (err) {
      this.#error = message(err);
      this.#downloading = false;
    }
  }

  #onDownloadEvent(e: DownloadEvent): void {
    switch (e.event) {
      case 'Started':
        this.#expected = e.data?.contentLength ?? 0;
        break;
      case 'Progress':
        this.#received += e.data.chunkLength;
        if (this.#expected > 0) this.#progress = Math.min(1, this.#received / this.#expected);
        break;
      case 'Finished':
        this.#progress = 1;
        break;
    }
  }
}

export function createUpdaterStore(deps: UpdaterDeps): UpdaterStore {
  return new UpdaterStore(deps);
}

export const updaterStore = createUpdaterStore({
  shell: async () => (await import('./updater-shell')).updaterShell(),
  userAgent: () => (typeof navigator === 'undefined' ? '' : navigator.userAgent)
});
