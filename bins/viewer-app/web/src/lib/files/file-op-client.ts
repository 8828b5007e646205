// One awaitable call per remote file operation: the request goes out with
// `multi_file_op`, the host's answer comes back later as "multi-file-op-event",
// matched by session and request id together.
import { ipcBridge, type BridgeSource } from '$lib/ipc/bridge';
import { errorText } from '$lib/ipc/ipc-error';
import type { Subscription } from '$lib/ipc/subscription';
import type { DirEntry, FileOp, FileOpResponse, FileOpResult, RecursiveDirEntry } from '$lib/ipc/contract.gen';
import { FileOpError } from './file-op-error';

export { FileOpError };

export const NO_SHELL_RUNTIME = 'File operations need the application: the shell runtime is not available.';

const SHORT_MS = 15_000;
const LONG_MS = 60_000;
const COPY_MS = 120_000;

type Kind = FileOpResult['kind'];
type ResultOf<K extends Kind> = Extract<FileOpResult, { kind: K }>;

interface Pending {
  resolve: (resp: FileOpResponse) => void;
  reject: (err: FileOpError) => void;
  timer: ReturnType<typeof setTimeout>;
}

export interface RecursiveOptions {
  showHidden?: boolean;
  maxEntries?: number | null;
  maxDepth?: number | null;
}

export class FileOpClient {
  #nextId = 1;
  readonly #pending = new Map<string, Pending>();
  #attaching: Promise<void> | null = null;
  #listener: Subscription | null = null;
  readonly #bridge: BridgeSource;

  constructor(bridge: BridgeSource) {
    this.#bridge = bridge;
  }

  listDir(sessionId: string, path: string, showHidden = false): Promise<DirEntry[]> {
    return this.#call(sessionId, { kind: 'ListDir', path, show_hidden: showHidden }, 'ListDir', SHORT_MS).then((r) => r.entries);
  }

  getHomeDir(sessionId: string): Promise<string> {
    return this.#call(sessionId, { kind: 'GetHomeDir' }, 'GetHomeDir', SHORT_MS).then((r) => r.path);
  }

  async makeDir(sessionId: string, path: string): Promise<void> {
    await this.#call(sessionId, { kind: 'MakeDir', path }, 'MakeDir', SHORT_MS);
  }

  deletePaths(sessionId: string, paths: string[]): Promise<number> {
    return this.#call(sessionId, { kind: 'Delete', paths }, 'Deleted', LONG_MS).then((r) => r.count);
  }

  copyPaths(sessionId: string, srcPaths: string[], destDir: string): Promise<number> {
    return this.#call(sessionId, { kind: 'Copy', src_paths: srcPaths, dest_dir: destDir }, 'Copied', COPY_MS).then((r) => r.count);
  }

  async listDirRecursive(sessionId: string, path: string, options: RecursiveOptions = {}): Promise<{ entries: RecursiveDirEntry[]; truncated: boolean }> {
    const op: FileOp = {
      kind: 'ListDirRecursive',
      path,
      show_hidden: options.showHidden ?? false,
      max_entries: options.maxEntries ?? null,
      max_depth: options.maxDepth ?? null
    };
    const r = await this.#call(sessionId, op, 'ListDirRecursive', LONG_MS);
    return { entries: r.entries, truncated: r.truncated };
  }

  async startUpload(
    sessionId: string,
    transferId: number,
    destPath: string,
    totalSize: number,
    mtimeUnixSeconds: number,
    resumeFromOffset: number | null = null
  ): Promise<{ resume_offset: number }> {
    const op: FileOp = {
      kind: 'StartUpload',
      transfer_id: transferId,
      dest_path: destPath,
      total_size: totalSize,
      mtime_unix_seconds: mtimeUnixSeconds,
      resume_from_offset: resumeFromOffset
    };
    const r = await this.#call(sessionId, op, 'UploadStarted', LONG_MS);
    return { resume_offset: r.resume_offset };
  }

  async finalizeUpload(sessionId: string, transferId: number): Promise<void> {
    await this.#call(sessionId, { kind: 'FinalizeUpload', transfer_id: transferId }, 'UploadFinalized', LONG_MS);
  }

  async startDownload(
    sessionId: string,
    transferId: number,
    srcPath: string,
    resumeFromOffset: number | null = null
  ): Promise<{ total_size: number; mtime_unix_seconds: number }> {
    const op: FileOp = { kind: 'StartDownload', transfer_id: transferId, src_path: srcPath, resume_from_offset: resumeFromOffset };
    const r = await this.#call(sessionId, op, 'DownloadStarted', LONG_MS);
    return { total_size: r.total_size, mtime_unix_seconds: r.mtime_unix_seconds };
  }

  async cancelTransfer(sessionId: string, transferId: number): Promise<void> {
    await this.#call(sessionId, { kind: 'CancelTransfer', transfer_id: transferId }, 'Cancelled', SHORT_MS);
  }

  createClipboardPasteDir(sessionId: string): Promise<string> {
    return this.#call(sessionId, { kind: 'CreateClipboardPasteDir' }, 'ClipboardPasteDir', SHORT_MS).then((r) => r.dir);
  }

  async #call<K extends Kind>(sessionId: string, op: FileOp, expected: K, timeoutMs: number): Promise<ResultOf<K>> {
    const result = await this.#send(sessionId, op, timeoutMs);
    if (result.kind !== expected) throw new FileOpError('Other', `unexpected result kind ${result.kind} for ${op.kind}`);
    return result as ResultOf<K>;
  }

  async #send(sessionId: string, op: FileOp, timeoutMs: number): Promise<FileOpResult> {
    // The time-out runs from here: a listener whose attach never settles, or a bridge that
    // never answers, still ends the call.
    const requestId = this.#nextId++;
    const key = `${sessionId}:${requestId}`;
    const reply = new Promise<FileOpResponse>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(key);
        reject(new FileOpError('Other', `file-op timed out after ${timeoutMs}ms (host may not support file ops, or is paused)`));
      }, timeoutMs);
      this.#pending.set(key, { resolve, reject, timer });
    });
    // The reply may be settled by a failure before anyone awaits it.
    reply.catch(() => {});
    const drop = () => {
      const entry = this.#pending.get(key);
      if (entry === undefined) return;
      clearTimeout(entry.timer);
      this.#pending.delete(key);
    };
    const orTimeOut = <T>(step: Promise<T>): Promise<T> => Promise.race([step, reply.then(() => step)]);
    try {
      await orTimeOut(this.#attach());
      const bridge = await orTimeOut(this.#bridge());
      if (bridge === null) throw new FileOpError('Other', NO_SHELL_RUNTIME);
      await orTimeOut(bridge.invoke('multi_file_op', { sessionId, req: { request_id: requestId, op } }));
    } catch (err) {
      drop();
      throw err instanceof FileOpError ? err : new FileOpError('Other', errorText(err));
    }
    const resp = await reply;
    if (resp.result.kind === 'Error') throw new FileOpError(resp.result.code, resp.result.message);
    return resp.result;
  }

  /** Ends the reply listener; a later request attaches it again. Pending requests end in their time-out. */
  close(): void {
    this.#listener?.();
    this.#listener = null;
    this.#attaching = null;
  }

  #onReply(payload: { session_id: string; resp: FileOpResponse }): void {
    const key = `${payload.session_id}:${payload.resp.request_id}`;
    const entry = this.#pending.get(key);
    if (entry === undefined) {
      console.debug('file-op: dropping stale response', payload);
      return;
    }
    this.#pending.delete(key);
    clearTimeout(entry.timer);
    entry.resolve(payload.resp);
  }

  // Concurrent first requests share one attach; a failed one is tried again by the next request.
  #attach(): Promise<void> {
    this.#attaching ??= this.#bridge().then(async (bridge) => {
      if (bridge === null) {
        this.#attaching = null;
        return;
      }
      const listener = bridge.listen('multi-file-op-event', (p) => this.#onReply(p));
      this.#listener = listener;
      try {
        await listener.ready;
      } catch (err) {
        console.error('file-op event listener failed to attach', err);
        if (this.#listener === listener) this.#listener = null;
        this.#attaching = null;
      }
    });
    return this.#attaching;
  }
}

export const createFileOpClient = (bridge: BridgeSource) => new FileOpClient(bridge);
export const fileOpClient = createFileOpClient(ipcBridge);
