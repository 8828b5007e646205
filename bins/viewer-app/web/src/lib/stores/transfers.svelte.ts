// Every file transfer of the page. The store keeps the records and the
// listeners; the bytes move in the modules under ./transfers: uploads, downloads
// and their credit, host-to-host relays, the manifest, resume and the session
// watcher. Transfers pause when their session drops, come back once it has
// paired again, and survive a restart through transfers.json.
import { untrack } from 'svelte';
import { ipcBridge, NEEDS_APPLICATION, type BridgeSource } from '$lib/ipc/bridge';
import { errorText } from '$lib/ipc/ipc-error';
import { shellOver, type Shell } from '$lib/ipc/shell';
import { subscribeAll, type Subscription } from '$lib/ipc/subscription';
import { fileOpClient, type FileOpClient } from '$lib/files/file-op-client';
import { isTerminal, type TransferRecord } from '$lib/files/transfer-record';
import { displayName } from '$lib/files/paths';
import { linkTransferStore } from './frame-links.svelte';
import { sessionStore } from './session.svelte';
import type { TransferContext } from './transfers/context';
import { Downloads, type DownloadOptions } from './transfers/downloads';
import { HeldRelease } from './transfers/held-release';
import { ManifestWriter } from './transfers/manifest-writer';
import { Relays } from './transfers/relays';
import { Resumer } from './transfers/resume';
import { SessionWatcher } from './transfers/session-watcher';
import type { SessionView, TransferSessions } from './transfers/sessions';
import { Uploads } from './transfers/upload-pump';

export type { TransferRecord, TransferState } from '$lib/files/transfer-record';
export type { TransferSessions } from './transfers/sessions';
export type { DownloadOptions } from './transfers/downloads';
export {
  UPLOAD_CHUNK_BYTES,
  MAX_UNACKED_CHUNKS,
  MIN_RATE_FACTOR,
  RESUME_CREDIT,
  rateFactor,
  uploadDelayMs,
  downloadCredit
} from './transfers/pacing';
export { SESSION_DISCONNECTED, SESSION_CLOSED } from './transfers/session-watcher';

export const RESTORED = 'Restored from previous session — click Resume';

export interface TransferDeps {
  bridge: BridgeSource;
  fileOps: FileOpClient;
  sessions: TransferSessions;
  now: () => number;
}

export interface CopyItem {
  name: string;
  size: number;
  srcPath: string;
  destPath: string;
}

/** A copy with the changes; fields given as undefined are removed. */
function changed(record: TransferRecord, changes: Partial<TransferRecord>): TransferRecord {
  const next: Record<string, unknown> = { ...record };
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next as unknown as TransferRecord;
}

export class TransferStore {
  #list = $state<TransferRecord[]>([]);
  #nextId = 1;
  readonly #deps: TransferDeps;
  readonly #pressureBySession = new Map<string, number>();
  #listeners: Subscription | null = null;
  #attaching: Promise<void> | null = null;
  #stopped = false;
  readonly #ctx: TransferContext;
  readonly #uploads: Uploads;
  readonly #downloads: Downloads;
  readonly #relays: Relays;
  readonly #manifest: ManifestWriter;
  readonly #resumer: Resumer;
  readonly #watcher: SessionWatcher;
  readonly #stopEffects: () => void;
  /** Settles once the manifest of the previous run is back in the list. */
  readonly restored: Promise<void>;

  constructor(deps: TransferDeps) {
    this.#deps = deps;
    const store = this;
    this.#ctx = {
      bridge: deps.bridge,
      fileOps: deps.fileOps,
      hostRegistered: new Set<number>(),
      release: new HeldRelease(deps.bridge),
      record: (id) => this.record(id),
      update: (id, changes) => this.#update(id, changes),
      shell: () => this.#shell(),
      pressure: (sessionId) => this.#pressure(sessionId),
      grant: (sessionId, transferId, bytes, warning) => store.#grant(sessionId, transferId, bytes, warning),
      cancelOnHost: async (sessionId, transferId) => {
        try {
          await deps.fileOps.cancelTransfer(sessionId, transferId);
        } catch (err) {
          console.warn('cancelTransfer host call failed', err);
        }
      }
    };
    this.#uploads = new Uploads(this.#ctx);
    this.#downloads = new Downloads(this.#ctx);
    this.#relays = new Relays(this.#ctx);
    this.#manifest = new ManifestWriter(deps.bridge, () => this.#list);
    this.#resumer = new Resumer({
      ctx: this.#ctx,
      sessions: deps.sessions,
      uploads: this.#uploads,
      downloads: this.#downloads,
      attachListeners: () => this.#attachListeners(),
      now: deps.now
    });
    this.#watcher = new SessionWatcher({
      ctx: this.#ctx,
      sessions: deps.sessions,
      list: () => this.#list,
      resume: (id) => this.resume(id),
      flushManifest: () => this.flushManifest()
    });
    this.#stopEffects = $effect.root(() => {
      $effect(() => {
        void this.#deps.sessions.list;
        void this.#list;
        untrack(() => this.#watcher.check());
      });
      $effect(() => {
        void this.#list;
        untrack(() => this.#manifest.changed());
      });
    });
    this.restored = this.#restore();
  }

  get list(): readonly TransferRecord[] {
    return this.#list;
  }

  record(id: number): TransferRecord | null {
    return this.#list.find((t) => t.id === id) ?? null;
  }

  activeFor(sessionId: string): TransferRecord[] {
    return this.#list.filter((t) => t.sessionId === sessionId && !isTerminal(t.state));
  }

  hasActive(sessionId: string): boolean {
    return this.activeFor(sessionId).length > 0;
  }

  clearCompleted(sessionId?: string): void {
    this.#list = this.#list.filter((t) => !isTerminal(t.state) || (sessionId !== undefined && t.sessionId !== sessionId));
  }

  /** Ends the watcher, the manifest writer and the core's events. */
  stop(): void {
    this.#stopped = true;
    this.#stopEffects();
    this.#manifest.stop();
    this.#listeners?.();
    this.#listeners = null;
  }

  async startUpload(sessionId: string, srcPath: string, destPath: string, name: string, totalSize: number, mtimeUnixSeconds: number): Promise<number> {
    await this.#attachListeners();
    const id = this.#nextId++;
    this.#append({
      ...this.#base(id, sessionId, 'upload', srcPath, destPath, name),
      totalBytes: totalSize,
      mtimeUnixSeconds,
      pressureLevel: this.#pressure(sessionId)
    });
    try {
      await this.#uploads.start(id, sessionId, this.record(id)!);
      return id;
    } catch (err) {
      this.#failStart(id, err);
      throw err;
    }
  }

  async startDownload(sessionId: string, srcPath: string, destPath: string, options: DownloadOptions = {}): Promise<number> {
    await this.#attachListeners();
    const id = this.#nextId++;
    this.#append({
      ...this.#base(id, sessionId, 'download', srcPath, destPath, displayName(srcPath)),
      pressureLevel: this.#pressure(sessionId),
      ...(options.within === undefined ? {} : { within: options.within })
    });
    try {
      await this.#downloads.start(id, sessionId, srcPath, destPath, options);
      return id;
    } catch (err) {
      this.#failStart(id, err);
      throw err;
    }
  }

  async startCrossHost(srcSessionId: string, srcPath: string, destSessionId: string, destPath: string): Promise<number> {
    await this.#attachListeners();
    const a = this.#nextId++;
    const b = this.#nextId++;
    const destDevice = this.#session(destSessionId)?.targetDeviceId ?? undefined;
    this.#append({
      ...this.#base(a, srcSessionId, 'crossHost', srcPath, destPath, displayName(srcPath)),
      destSessionId,
      ...(destDevice ? { destDeviceId: destDevice } : {})
    });
    try {
      await this.#relays.start(a, b, srcSessionId, srcPath, destSessionId, destPath);
      return a;
    } catch (err) {
      this.#failStart(a, err);
      throw err;
    }
  }

  async serverCopy(sessionId: string, destDir: string, items: CopyItem[]): Promise<void> {
    if (items.length === 0) return;
    const ids = items.map((item) => {
      const id = this.#nextId++;
      this.#append({ ...this.#base(id, sessionId, 'copy', item.srcPath, item.destPath, item.name), totalBytes: item.size, state: 'running' });
      return id;
    });
    try {
      await this.#deps.fileOps.copyPaths(sessionId, items.map((i) => i.srcPath), destDir);
      for (const id of ids) {
        const rec = this.record(id);
        if (rec) this.#update(id, { state: 'completed', transferredBytes: rec.totalBytes });
      }
    } catch (err) {
      for (const id of ids) this.#update(id, { state: 'failed', error: errorText(err) });
      throw err;
    }
  }

  pause(id: number): void {
    if (this.record(id)?.state === 'running') this.#update(id, { state: 'paused' });
  }

  async cancel(id: number): Promise<void> {
    const rec = this.record(id);
    if (rec === null || rec.state === 'completed' || rec.state === 'failed') return;
    // The final rename cannot be called back: the cancel waits for how it ended, and a download it completed stays completed.
    const renaming = rec.direction === 'download' ? this.#downloads.renaming(id) : undefined;
    if (renaming !== undefined) {
      await renaming;
      return this.cancel(id);
    }
    this.#update(id, { state: 'cancelled' });
    if (rec.direction === 'crossHost') {
      const destId = this.#relays.destIdOf(id);
      this.#relays.forget(id);
      await this.#deps.fileOps.cancelTransfer(rec.sessionId, id).catch(() => {});
      if (rec.destSessionId !== undefined) await this.#deps.fileOps.cancelTransfer(rec.destSessionId, destId ?? id).catch(() => {});
      return;
    }
    await this.#ctx.cancelOnHost(rec.sessionId, id);
    if (rec.direction === 'upload') await this.#uploads.drop(id);
    // A download restored from the manifest and never resumed has no working state, but its partial is there all the same.
    else if (rec.direction === 'download') await (this.#downloads.has(id) ? this.#downloads.discard(id) : this.#downloads.removeLeftover(rec));
  }

  resume(id: number): Promise<void> {
    return this.#resumer.resume(id);
  }

  async flushManifest(): Promise<void> {
    await this.#manifest.flush();
  }

  #failStart(id: number, err: unknown): void {
    const state = this.record(id)?.state;
    if (state === 'starting' || state === 'running') this.#update(id, { state: 'failed', error: errorText(err) });
  }

  #onPressure(p: { session_id: string; level: number }): void {
    const before = this.#pressure(p.session_id);
    this.#pressureBySession.set(p.session_id, p.level);
    if (p.level < before) this.#downloads.relieve(p.session_id);
    if (!this.#list.some((t) => t.sessionId === p.session_id && t.pressureLevel !== p.level)) return;
    this.#list = this.#list.map((t) => (t.sessionId === p.session_id ? { ...t, pressureLevel: p.level } : t));
  }

  async #grant(sessionId: string, transferId: number, bytes: number, warning: string): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      await bridge?.invoke('multi_file_download_credit', { sessionId, transferId, bytes });
    } catch (err) {
      console.warn(warning, err);
    }
  }

  async #restore(): Promise<void> {
    const entries = await this.#manifest.restore();
    const highest = entries.reduce((max, e) => Math.max(max, e.id), 0);
    if (highest + 1 > this.#nextId) this.#nextId = highest + 1;
    const restored = entries.map((e) => ({ ...e, state: 'paused' as const, pressureLevel: 0, error: e.error ?? RESTORED }));
    if (restored.length > 0) this.#list = [...restored, ...this.#list];
    this.#manifest.changed();
  }

  /** The three data events, subscribed once and ended by `stop`; a failed attach is not retried. */
  async #attachListeners(): Promise<void> {
    if (this.#listeners !== null || this.#stopped) return;
    this.#attaching ??= (async () => {
      const bridge = await this.#deps.bridge();
      if (bridge === null || this.#stopped) return;
      const subs = subscribeAll([
        bridge.listen('multi-file-transfer-ack-event', (p) => {
          if (this.#fromOwnSession('ack', p)) void (this.#relays.onAck(p) || this.#uploads.onAck(p));
        }),
        bridge.listen('multi-file-transfer-chunk-event', (p) => {
          // A chunk no transfer takes keeps no bytes held in the core.
          if (!this.#fromOwnSession('chunk', p) || !(this.#relays.onChunk(p) || this.#downloads.onChunk(p))) this.#ctx.release.event(p);
        }),
        bridge.listen('multi-file-transfer-pressure-event', (p) => this.#onPressure(p))
      ]);
      this.#listeners = subs;
      try {
        await subs.ready;
      } catch (err) {
        console.error('transferStore listener attach failed', err);
      }
    })().finally(() => {
      this.#attaching = null;
    });
    await this.#attaching;
  }

  /**
   * Transfer ids are small page-wide numbers that any host can name, so an
   * event reaches a transfer only from the transfer's own session: a relay's
   * chunks from its source, its acknowledgements from its destination. Any
   * other is dropped before it can write, acknowledge, fail or cancel anything.
   */
  #fromOwnSession(kind: 'chunk' | 'ack', p: { session_id: string; transfer_id: number }): boolean {
    const relay = this.#relays.sessionFor(p.transfer_id, kind);
    const own = relay !== undefined ? relay : this.record(p.transfer_id)?.sessionId;
    // No transfer of that id: the handlers pass it over.
    if (own === undefined || own === p.session_id) return true;
    console.debug(`[transferStore] dropped ${kind} event of transfer ${p.transfer_id} from session ${p.session_id}: it is not that session's transfer`);
    return false;
  }

  async #shell(): Promise<Shell> {
    const bridge = await this.#deps.bridge();
    if (bridge === null) throw new Error(NEEDS_APPLICATION);
    return shellOver(bridge);
  }

  #session(id: string): SessionView | null {
    return this.#deps.sessions.list.find((s) => s.id === id) ?? null;
  }

  #pressure(sessionId: string): number {
    return this.#pressureBySession.get(sessionId) ?? 0;
  }

  #base(id: number, sessionId: string, direction: TransferRecord['direction'], srcPath: string, destPath: string, name: string): TransferRecord {
    const device = this.#session(sessionId)?.targetDeviceId;
    return {
      id,
      sessionId,
      ...(device ? { targetDeviceId: device } : {}),
      direction,
      srcPath,
      destPath,
      name,
      totalBytes: 0,
      transferredBytes: 0,
      state: 'starting',
      startedAt: this.#deps.now(),
      ackedOffset: 0,
      pressureLevel: 0
    };
  }

  #append(record: TransferRecord): void {
    this.#list = [...this.#list, record];
  }

  #update(id: number, changes: Partial<TransferRecord>): void {
    const index = this.#list.findIndex((t) => t.id === id);
    if (index < 0) return;
    const next = [...this.#list];
    next[index] = changed(this.#list[index], changes);
    this.#list = next;
  }
}

export const createTransferStore = (deps: TransferDeps) => new TransferStore(deps);

/** The page's transfer store, linked to the frame for the sidebar's count. */
export const transferStore = createTransferStore({ bridge: ipcBridge, fileOps: fileOpClient, sessions: sessionStore, now: () => Date.now() });
linkTransferStore(transferStore);
