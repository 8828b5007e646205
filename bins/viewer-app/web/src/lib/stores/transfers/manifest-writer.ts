// Keeps transfers.json in step with the list: a change is written at most
// MANIFEST_DELAY_MS later, and later changes join the pending write instead
// of pushing it back, so a steady stream of progress still reaches the disk
// several times a second. A change made during a write is written after it.
import { shellOver, type Shell } from '$lib/ipc/shell';
import type { BridgeSource } from '$lib/ipc/bridge';
import type { TransferRecord } from '$lib/files/transfer-record';
import { manifestPath, manifestText, parseManifest, writeManifest } from '$lib/files/transfer-manifest';

export const MANIFEST_DELAY_MS = 150;

export class ManifestWriter {
  #path: string | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #writing: Promise<void> | null = null;
  #again = false;
  #restored = false;
  #stopped = false;
  readonly #bridge: BridgeSource;
  readonly #list: () => readonly TransferRecord[];

  constructor(bridge: BridgeSource, list: () => readonly TransferRecord[]) {
    this.#bridge = bridge;
    this.#list = list;
  }

  /** The list changed. */
  changed(): void {
    if (!this.#restored || this.#stopped || this.#timer !== null) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#write();
    }, MANIFEST_DELAY_MS);
  }

  /** Writes at once (after a write under way); nothing before the restore has finished. */
  async flush(): Promise<void> {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    if (this.#restored) await this.#write();
  }

  stop(): void {
    this.#stopped = true;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** The unfinished transfers of the previous run; writing starts once this has settled. */
  async restore(): Promise<TransferRecord[]> {
    try {
      const bridge = await this.#bridge();
      if (bridge === null) return [];
      const sh = shellOver(bridge);
      const path = await this.#resolve(sh);
      if (path === null || !(await sh.fs.exists(path))) return [];
      return parseManifest(await sh.fs.readTextFile(path));
    } catch (err) {
      console.warn('transferStore: manifest restore failed', err);
      return [];
    } finally {
      this.#restored = true;
    }
  }

  async #write(): Promise<void> {
    if (this.#writing !== null) {
      this.#again = true;
      return this.#writing;
    }
    this.#writing = this.#writeOnce();
    try {
      await this.#writing;
    } finally {
      this.#writing = null;
    }
    if (this.#again && !this.#stopped) {
      this.#again = false;
      await this.#write();
    }
  }

  async #writeOnce(): Promise<void> {
    try {
      const bridge = await this.#bridge();
      if (bridge === null) return;
      const sh = shellOver(bridge);
      const path = await this.#resolve(sh);
      if (path === null) return;
      await writeManifest(sh, path, manifestText(this.#list()));
    } catch (err) {
      console.warn('transferStore: manifest write failed', err);
    }
  }

  async #resolve(sh: Shell): Promise<string | null> {
    try {
      this.#path ??= await manifestPath(sh);
      return this.#path;
    } catch (err) {
      console.warn('transferStore: resolve manifest path failed', err);
      return null;
    }
  }
}
