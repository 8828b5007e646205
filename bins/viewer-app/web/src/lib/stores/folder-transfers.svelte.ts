// Whole folders between this computer and a host: walk the source tree, make
// the folders at the destination, then run the files one at a time as single
// transfers of the transfer store, following each to its end.
import { untrack } from 'svelte';
import { ipcBridge, NEEDS_APPLICATION, type BridgeSource } from '$lib/ipc/bridge';
import { errorText } from '$lib/ipc/ipc-error';
import { shellOver, type Shell } from '$lib/ipc/shell';
import type { RecursiveDirEntry } from '$lib/ipc/contract.gen';
import { fileOpClient, type FileOpClient } from '$lib/files/file-op-client';
import { baseName, joinPath, joinRelative } from '$lib/files/paths';
import { unsafeHostName, unsafeHostRelPath } from '$lib/files/host-names';
import { transferStore, type TransferStore } from './transfers.svelte';

export type FolderState = 'starting' | 'running' | 'completed' | 'failed' | 'cancelled';

export interface PendingFile {
  srcAbs: string;
  destAbs: string;
  size: number;
  mtimeUnixSeconds: number;
  name: string;
}

export interface FolderTransfer {
  id: number;
  sessionId: string;
  direction: 'upload' | 'download';
  rootName: string;
  rootSrc: string;
  rootDest: string;
  state: FolderState;
  totalFiles: number;
  completedFiles: number;
  failedFiles: number;
  totalBytes: number;
  transferredBytes: number;
  currentFileName: string;
  startedAt: number;
  pendingFiles: PendingFile[];
  currentSubTransferId: number | null;
  completedBytesAccum: number;
  error?: string;
}

export interface FolderTransferDeps {
  bridge: BridgeSource;
  fileOps: FileOpClient;
  transfers: TransferStore;
  now: () => number;
}

export const TRUNCATED_LISTING =
  'Remote folder is too large for a single transfer (manifest truncated at host cap). Copy subfolders individually.';

const alreadyExists = (message: string) => message.toLowerCase().includes('already exists') || message.includes('AlreadyExists');
const TAG = '[folderTransfer]';

export class FolderTransferStore {
  #list = $state<FolderTransfer[]>([]);
  #nextId = 1;
  readonly #deps: FolderTransferDeps;
  readonly stop: () => void;

  constructor(deps: FolderTransferDeps) {
    this.#deps = deps;
    this.stop = $effect.root(() => {
      $effect(() => {
        void this.#deps.transfers.list;
        void this.#list;
        untrack(() => this.#follow());
      });
    });
  }

  get list(): readonly FolderTransfer[] {
    return this.#list;
  }

  record(id: number): FolderTransfer | null {
    return this.#list.find((f) => f.id === id) ?? null;
  }

  async startFolderUpload(sessionId: string, localDir: string, hostParent: string): Promise<number> {
    const id = this.#create(sessionId, 'upload', localDir, hostParent);
    const rootDest = this.record(id)!.rootDest;
    console.info(`${TAG} startFolderUpload`, { id, localSrcRoot: localDir, remoteDestRoot: rootDest });
    try {
      const sh = await this.#shell();
      const walk = await walkLocalTree(sh, localDir, (n) => this.#update(id, { currentFileName: `(scanning… ${n} items)` }));
      console.info(`${TAG} walk done`, { id, count: walk.length });
      const dirs = walk.filter((e) => e.kind === 'Directory');
      for (const [i, dir] of dirs.entries()) {
        if (this.record(id)?.state === 'cancelled') break;
        this.#update(id, { currentFileName: `(creating remote folders ${i + 1}/${dirs.length})` });
        const dest = joinRelative(rootDest, dir.rel_path);
        try {
          await this.#deps.fileOps.makeDir(sessionId, dest);
        } catch (err) {
          const msg = errorText(err);
          if (alreadyExists(msg)) continue;
          console.error(`${TAG} makeDir failed`, { dest, msg });
          throw err;
        }
      }
      console.info(`${TAG} mkdir done`, { id, dirs: dirs.length });
      const queue = walk
        .filter((e) => e.kind === 'File')
        .map((e) => ({ srcAbs: joinRelative(localDir, e.rel_path), destAbs: joinRelative(rootDest, e.rel_path), size: e.size, mtimeUnixSeconds: e.modified_unix_seconds, name: baseName(e.rel_path) }));
      return this.#launch(id, queue, 0);
    } catch (err) {
      return this.#startFailed(id, 'startFolderUpload', err);
    }
  }

  async startFolderDownload(sessionId: string, hostDir: string, localParent: string): Promise<number> {
    const id = this.#create(sessionId, 'download', hostDir, localParent);
    const rootDest = this.record(id)!.rootDest;
    console.info(`${TAG} startFolderDownload`, { id, remoteSrcRoot: hostDir, localDestRoot: rootDest });
    try {
      // The folder's host name becomes the local root: one plain component or nothing.
      const rootProblem = unsafeHostName(this.record(id)!.rootName);
      if (rootProblem !== null) throw new Error(rootProblem);
      const sh = await this.#shell();
      const listing = await this.#deps.fileOps.listDirRecursive(sessionId, hostDir);
      console.info(`${TAG} remote walk done`, { id, count: listing.entries.length, truncated: listing.truncated });
      if (listing.truncated) throw new Error(TRUNCATED_LISTING);
      // A host path that would leave the destination is refused; that entry fails, the rest go on.
      let refused = 0;
      const safe = listing.entries.filter((e) => {
        const problem = e.rel_path === '' ? null : unsafeHostRelPath(e.rel_path);
        if (problem === null) return true;
        console.error(`${TAG} ${problem}`, { id });
        if (e.kind === 'File') refused++;
        return false;
      });
      // Folders are made as the files are written, never through a link: the root beneath the folder the
      // user chose (even when the listing leaves it out), every other folder beneath the root.
      const dirs = safe.filter((e) => e.kind === 'Directory');
      const made = [{ rel_path: '' }, ...dirs.filter((e) => e.rel_path !== '')];
      for (const [i, dir] of made.entries()) {
        if (this.record(id)?.state === 'cancelled') break;
        this.#update(id, { currentFileName: `(creating local folders ${i + 1}/${made.length})` });
        const dest = joinRelative(rootDest, dir.rel_path);
        try {
          await sh.fs.mkdir(dest, { recursive: true, within: dir.rel_path === '' ? localParent : rootDest });
        } catch (err) {
          const msg = errorText(err);
          if (alreadyExists(msg)) continue;
          console.error(`${TAG} local mkdir failed`, { dest, msg });
          throw err;
        }
      }
      const queue = safe
        .filter((e) => e.kind === 'File')
        .map((e) => ({ srcAbs: joinRelative(hostDir, e.rel_path), destAbs: joinRelative(rootDest, e.rel_path), size: e.size, mtimeUnixSeconds: e.modified_unix_seconds, name: baseName(e.rel_path) }));
      return this.#launch(id, queue, refused);
    } catch (err) {
      return this.#startFailed(id, 'startFolderDownload', err);
    }
  }

  cancel(id: number): void {
    const folder = this.record(id);
    if (folder === null) return;
    this.#update(id, { state: 'cancelled', pendingFiles: [] });
    if (folder.currentSubTransferId !== null) void this.#deps.transfers.cancel(folder.currentSubTransferId);
  }

  clearCompleted(sessionId: string): void {
    this.#list = this.#list.filter((f) => f.sessionId !== sessionId || f.state === 'starting' || f.state === 'running');
  }

  #create(sessionId: string, direction: 'upload' | 'download', src: string, destParent: string): number {
    const id = this.#nextId++;
    const rootName = baseName(src);
    this.#list = [
      ...this.#list,
      {
        id,
        sessionId,
        direction,
        rootName,
        rootSrc: src,
        rootDest: joinPath(destParent, rootName),
        state: 'starting',
        totalFiles: 0,
        completedFiles: 0,
        failedFiles: 0,
        totalBytes: 0,
        transferredBytes: 0,
        currentFileName: '(scanning…)',
        startedAt: this.#deps.now(),
        pendingFiles: [],
        currentSubTransferId: null,
        completedBytesAccum: 0
      }
    ];
    return id;
  }

  async #launch(id: number, queue: PendingFile[], refused: number): Promise<number> {
    const folder = this.record(id);
    if (folder === null) {
      console.warn(`${TAG} folder vanished during walk`, { id });
      return id;
    }
    if (folder.state === 'cancelled') return id;
    const bytes = queue.reduce((sum, f) => sum + f.size, 0);
    this.#update(id, {
      totalFiles: queue.length + refused,
      failedFiles: refused,
      totalBytes: bytes,
      pendingFiles: queue,
      state: 'running',
      currentFileName: '',
      ...(refused > 0 ? { error: `${refused} file(s) refused: unsafe host path` } : {})
    });
    console.info(`${TAG} queue built; pumping`, { id, files: queue.length, bytes, state: 'running' });
    await this.#pump(id);
    return id;
  }

  #startFailed(id: number, what: string, err: unknown): never {
    const msg = errorText(err);
    console.error(`${TAG} ${what} failed`, { id, msg });
    this.#update(id, { state: 'failed', error: msg });
    throw err;
  }

  async #pump(folderId: number): Promise<void> {
    const folder = this.record(folderId);
    if (folder === null) {
      console.warn(`${TAG} pump: folder not found`, { folderId });
      return;
    }
    if (folder.state !== 'running') {
      console.info(`${TAG} pump: not running, skip`, { folderId, state: folder.state });
      return;
    }
    const [file, ...rest] = folder.pendingFiles;
    if (file === undefined) {
      console.info(`${TAG} pump: queue drained, completed`, { folderId });
      // Files refused at the start make the whole folder fail once the rest are done.
      const state = folder.failedFiles > 0 ? 'failed' : 'completed';
      this.#update(folderId, { state, currentFileName: '', currentSubTransferId: null, transferredBytes: folder.completedBytesAccum });
      return;
    }
    this.#update(folderId, { pendingFiles: rest, currentFileName: file.name });
    console.info(`${TAG} pump: starting sub-transfer`, { folderId, direction: folder.direction, name: file.name, src: file.srcAbs, dest: file.destAbs, size: file.size });
    const transfers = this.#deps.transfers;
    try {
      const subId =
        folder.direction === 'upload'
          ? await transfers.startUpload(folder.sessionId, file.srcAbs, file.destAbs, file.name, file.size, file.mtimeUnixSeconds)
          : await transfers.startDownload(folder.sessionId, file.srcAbs, file.destAbs, { within: folder.rootDest });
      if (this.record(folderId)?.state === 'cancelled') {
        void transfers.cancel(subId);
        return;
      }
      this.#update(folderId, { currentSubTransferId: subId });
      console.info(`${TAG} pump: sub-transfer registered`, { folderId, subId });
      this.#follow();
    } catch (err) {
      const msg = errorText(err);
      console.error(`${TAG} pump: sub-transfer start failed`, { folderId, msg, file: file.name });
      const now = this.record(folderId);
      if (now === null || now.state === 'cancelled') return;
      this.#update(folderId, { state: 'failed', error: msg, failedFiles: now.failedFiles + 1, currentSubTransferId: null });
    }
  }

  #follow(): void {
    for (const folder of this.#list) {
      if (folder.currentSubTransferId === null) continue;
      const sub = this.#deps.transfers.record(folder.currentSubTransferId);
      if (sub === null) {
        this.#endFile(folder.id, true);
        continue;
      }
      const transferredBytes = folder.completedBytesAccum + sub.transferredBytes;
      if (transferredBytes !== folder.transferredBytes || sub.name !== folder.currentFileName) {
        this.#update(folder.id, { transferredBytes, currentFileName: sub.name });
      }
      if (sub.state === 'completed') this.#endFile(folder.id, true);
      else if (sub.state === 'failed' || sub.state === 'cancelled') this.#endFile(folder.id, false, sub.error);
    }
  }

  #endFile(folderId: number, good: boolean, error?: string): void {
    const folder = this.record(folderId);
    if (folder === null || folder.currentSubTransferId === null) return;
    const sub = this.#deps.transfers.record(folder.currentSubTransferId);
    const accum = sub !== null && good ? folder.completedBytesAccum + sub.totalBytes : folder.completedBytesAccum;
    this.#update(folderId, {
      completedBytesAccum: accum,
      completedFiles: sub !== null && good ? folder.completedFiles + 1 : folder.completedFiles,
      failedFiles: sub !== null && good ? folder.failedFiles : folder.failedFiles + 1,
      currentSubTransferId: null,
      transferredBytes: accum
    });
    if (folder.state === 'cancelled') return;
    if (!good) {
      this.#update(folderId, { state: 'failed', error: error ?? 'sub-transfer failed', pendingFiles: [] });
      return;
    }
    void this.#pump(folderId);
  }

  async #shell(): Promise<Shell> {
    const bridge = await this.#deps.bridge();
    if (bridge === null) throw new Error(NEEDS_APPLICATION);
    return shellOver(bridge);
  }

  #update(id: number, changes: Partial<FolderTransfer>): void {
    this.#list = this.#list.map((f) => (f.id === id ? { ...f, ...changes } : f));
  }
}

const seconds = (ms: number | null | undefined) => (typeof ms === 'number' ? Math.floor(ms / 1000) : -1);

/** Every entry below `root`, depth first with names in locale order; links are recorded, not followed. */
export async function walkLocalTree(sh: Shell, root: string, progress: (count: number) => void): Promise<RecursiveDirEntry[]> {
  let rootTime = -1;
  try {
    rootTime = seconds((await sh.fs.stat(root)).mtime);
  } catch {
    // Unknown time.
  }
  const records: RecursiveDirEntry[] = [{ rel_path: '', kind: 'Directory', size: 0, modified_unix_seconds: rootTime, is_hidden: false, is_readonly: false }];
  const stack: Array<{ path: string; rel: string }> = [{ path: root, rel: '' }];
  while (stack.length > 0) {
    const dir = stack.pop()!;
    let entries;
    try {
      entries = await sh.fs.readDir(dir.path);
    } catch {
      continue;
    }
    entries.sort((a, b) => a.name.localeCompare(b.name));
    for (const entry of entries) {
      const full = joinPath(dir.path, entry.name);
      const rel = dir.rel === '' ? entry.name : `${dir.rel}/${entry.name}`;
      let info;
      try {
        info = await sh.fs.lstat(full);
      } catch {
        continue;
      }
      const kind = info.isSymlink ? 'Symlink' : info.isDirectory ? 'Directory' : info.isFile ? 'File' : 'Other';
      records.push({ rel_path: rel, kind, size: kind === 'File' ? info.size : 0, modified_unix_seconds: seconds(info.mtime), is_hidden: entry.name.startsWith('.'), is_readonly: false });
      if (records.length % 32 === 0) progress(records.length);
      if (kind === 'Directory') stack.push({ path: full, rel });
    }
  }
  progress(records.length);
  return records;
}

export const createFolderTransferStore = (deps: FolderTransferDeps) => new FolderTransferStore(deps);
export const folderTransfer = createFolderTransferStore({ bridge: ipcBridge, fileOps: fileOpClient, transfers: transferStore, now: () => Date.now() });
