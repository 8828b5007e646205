// Turns a pane's selection into transfers towards the other pane. Each item goes
// on its own: one failure is reported and the rest still go.
import type { DirEntry, FileInfo } from '$lib/ipc/contract.gen';
import type { Translate } from '$lib/devices/updater-badge';
import { unsafeHostName } from './host-names';
import { joinPath } from './paths';
import type { PaneSource } from './pane-state';

export interface SendServices {
  serverCopy(sessionId: string, destDir: string, items: { name: string; size: number; srcPath: string; destPath: string }[]): Promise<void>;
  startUpload(sessionId: string, srcPath: string, destPath: string, name: string, totalSize: number, mtimeUnixSeconds: number): Promise<number>;
  startDownload(sessionId: string, srcPath: string, destPath: string, options?: { within?: string }): Promise<number>;
  startCrossHost(srcSessionId: string, srcPath: string, destSessionId: string, destPath: string): Promise<number>;
  startFolderUpload(sessionId: string, localDir: string, hostParent: string): Promise<number>;
  startFolderDownload(sessionId: string, hostDir: string, localParent: string): Promise<number>;
  localStat(path: string): Promise<FileInfo>;
  localCopy(from: string, to: string): Promise<void>;
  alert(message: string): void;
  /** The alerts' texts, in the page's language when they are raised. */
  t: Translate;
  now(): number;
}

export interface PaneSide {
  source: PaneSource;
  path: string;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Answers whether the destination pane should reload now (a finished copy there). */
export async function sendSelection(services: SendServices, from: PaneSide, to: PaneSide, items: readonly DirEntry[]): Promise<boolean> {
  const a = from.source;
  const b = to.source;
  if (a.kind === 'session' && b.kind === 'session' && a.sessionId === b.sessionId) {
    const copies = items.map((e) => ({ name: e.name, size: e.size ?? 0, srcPath: joinPath(from.path, e.name), destPath: joinPath(to.path, e.name) }));
    try {
      await services.serverCopy(a.sessionId, to.path, copies);
      return true;
    } catch (err) {
      services.alert(services.t('ui.copy_failed', { values: { message: messageOf(err) } }));
      return false;
    }
  }

  let copiedLocally = false;
  for (const item of items) {
    const src = joinPath(from.path, item.name);
    const dest = joinPath(to.path, item.name);
    const folder = item.kind === 'Directory';
    try {
      if (a.kind === 'local' && b.kind === 'session') {
        if (folder) await services.startFolderUpload(b.sessionId, src, to.path);
        else {
          const info = await services.localStat(src).catch(() => null);
          const mtime = info?.mtime == null ? services.now() : info.mtime;
          await services.startUpload(b.sessionId, src, dest, item.name, info?.size ?? 0, Math.floor(mtime / 1000));
        }
      } else if (a.kind === 'session' && b.kind === 'local') {
        // The host names the file; only one plain component may become part of a local path.
        const problem = unsafeHostName(item.name);
        if (problem !== null) throw new Error(problem);
        if (folder) await services.startFolderDownload(a.sessionId, src, to.path);
        else await services.startDownload(a.sessionId, src, dest, { within: to.path });
      } else if (a.kind === 'session' && b.kind === 'session') {
        if (folder) throw new Error(services.t('ui.cross_host_folder_copy'));
        await services.startCrossHost(a.sessionId, src, b.sessionId, dest);
      } else {
        if (folder) throw new Error(services.t('ui.local_folder_copy'));
        await services.localCopy(src, dest);
        copiedLocally = true;
      }
    } catch (err) {
      services.alert(services.t('ui.send_failed', { values: { name: item.name, message: messageOf(err) } }));
    }
  }
  return copiedLocally;
}
