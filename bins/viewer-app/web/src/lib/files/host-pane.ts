// How a pane reaches a session's host: through the file-operation client, with
// host failures shown as their code and message.
import type { DirEntry } from '$lib/ipc/contract.gen';
import { FileOpError } from './file-op-error';

export const HOST_DRIVE = 'C:\\';

export interface HostFileOps {
  listDir(sessionId: string, path: string, showHidden?: boolean): Promise<DirEntry[]>;
  getHomeDir(sessionId: string): Promise<string>;
}

export const hostMessage = (err: unknown): string =>
  err instanceof FileOpError ? `${err.code}: ${err.message}` : err instanceof Error ? err.message : String(err);

export async function asHostError<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (err) {
    throw new Error(hostMessage(err));
  }
}

/** A host that lists its first drive starts there; any other starts at its home folder. */
export async function hostFirstFolder(ops: HostFileOps, sessionId: string): Promise<string> {
  const driveListable = await ops.listDir(sessionId, HOST_DRIVE, false).then(
    () => true,
    () => false
  );
  return driveListable ? HOST_DRIVE : asHostError(() => ops.getHomeDir(sessionId));
}
