// Files copied on either side's clipboard reach the other: a host announcement
// is downloaded into a fresh batch folder and put on the local clipboard; a
// change of the local clipboard's files is uploaded into a host paste folder
// and handed to the host's clipboard. Every step leaves a "[clipboardFiles] "
// line in the console and in the core's log.
import { ipcBridge, type BridgeSource } from '$lib/ipc/bridge';
import { errorText } from '$lib/ipc/ipc-error';
import { shellOver } from '$lib/ipc/shell';
import type { ClipboardFileEntry } from '$lib/ipc/contract.gen';
import { fileOpClient, type FileOpClient } from './file-op-client';
import { unsafeHostName } from './host-names';
import { makeBatchFolder, PRIVATE_FILE_MODE, reapBatches } from './clipboard-folder';

export { CLIPBOARD_DIR } from './clipboard-folder';
import type { TransferRecord } from './transfer-record';
import { sessionStore, type SessionTab } from '$lib/stores/session.svelte';
import { transferStore } from '$lib/stores/transfers.svelte';

export const CLIPBOARD_BATCH_CAP = 536_870_912;
export const CLIPBOARD_POLL_MS = 750;
const BATCH_WAIT_MS = 120_000;
const BATCH_CHECK_MS = 250;
const STALE_BATCH_MS = 3_600_000;
const PREFIX = '[clipboardFiles] ';

type SessionView = Pick<SessionTab, 'id' | 'status' | 'allowClipboard' | 'allowFileTransfer'>;

export interface ClipboardTransfers {
  readonly list: readonly TransferRecord[];
  startDownload(sessionId: string, srcPath: string, destPath: string, options?: { mode?: number; within?: string }): Promise<number>;
  cancel(id: number): Promise<void>;
  startUpload(sessionId: string, srcPath: string, destPath: string, name: string, totalSize: number, mtimeUnixSeconds: number): Promise<number>;
}

export interface ClipboardFilesDeps {
  bridge: BridgeSource;
  fileOps: FileOpClient;
  transfers: ClipboardTransfers;
  sessions: { readonly list: readonly SessionView[]; readonly activeId: string | null };
  now: () => number;
  /** Largest batch in bytes; CLIPBOARD_BATCH_CAP unless a test needs a small one. */
  batchCap?: number;
}

const short = (id: string) => id.slice(0, 8);
const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((p, i) => p === b[i]);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ClipboardFiles {
  #echo: string[] = [];
  #hostBusy = false;
  #pushBusy = false;
  #lastSeen: string[] = [];
  #poll: ReturnType<typeof setInterval> | null = null;
  readonly #deps: ClipboardFilesDeps;
  readonly #cap: number;

  constructor(deps: ClipboardFilesDeps) {
    this.#deps = deps;
    this.#cap = deps.batchCap ?? CLIPBOARD_BATCH_CAP;
  }

  clipboardFilesEcho(): readonly string[] {
    return this.#echo;
  }

  async handleHostClipboardFiles(sessionId: string, files: ClipboardFileEntry[]): Promise<void> {
    this.#log(`handleHostClipboardFiles: ${files.length} file(s) from session ${short(sessionId)}`);
    if (files.length === 0) return;
    if (this.#hostBusy) {
      this.#log('handleHostClipboardFiles: busy with prior batch; ignoring');
      return;
    }
    const forbidden = this.#forbidden(sessionId);
    if (forbidden !== null) {
      this.#log(`handleHostClipboardFiles: session ${short(sessionId)} ${forbidden}; skipping`);
      return;
    }
    const total = files.reduce((sum, f) => sum + (f.size ?? 0), 0);
    if (total > this.#cap) {
      this.#log(`handleHostClipboardFiles: batch ${total} > cap ${this.#cap}; skipping`);
      return;
    }
    // Taken before the first await, so that an announcement right behind this one finds it.
    this.#hostBusy = true;
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      const dir = await this.#makeBatchTempDir();
      if (dir === null) {
        this.#log('handleHostClipboardFiles: makeBatchTempDir returned null; abort');
        return;
      }
      this.#log(`handleHostClipboardFiles: local temp dir = ${dir}`);
      const sh = shellOver(bridge);
      const ids: number[] = [];
      const paths: string[] = [];
      for (const file of files) {
        let local: string;
        try {
          // The host names the file; a name that is not one plain component would land outside the batch folder.
          const problem = unsafeHostName(file.name);
          if (problem !== null) throw new Error(problem);
          local = await sh.path.join(dir, file.name);
        } catch (err) {
          this.#log(`handleHostClipboardFiles: path.join failed for ${file.name}: ${errorText(err)}`);
          continue;
        }
        this.#log(`handleHostClipboardFiles: startDownload ${file.path} -> ${local}`);
        try {
          const id = await this.#deps.transfers.startDownload(sessionId, file.path, local, { mode: PRIVATE_FILE_MODE, within: dir });
          ids.push(id);
          paths.push(local);
          this.#log(`handleHostClipboardFiles: startDownload OK, transfer_id=${id}`);
        } catch (err) {
          this.#log(`handleHostClipboardFiles: startDownload FAILED for ${file.name}: ${errorText(err)}`);
        }
      }
      if (ids.length === 0) {
        this.#log('handleHostClipboardFiles: no downloads started; abort');
        return;
      }
      this.#log(`handleHostClipboardFiles: waiting for ${ids.length} download(s) to complete`);
      if (!(await this.waitForTransfers(ids, BATCH_WAIT_MS, this.#cap))) {
        this.#log('handleHostClipboardFiles: waitForTransfers returned false; abort');
        await this.#cancelUnfinished(ids);
        return;
      }
      this.#log('handleHostClipboardFiles: all downloads complete; invoking set_clipboard_files');
      // Before the write, so that the poll does not send these straight back.
      this.#echo = paths;
      try {
        await bridge.invoke('set_clipboard_files', { paths });
        this.#log(`handleHostClipboardFiles: set_clipboard_files OK (n=${paths.length})`);
      } catch (err) {
        this.#log(`handleHostClipboardFiles: set_clipboard_files FAILED: ${errorText(err)}`);
      }
    } finally {
      this.#hostBusy = false;
    }
  }

  initLocalClipboardMonitor(): void {
    if (this.#poll !== null) return;
    this.#log('initLocalClipboardMonitor: starting poll loop');
    void this.#seed();
    void this.#reapStaleBatches();
    this.#poll = setInterval(() => void this.clipboardTick(), CLIPBOARD_POLL_MS);
  }

  /** Ends the poll; for tests, the page's monitor runs for the page's life. */
  stopForTesting(): void {
    if (this.#poll !== null) clearInterval(this.#poll);
    this.#poll = null;
  }

  async clipboardTick(): Promise<void> {
    if (this.#pushBusy || this.#hostBusy) return;
    const bridge = await this.#deps.bridge();
    if (bridge === null) return;
    let now: unknown;
    try {
      now = await bridge.invoke('read_local_clipboard_files');
    } catch (err) {
      console.warn(`${PREFIX}read_local_clipboard_files failed`, err);
      return;
    }
    if (!Array.isArray(now) || now.length === 0) {
      this.#lastSeen = [];
      return;
    }
    const list = now as string[];
    if (sameList(list, this.#lastSeen)) return;
    this.#log(`tick: change detected, ${list.length} path(s)`);
    this.#lastSeen = [...list];
    if (sameList(list, this.#echo)) {
      this.#log('tick: echo-guard match, skip');
      return;
    }
    const target = this.#pickTargetSession();
    if (target === null) {
      const { activeId, list: sessions } = this.#deps.sessions;
      this.#log(`tick: no connected session (activeId=${activeId ?? 'null'}, sessions=${sessions.map((s) => `${short(s.id)}:${s.status}`).join(',')}); not pushing paste`);
      return;
    }
    this.#log(`tick: target session=${short(target.id)} status=${target.status}; starting paste`);
    await this.#pushLocalClipboardFiles(target.id, list);
  }

  /** True once all completed; false on a failure, the time-out, or more than `capBytes` received. */
  async waitForTransfers(ids: number[], timeoutMs: number, capBytes = Infinity): Promise<boolean> {
    const started = this.#deps.now();
    for (;;) {
      const records = ids.map((id) => this.#deps.transfers.list.find((t) => t.id === id));
      if (records.some((r) => r?.state === 'failed' || r?.state === 'cancelled')) return false;
      // The host's declared sizes were checked before; what counts is what actually arrives.
      const received = records.reduce((sum, r) => sum + (r?.transferredBytes ?? 0), 0);
      if (received > capBytes) {
        this.#log(`handleHostClipboardFiles: received ${received} > cap ${capBytes}; cancelling the batch`);
        for (const id of ids) await this.#deps.transfers.cancel(id);
        return false;
      }
      if (records.every((r) => r?.state === 'completed')) return true;
      if (this.#deps.now() - started > timeoutMs) return false;
      await sleep(BATCH_CHECK_MS);
    }
  }

  async #pushLocalClipboardFiles(sessionId: string, paths: string[]): Promise<void> {
    this.#pushBusy = true;
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      const forbidden = this.#forbidden(sessionId);
      if (forbidden !== null) {
        this.#log(`push: session ${short(sessionId)} ${forbidden}; not pushing paste`);
        return;
      }
      const sh = shellOver(bridge);
      const found: Array<{ src: string; name: string; size: number; mtime: number }> = [];
      for (const path of paths) {
        try {
          const info = await sh.fs.stat(path);
          if (!info.isFile) continue;
          const last = path.split(/[\\/]/).pop() ?? '';
          found.push({ src: path, name: last === '' ? path : last, size: info.size ?? 0, mtime: info.mtime === null ? Math.floor(this.#deps.now() / 1000) : Math.floor(info.mtime / 1000) });
        } catch {
          console.warn(`${PREFIX}stat failed for ${path}`);
        }
      }
      if (found.length === 0) {
        this.#log('push: 0 regular files after stat (dirs/missing skipped); abort');
        return;
      }
      const total = found.reduce((sum, f) => sum + f.size, 0);
      this.#log(`push: ${found.length} regular file(s), total ${total} bytes`);
      if (total > CLIPBOARD_BATCH_CAP) {
        this.#log(`push: batch ${total} > cap ${CLIPBOARD_BATCH_CAP}; skipping eager paste`);
        return;
      }
      this.#log(`push: calling createClipboardPasteDir on session ${short(sessionId)}`);
      let dir: string;
      try {
        dir = await this.#deps.fileOps.createClipboardPasteDir(sessionId);
        this.#log(`push: host paste dir = ${dir}`);
      } catch (err) {
        this.#log(`push: createClipboardPasteDir FAILED: ${errorText(err)}`);
        return;
      }
      const ids: number[] = [];
      const hostPaths: string[] = [];
      for (const file of found) {
        const hostPath = dir.endsWith('\\') || dir.endsWith('/') ? dir + file.name : `${dir}\\${file.name}`;
        this.#log(`push: startUpload ${file.name} -> ${hostPath} (${file.size} bytes)`);
        try {
          const id = await this.#deps.transfers.startUpload(sessionId, file.src, hostPath, file.name, file.size, file.mtime);
          ids.push(id);
          hostPaths.push(hostPath);
          this.#log(`push: startUpload OK, transfer_id=${id}`);
        } catch (err) {
          this.#log(`push: startUpload FAILED for ${file.name}: ${errorText(err)}`);
        }
      }
      if (ids.length === 0) {
        this.#log('push: no uploads started; abort');
        return;
      }
      this.#log(`push: waiting for ${ids.length} upload(s) to complete (120s timeout)`);
      if (!(await this.waitForTransfers(ids, BATCH_WAIT_MS))) {
        this.#log('push: waitForTransfers returned false (timeout/fail); abort');
        await this.#cancelUnfinished(ids);
        return;
      }
      this.#log('push: all uploads complete; dispatching SetClipboardFiles');
      try {
        await bridge.invoke('multi_send_input', { sessionId, event: { kind: 'SetClipboardFiles', paths: hostPaths } });
        this.#log(`push: multi_send_input(SetClipboardFiles n=${hostPaths.length}) sent`);
      } catch (err) {
        this.#log(`push: multi_send_input FAILED: ${errorText(err)}`);
      }
    } finally {
      this.#pushBusy = false;
    }
  }

  /**
   * A batch given up takes its unfinished transfers with it: nothing would use
   * them, and they would come back as paused transfers after a restart.
   */
  async #cancelUnfinished(ids: number[]): Promise<void> {
    for (const id of ids) {
      const state = this.#deps.transfers.list.find((t) => t.id === id)?.state;
      if (state === 'starting' || state === 'running' || state === 'paused') await this.#deps.transfers.cancel(id);
    }
  }

  #pickTargetSession(): SessionView | null {
    const { list, activeId } = this.#deps.sessions;
    const active = list.find((s) => s.id === activeId);
    if (active?.status === 'connected') return active;
    const connected = list.filter((s) => s.status === 'connected');
    return connected.length === 1 ? connected[0] : null;
  }

  /** Why the session's policy keeps its files off the clipboard, or null when it allows them. */
  #forbidden(sessionId: string): string | null {
    const s = this.#deps.sessions.list.find((t) => t.id === sessionId);
    if (s?.allowClipboard === false) return 'policy forbids clipboard';
    if (s?.allowFileTransfer === false) return 'policy forbids file transfer';
    return null;
  }

  async #seed(): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      const now = bridge === null ? [] : await bridge.invoke('read_local_clipboard_files');
      this.#lastSeen = Array.isArray(now) ? [...now] : [];
    } catch (err) {
      console.warn(`${PREFIX}seed read_local_clipboard_files failed`, err);
    }
  }

  async #makeBatchTempDir(): Promise<string | null> {
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return null;
      return await makeBatchFolder(shellOver(bridge), this.#deps.now());
    } catch (err) {
      console.warn(`${PREFIX}temp dir create failed`, err);
      return null;
    }
  }

  async #reapStaleBatches(): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      const reaped = await reapBatches(shellOver(bridge), this.#deps.now(), STALE_BATCH_MS);
      if (reaped > 0) console.info(`${PREFIX}reaped ${reaped} stale download temp dir(s)`);
    } catch (err) {
      console.warn(`${PREFIX}temp cleanup failed`, err);
    }
  }

  #log(text: string): void {
    const line = PREFIX + text;
    console.info(line);
    void this.#deps.bridge().then((bridge) => bridge?.invoke('log_diagnostic', { msg: line }).catch(() => {}), () => {});
  }
}

export const createClipboardFiles = (deps: ClipboardFilesDeps) => new ClipboardFiles(deps);

/** The page's clipboard-file module. */
export const clipboardFiles = createClipboardFiles({ bridge: ipcBridge, fileOps: fileOpClient, transfers: transferStore, sessions: sessionStore, now: () => Date.now() });
