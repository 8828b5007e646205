// Every file transfer of the page and the bytes they move: uploads pumped in
// 1 MiB chunks with at most 8 unacknowledged, downloads paced by credit and
// written to "<dest>.partial" until complete, host-to-host relays and copies
// on one host. Transfers pause when their session drops, come back on
// reconnection, and survive a restart through transfers.json.
import { untrack } from 'svelte';
import { ipcBridge, NEEDS_APPLICATION, type BridgeSource, type IpcBridge } from '$lib/ipc/bridge';
import { errorText } from '$lib/ipc/ipc-error';
import { shellOver, type Shell, type ShellFile } from '$lib/ipc/shell';
import { fileOpClient, type FileOpClient } from '$lib/files/file-op-client';
import { isTerminal, type TransferRecord, type TransferState } from '$lib/files/transfer-record';
import { manifestPath, manifestText, parseManifest, writeManifest } from '$lib/files/transfer-manifest';
import { displayName } from '$lib/files/paths';
import { sessionStore, type SessionTab } from './session.svelte';

export type { TransferRecord, TransferState } from '$lib/files/transfer-record';

export const UPLOAD_CHUNK_BYTES = 1_048_576;
export const MAX_UNACKED_CHUNKS = 8;
export const MIN_RATE_FACTOR = 0.1;
export const RESUME_CREDIT = MAX_UNACKED_CHUNKS * UPLOAD_CHUNK_BYTES;
const RECONNECT_WAIT_MS = 30_000;
const POLL_MS = 250;
const MANIFEST_DELAY_MS = 150;

export const SESSION_DISCONNECTED = 'Session disconnected — click Resume to retry';
export const SESSION_CLOSED = 'Session closed — click Resume to retry';
export const RESTORED = 'Restored from previous session — click Resume';

/** The factor by which host pressure scales upload pace and download credit. */
export const rateFactor = (level: number): number => Math.max(MIN_RATE_FACTOR, 1 - level / 255);
/** Milliseconds to wait after each upload chunk at this pressure. */
export const uploadDelayMs = (level: number): number => (level > 0 ? Math.floor((1 / rateFactor(level) - 1) * 5) : 0);
/** Credit earned back by a written download chunk at this pressure. */
export const downloadCredit = (chunkBytes: number, level: number): number => Math.floor(chunkBytes * rateFactor(level));

type SessionView = Pick<SessionTab, 'id' | 'status' | 'targetDeviceId' | 'runningInBackground'>;

export interface TransferSessions {
  readonly list: readonly SessionView[];
  reconnect(id: string): Promise<void>;
  close(id: string): Promise<void>;
}

export interface TransferDeps {
  bridge: BridgeSource;
  fileOps: FileOpClient;
  sessions: TransferSessions;
  now: () => number;
}

interface UploadState {
  srcPath: string;
  totalSize: number;
  fileHandle: ShellFile | null;
  cursor: number;
  acked: number;
  pumping: boolean;
}

interface DownloadState {
  partialPath: string;
  destPath: string;
  fileHandle: ShellFile | null;
  bytesWritten: number;
  /** Chunks are written one after another, in arrival order. */
  queue: Promise<void>;
}

interface RelayChunk {
  offset: number;
  bytes: Uint8Array;
  eof: boolean;
}

interface RelayState {
  srcTransferId: number;
  destTransferId: number;
  srcSessionId: string;
  srcPath: string;
  destSessionId: string;
  destPath: string;
  totalSize: number;
  destAcked: number;
  srcReceived: number;
  destReady: boolean;
  pendingChunks: RelayChunk[];
  eofSeen: boolean;
  finalized: boolean;
  queue: Promise<void>;
}

export interface CopyItem {
  name: string;
  size: number;
  srcPath: string;
  destPath: string;
}

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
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

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class TransferStore {
  #list = $state<TransferRecord[]>([]);
  #nextId = 1;
  readonly #deps: TransferDeps;
  readonly #uploads = new Map<number, UploadState>();
  readonly #downloads = new Map<number, DownloadState>();
  readonly #relays = new Map<number, RelayState>();
  readonly #hostRegistered = new Set<number>();
  readonly #pressureBySession = new Map<string, number>();
  #listeners: 'none' | 'attaching' | 'attached' = 'none';
  readonly #pauseSeen = new Map<string, string>();
  readonly #resumeSeen = new Map<string, string>();
  #manifestPath: string | null = null;
  #manifestTimer: ReturnType<typeof setTimeout> | null = null;
  #writing = false;
  #restored = false;
  /** Settles once the manifest of the previous run is back in the list. */
  readonly restored: Promise<void>;
  readonly stop: () => void;

  constructor(deps: TransferDeps) {
    this.#deps = deps;
    this.stop = $effect.root(() => {
      $effect(() => {
        void this.#deps.sessions.list;
        void this.#list;
        untrack(() => this.#watchSessions());
      });
      $effect(() => {
        void this.#list;
        untrack(() => this.#scheduleManifest());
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

  async startUpload(sessionId: string, srcPath: string, destPath: string, name: string, totalSize: number, mtimeUnixSeconds: number): Promise<number> {
    await this.#attachListeners();
    const id = this.#nextId++;
    this.#append({
      ...this.#base(id, sessionId, 'upload', srcPath, destPath, name),
      totalBytes: totalSize,
      mtimeUnixSeconds,
      pressureLevel: this.#pressure(sessionId)
    });
    let handle: ShellFile | null = null;
    try {
      handle = await (await this.#shell()).fs.open(srcPath, { read: true });
      this.#uploads.set(id, { srcPath, totalSize, fileHandle: handle, cursor: 0, acked: 0, pumping: false });
      await this.#deps.fileOps.startUpload(sessionId, id, destPath, totalSize, mtimeUnixSeconds);
      if (this.record(id)?.state !== 'starting') return id;
      this.#hostRegistered.add(id);
      this.#update(id, { state: 'running' });
      void this.#pump(id);
      return id;
    } catch (err) {
      this.#update(id, { state: 'failed', error: errorText(err) });
      await this.#dropUpload(id, handle);
      throw err;
    }
  }

  async startDownload(sessionId: string, srcPath: string, destPath: string): Promise<number> {
    await this.#attachListeners();
    const id = this.#nextId++;
    this.#append({ ...this.#base(id, sessionId, 'download', srcPath, destPath, displayName(srcPath)), pressureLevel: this.#pressure(sessionId) });
    try {
      const partialPath = `${destPath}.partial`;
      const handle = await (await this.#shell()).fs.open(partialPath, { write: true, create: true, truncate: true });
      this.#downloads.set(id, { partialPath, destPath, fileHandle: handle, bytesWritten: 0, queue: Promise.resolve() });
      const started = await this.#deps.fileOps.startDownload(sessionId, id, srcPath);
      if (this.record(id)?.state !== 'starting') return id;
      this.#hostRegistered.add(id);
      this.#update(id, { state: 'running', totalBytes: started.total_size });
      return id;
    } catch (err) {
      this.#update(id, { state: 'failed', error: errorText(err) });
      await this.#finishDownload(id, false);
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
    const relay: RelayState = {
      srcTransferId: a,
      destTransferId: b,
      srcSessionId,
      srcPath,
      destSessionId,
      destPath,
      totalSize: 0,
      destAcked: 0,
      srcReceived: 0,
      destReady: false,
      pendingChunks: [],
      eofSeen: false,
      finalized: false,
      queue: Promise.resolve()
    };
    this.#relays.set(a, relay);
    this.#relays.set(b, relay);
    try {
      const started = await this.#deps.fileOps.startDownload(srcSessionId, a, srcPath);
      relay.totalSize = started.total_size;
      this.#hostRegistered.add(a);
      this.#update(a, { totalBytes: started.total_size });
      await this.#deps.fileOps.startUpload(destSessionId, b, destPath, started.total_size, started.mtime_unix_seconds);
      if (this.record(a)?.state !== 'starting' || this.#relays.get(a) !== relay) return a;
      this.#update(a, { state: 'running' });
      // Chunks that came before the destination was ready go first, in order.
      relay.destReady = true;
      const early = relay.pendingChunks.splice(0);
      relay.queue = relay.queue.then(async () => {
        for (const chunk of early) await this.#forward(relay, chunk);
      });
      await relay.queue;
      return a;
    } catch (err) {
      if (this.#relays.get(a) === relay) {
        this.#update(a, { state: 'failed', error: errorText(err) });
        this.#dropRelay(relay);
        await this.#deps.fileOps.cancelTransfer(srcSessionId, a).catch(() => {});
        await this.#deps.fileOps.cancelTransfer(destSessionId, b).catch(() => {});
      }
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
    this.#update(id, { state: 'cancelled' });
    const ops = this.#deps.fileOps;
    if (rec.direction === 'crossHost') {
      const relay = this.#relays.get(id);
      if (relay) this.#dropRelay(relay);
      await ops.cancelTransfer(rec.sessionId, id).catch(() => {});
      if (rec.destSessionId !== undefined) await ops.cancelTransfer(rec.destSessionId, relay?.destTransferId ?? id).catch(() => {});
      return;
    }
    try {
      await ops.cancelTransfer(rec.sessionId, id);
    } catch (err) {
      console.warn('cancelTransfer host call failed', err);
    }
    if (rec.direction === 'upload') await this.#dropUpload(id, this.#uploads.get(id)?.fileHandle ?? null);
    else if (rec.direction === 'download') {
      await this.#finishDownload(id, false);
      try {
        await (await this.#shell()).fs.remove(`${rec.destPath}.partial`);
      } catch {
        // Nothing was written, or it is gone already.
      }
    }
  }

  async resume(id: number): Promise<void> {
    let rec = this.record(id);
    if (rec === null || rec.state !== 'paused') return;
    const reopened = await this.#reopen(rec);
    if (!reopened) return;

    let session = this.#session(rec.sessionId);
    if (session === null && rec.targetDeviceId !== undefined) {
      session = this.#deps.sessions.list.find((s) => s.targetDeviceId === rec!.targetDeviceId) ?? null;
      if (session !== null) this.#update(id, { sessionId: session.id });
    }
    if (session === null) {
      this.#update(id, { error: rec.targetDeviceId !== undefined ? 'Open a session to this device first, then click Resume' : 'Session no longer exists' });
      return;
    }
    const sessionId = session.id;
    rec = this.record(id)!;

    if (session.status === 'connected' && this.#hostRegistered.has(id)) {
      console.info(`[transferStore] resume ${id}: Branch A (in-process; host still has transfer)`);
      this.#update(id, { state: 'running', error: undefined });
      if (rec.direction === 'upload') void this.#pump(id);
      else await this.#grant(sessionId, id, RESUME_CREDIT, 'resume credit grant failed');
      return;
    }

    if (session.status !== 'connected') {
      console.info(`[transferStore] resume ${id}: Branch B, reconnecting first (status=${session.status})`);
      this.#update(id, { error: 'Reconnecting…' });
      try {
        await this.#deps.sessions.reconnect(sessionId);
      } catch (err) {
        this.#update(id, { error: `Reconnect failed: ${errorText(err)}` });
        return;
      }
      if (!(await this.#waitConnected(sessionId))) {
        this.#update(id, { error: 'Reconnect timed out' });
        return;
      }
    } else {
      console.info(`[transferStore] resume ${id}: Branch B, re-establishing transfer on already-connected session`);
    }
    if (this.record(id)?.state !== 'paused') return;
    if (rec.direction === 'upload') await this.#restartUpload(id, sessionId);
    else await this.#restartDownload(id, sessionId);
  }

  async flushManifest(): Promise<void> {
    if (this.#manifestTimer !== null) {
      clearTimeout(this.#manifestTimer);
      this.#manifestTimer = null;
    }
    if (this.#restored) await this.#writeManifest();
  }

  // ---- data path ----

  async #pump(id: number): Promise<void> {
    const st = this.#uploads.get(id);
    if (st === undefined || st.pumping || st.fileHandle === null) return;
    st.pumping = true;
    const file = st.fileHandle;
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      while (st.cursor < st.totalSize && st.cursor - st.acked < RESUME_CREDIT) {
        const rec = this.record(id);
        if (rec?.state !== 'running' || this.#uploads.get(id) !== st) return;
        const bytes = await file.read(UPLOAD_CHUNK_BYTES);
        if (bytes === null || bytes.length === 0) {
          console.warn(`upload ${id}: EOF at ${st.cursor} < ${st.totalSize}`);
          break;
        }
        await bridge.invoke('multi_file_upload_chunk', { sessionId: rec.sessionId, transferId: id, offset: st.cursor, bytes: Array.from(bytes) });
        st.cursor += bytes.length;
        const delay = uploadDelayMs(this.#pressure(rec.sessionId));
        if (delay > 0) await sleep(delay);
      }
      if (st.cursor >= st.totalSize && st.acked >= st.totalSize && this.#uploads.get(id) === st) {
        const rec = this.record(id);
        if (rec?.state !== 'running') return;
        try {
          await this.#deps.fileOps.finalizeUpload(rec.sessionId, id);
          this.#update(id, { state: 'completed', transferredBytes: st.totalSize });
        } catch (err) {
          this.#update(id, { state: 'failed', error: errorText(err) });
        }
        await this.#dropUpload(id, file);
      }
    } catch (err) {
      if (this.#uploads.get(id) === st) {
        this.#update(id, { state: 'failed', error: errorText(err) });
        await this.#dropUpload(id, file);
      }
    } finally {
      st.pumping = false;
    }
  }

  #onAck(p: { session_id: string; transfer_id: number; written_through: number }): void {
    const relay = this.#relays.get(p.transfer_id);
    if (relay !== undefined) {
      if (p.transfer_id !== relay.destTransferId) return;
      relay.destAcked = Math.max(relay.destAcked, p.written_through);
      void this.#finishRelay(relay);
      return;
    }
    const st = this.#uploads.get(p.transfer_id);
    if (st === undefined) return;
    st.acked = Math.max(st.acked, p.written_through);
    this.#update(p.transfer_id, { ackedOffset: st.acked, transferredBytes: st.acked });
    void this.#pump(p.transfer_id);
  }

  #onChunk(p: { session_id: string; transfer_id: number; offset: number; bytes_b64: string; eof: boolean }): void {
    const relay = this.#relays.get(p.transfer_id);
    if (relay !== undefined) {
      if (p.transfer_id !== relay.srcTransferId) return;
      const bytes = fromBase64(p.bytes_b64);
      if (p.offset !== relay.srcReceived) {
        void this.#failRelay(relay, `chunk at offset ${p.offset}, expected ${relay.srcReceived}`);
        return;
      }
      relay.srcReceived += bytes.length;
      this.#update(relay.srcTransferId, { transferredBytes: relay.srcReceived });
      const chunk = { offset: p.offset, bytes, eof: p.eof };
      if (!relay.destReady) relay.pendingChunks.push(chunk);
      else relay.queue = relay.queue.then(() => this.#forward(relay, chunk));
      return;
    }
    const st = this.#downloads.get(p.transfer_id);
    if (st === undefined) return;
    st.queue = st.queue.then(() => this.#writeChunk(p.transfer_id, st, p));
  }

  async #writeChunk(id: number, st: DownloadState, p: { session_id: string; offset: number; bytes_b64: string; eof: boolean }): Promise<void> {
    if (this.#downloads.get(id) !== st || st.fileHandle === null) return;
    const bytes = fromBase64(p.bytes_b64);
    // Only a chunk that starts where the file ends may be written; anything else would corrupt it.
    if (p.offset !== st.bytesWritten) {
      this.#update(id, { state: 'failed', error: `chunk at offset ${p.offset}, expected ${st.bytesWritten}` });
      await this.#finishDownload(id, false);
      await this.#deps.fileOps.cancelTransfer(p.session_id, id).catch(() => {});
      return;
    }
    try {
      if (bytes.length > 0) await st.fileHandle.write(bytes);
    } catch (err) {
      this.#update(id, { state: 'failed', error: `local write failed: ${errorText(err)}` });
      await this.#finishDownload(id, false);
      return;
    }
    st.bytesWritten += bytes.length;
    this.#update(id, { transferredBytes: st.bytesWritten });
    // The whole file is here: it completes even when paused meanwhile.
    if (p.eof) {
      const ok = await this.#finishDownload(id, true);
      const rec = this.record(id);
      if (rec === null || rec.state === 'cancelled') return;
      this.#update(id, ok ? { state: 'completed', error: undefined } : { state: 'failed', error: rec.error ?? 'finalize failed' });
      return;
    }
    if (this.record(id)?.state === 'paused') return;
    const credit = downloadCredit(bytes.length, this.#pressure(p.session_id));
    if (credit > 0) await this.#grant(p.session_id, id, credit, 'download credit grant failed');
  }

  async #finishDownload(id: number, rename: boolean): Promise<boolean> {
    const st = this.#downloads.get(id);
    if (st === undefined) return false;
    this.#downloads.delete(id);
    let ok = true;
    try {
      await st.fileHandle?.close();
    } catch (err) {
      console.warn(`download ${id}: close failed`, err);
      ok = false;
    }
    st.fileHandle = null;
    if (rename && ok) {
      // One rename replaces the destination: a failure leaves the old file as it was.
      try {
        await (await this.#shell()).fs.rename(st.partialPath, st.destPath);
      } catch (err) {
        console.warn(`download ${id}: rename failed: ${errorText(err)}`);
        this.#update(id, { error: `rename failed: ${errorText(err)}` });
        ok = false;
      }
    }
    return ok;
  }

  async #forward(relay: RelayState, chunk: RelayChunk): Promise<void> {
    if (this.#relays.get(relay.srcTransferId) !== relay) return;
    const bridge = await this.#deps.bridge();
    if (bridge === null) return;
    try {
      await bridge.invoke('multi_file_upload_chunk', {
        sessionId: relay.destSessionId,
        transferId: relay.destTransferId,
        offset: chunk.offset,
        bytes: Array.from(chunk.bytes)
      });
    } catch (err) {
      this.#update(relay.srcTransferId, { state: 'failed', error: `cross-host forward failed: ${errorText(err)}` });
      this.#dropRelay(relay);
      return;
    }
    if (chunk.bytes.length > 0) await this.#grant(relay.srcSessionId, relay.srcTransferId, chunk.bytes.length, 'cross-host: src credit grant failed');
    if (chunk.eof) {
      relay.eofSeen = true;
      await this.#finishRelay(relay);
    }
  }

  async #finishRelay(relay: RelayState): Promise<void> {
    if (relay.finalized || !relay.eofSeen || relay.destAcked < relay.totalSize) return;
    relay.finalized = true;
    const id = relay.srcTransferId;
    try {
      await this.#deps.fileOps.finalizeUpload(relay.destSessionId, relay.destTransferId);
      if (this.record(id)?.state !== 'cancelled') this.#update(id, { state: 'completed', transferredBytes: relay.totalSize });
    } catch (err) {
      this.#update(id, { state: 'failed', error: `finalize failed: ${errorText(err)}` });
    }
    this.#dropRelay(relay);
  }

  async #failRelay(relay: RelayState, error: string): Promise<void> {
    if (this.#relays.get(relay.srcTransferId) !== relay) return;
    this.#update(relay.srcTransferId, { state: 'failed', error });
    this.#dropRelay(relay);
    await this.#deps.fileOps.cancelTransfer(relay.srcSessionId, relay.srcTransferId).catch(() => {});
    await this.#deps.fileOps.cancelTransfer(relay.destSessionId, relay.destTransferId).catch(() => {});
  }

  #dropRelay(relay: RelayState): void {
    this.#relays.delete(relay.srcTransferId);
    this.#relays.delete(relay.destTransferId);
  }

  async #dropUpload(id: number, handle: ShellFile | null): Promise<void> {
    this.#uploads.delete(id);
    try {
      await handle?.close();
    } catch {
      // The file is gone with its handle either way.
    }
  }

  #onPressure(p: { session_id: string; level: number }): void {
    this.#pressureBySession.set(p.session_id, p.level);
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

  // ---- resume ----

  /** Re-opens the local file of a transfer that has no working state (restored, or dropped). */
  async #reopen(rec: TransferRecord): Promise<boolean> {
    const needsUpload = rec.direction === 'upload' && !this.#uploads.has(rec.id);
    const needsDownload = rec.direction === 'download' && !this.#downloads.has(rec.id);
    if (!needsUpload && !needsDownload) return true;
    try {
      const sh = await this.#shell();
      if (needsUpload) {
        const handle = await sh.fs.open(rec.srcPath, { read: true });
        try {
          await handle.seek(rec.transferredBytes);
        } catch {
          console.warn(`hydrate upload ${rec.id}: seek failed`);
        }
        this.#uploads.set(rec.id, { srcPath: rec.srcPath, totalSize: rec.totalBytes, fileHandle: handle, cursor: rec.transferredBytes, acked: rec.transferredBytes, pumping: false });
      } else {
        const partialPath = `${rec.destPath}.partial`;
        const handle = await sh.fs.open(partialPath, { write: true, append: true, create: true });
        this.#downloads.set(rec.id, { partialPath, destPath: rec.destPath, fileHandle: handle, bytesWritten: rec.transferredBytes, queue: Promise.resolve() });
      }
      await this.#attachListeners();
      return true;
    } catch (err) {
      this.#update(rec.id, { state: 'failed', error: `Could not re-open local file: ${errorText(err)}` });
      return false;
    }
  }

  async #restartUpload(id: number, sessionId: string): Promise<void> {
    const rec = this.record(id);
    const st = this.#uploads.get(id);
    if (rec === null || st === undefined) {
      this.#update(id, { state: 'failed', error: 'Upload state lost — restart the transfer' });
      return;
    }
    try {
      const { resume_offset: r } = await this.#deps.fileOps.startUpload(sessionId, id, rec.destPath, rec.totalBytes, rec.mtimeUnixSeconds ?? 0, st.acked);
      st.cursor = r;
      st.acked = r;
      this.#hostRegistered.add(id);
      try {
        await st.fileHandle?.seek(r);
      } catch {
        console.warn('resume upload: seek failed');
      }
      this.#update(id, { state: 'running', error: undefined, ackedOffset: r, transferredBytes: r });
      void this.#pump(id);
    } catch (err) {
      this.#update(id, { state: 'failed', error: `Resume failed: ${errorText(err)}` });
      await this.#dropUpload(id, st.fileHandle);
    }
  }

  async #restartDownload(id: number, sessionId: string): Promise<void> {
    const rec = this.record(id);
    const st = this.#downloads.get(id);
    if (rec === null || st === undefined) {
      this.#update(id, { state: 'failed', error: 'Download state lost — restart the transfer' });
      return;
    }
    try {
      const started = await this.#deps.fileOps.startDownload(sessionId, id, rec.srcPath, st.bytesWritten);
      this.#hostRegistered.add(id);
      this.#update(id, { state: 'running', error: undefined, totalBytes: started.total_size });
      await this.#grant(sessionId, id, RESUME_CREDIT, 'resume download credit grant failed');
    } catch (err) {
      this.#update(id, { state: 'failed', error: `Resume failed: ${errorText(err)}` });
      await this.#finishDownload(id, false);
    }
  }

  async #waitConnected(sessionId: string): Promise<boolean> {
    const started = this.#deps.now();
    for (;;) {
      if (this.#session(sessionId)?.status === 'connected') return true;
      if (this.#deps.now() - started > RECONNECT_WAIT_MS) return false;
      await sleep(POLL_MS);
    }
  }

  #watchSessions(): void {
    const sessions = this.#deps.sessions.list;
    let paused = false;
    for (const s of sessions) {
      const before = this.#pauseSeen.get(s.id);
      if (before === 'connected' && (s.status === 'disconnected' || s.status === 'error' || s.status === 'reconnecting')) {
        console.info(`[transferStore] session ${s.id} ${s.status}; pausing transfers + invalidating host registration`);
        paused = this.#pauseSession(s.id, SESSION_DISCONNECTED) || paused;
      }
      this.#pauseSeen.set(s.id, s.status);
    }
    const live = new Set(sessions.map((s) => s.id));
    for (const id of [...this.#pauseSeen.keys()]) {
      if (live.has(id)) continue;
      console.info(`[transferStore] session ${id} removed from list; pausing transfers + invalidating host registration`);
      paused = this.#pauseSession(id, SESSION_CLOSED) || paused;
      this.#pauseSeen.delete(id);
      this.#resumeSeen.delete(id);
    }
    if (paused) {
      console.info('[transferStore] pause-state changed; flushing manifest now');
      void this.flushManifest();
    }
    for (const s of sessions) {
      if (s.targetDeviceId === null) continue;
      for (const t of this.#list) {
        if (t.state !== 'paused' || t.targetDeviceId !== s.targetDeviceId || live.has(t.sessionId)) continue;
        console.info(`[transferStore] re-linking transfer ${t.id} from stale session ${t.sessionId} to live session ${s.id} (targetDeviceId=${s.targetDeviceId})`);
        this.#update(t.id, { sessionId: s.id });
      }
    }
    for (const s of sessions) {
      if (!s.runningInBackground) continue;
      if (this.#list.some((t) => t.sessionId === s.id && (t.state === 'running' || t.state === 'starting' || t.state === 'paused'))) continue;
      console.info(`[transferStore] background session ${s.id} has no more active transfers; closing`);
      void this.#deps.sessions.close(s.id);
    }
    for (const s of sessions) {
      const before = this.#resumeSeen.get(s.id);
      this.#resumeSeen.set(s.id, s.status);
      if (s.status !== 'connected' || before === 'connected') continue;
      for (const t of this.#list) {
        if (t.sessionId !== s.id || t.state !== 'paused') continue;
        console.info(`[transferStore] session ${s.id} reconnected; auto-resuming transfer ${t.id}`);
        void this.resume(t.id);
      }
    }
  }

  #pauseSession(sessionId: string, error: string): boolean {
    let any = false;
    for (const t of this.#list) {
      if (t.sessionId !== sessionId) continue;
      if (t.state === 'running' || t.state === 'starting' || t.state === 'paused') this.#hostRegistered.delete(t.id);
      if (t.state === 'running' || t.state === 'starting') {
        this.#update(t.id, { state: 'paused', error });
        any = true;
      }
    }
    return any;
  }

  // ---- manifest ----

  #scheduleManifest(): void {
    if (!this.#restored) return;
    if (this.#manifestTimer !== null) clearTimeout(this.#manifestTimer);
    this.#manifestTimer = setTimeout(() => {
      this.#manifestTimer = null;
      void this.#writeManifest();
    }, MANIFEST_DELAY_MS);
  }

  async #resolveManifest(sh: Shell): Promise<string | null> {
    try {
      this.#manifestPath ??= await manifestPath(sh);
      return this.#manifestPath;
    } catch (err) {
      console.warn('transferStore: resolve manifest path failed', err);
      return null;
    }
  }

  async #writeManifest(): Promise<void> {
    if (this.#writing) return;
    this.#writing = true;
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      const sh = shellOver(bridge);
      const path = await this.#resolveManifest(sh);
      if (path === null) return;
      await writeManifest(sh, path, manifestText(this.#list));
    } catch (err) {
      console.warn('transferStore: manifest write failed', err);
    } finally {
      this.#writing = false;
    }
  }

  async #restore(): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      const sh = shellOver(bridge);
      const path = await this.#resolveManifest(sh);
      if (path === null || !(await sh.fs.exists(path))) return;
      const entries = parseManifest(await sh.fs.readTextFile(path));
      const highest = entries.reduce((max, e) => Math.max(max, e.id), 0);
      if (highest + 1 > this.#nextId) this.#nextId = highest + 1;
      const restored = entries.map((e) => ({ ...e, state: 'paused' as const, pressureLevel: 0, error: e.error ?? RESTORED }));
      this.#list = [...restored, ...this.#list];
    } catch (err) {
      console.warn('transferStore: manifest restore failed', err);
    } finally {
      this.#restored = true;
    }
  }

  // ---- helpers ----

  async #attachListeners(): Promise<void> {
    if (this.#listeners !== 'none') return;
    this.#listeners = 'attaching';
    const bridge = await this.#deps.bridge();
    if (bridge === null) {
      this.#listeners = 'none';
      return;
    }
    try {
      await Promise.all([
        bridge.listen('multi-file-transfer-ack-event', (p) => this.#onAck(p)).ready,
        bridge.listen('multi-file-transfer-chunk-event', (p) => this.#onChunk(p)).ready,
        bridge.listen('multi-file-transfer-pressure-event', (p) => this.#onPressure(p)).ready
      ]);
    } catch (err) {
      console.error('transferStore listener attach failed', err);
    }
    this.#listeners = 'attached';
  }

  async #shell(): Promise<Shell> {
    const bridge: IpcBridge | null = await this.#deps.bridge();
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

/** The page's transfer store; issue 23's pages and the clipboard module read it. */
export const transferStore = createTransferStore({ bridge: ipcBridge, fileOps: fileOpClient, sessions: sessionStore, now: () => Date.now() });
