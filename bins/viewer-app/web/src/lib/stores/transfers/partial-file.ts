// The file a download writes until it is complete: named after its
// destination and its transfer, and always created new, so that it never
// truncates a file someone else owns and two downloads to one destination
// never share one.
import type { Shell, ShellFile } from '$lib/ipc/shell';

const TRIES = 8;

export interface PartialFile {
  path: string;
  file: ShellFile;
}

export const partialName = (destPath: string, transferId: number, attempt = 0): string =>
  attempt === 0 ? `${destPath}.${transferId}.partial` : `${destPath}.${transferId}-${attempt}.partial`;

/** Creates a fresh partial file; a name already taken is passed over, never opened. */
export async function createPartial(sh: Shell, destPath: string, transferId: number, mode?: number, within?: string): Promise<PartialFile> {
  let lastError: unknown = null;
  for (let attempt = 0; attempt < TRIES; attempt++) {
    const path = partialName(destPath, transferId, attempt);
    try {
      const file = await sh.fs.open(path, { write: true, createNew: true, noFollow: true, ...(mode === undefined ? {} : { mode }) }, within);
      return { path, file };
    } catch (err) {
      lastError = err;
      // Only a name in use is worth another try; anything else (no folder, no room) is final.
      if (!(await sh.fs.exists(path).catch(() => false))) throw err;
    }
  }
  throw lastError instanceof Error ? lastError : new Error(String(lastError));
}

export async function removeQuietly(sh: Shell, path: string): Promise<void> {
  try {
    await sh.fs.remove(path);
  } catch {
    // Never created, or gone already.
  }
}
