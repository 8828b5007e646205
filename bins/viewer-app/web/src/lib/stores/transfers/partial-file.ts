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

/** The longest name of one folder entry, in UTF-8 bytes, on the local file systems. */
export const NAME_MAX_BYTES = 255;

const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

/** The longest start of `name` that takes at most `bytes` bytes in UTF-8, never cutting a character. */
function fitted(name: string, bytes: number): string {
  let kept = '';
  let used = 0;
  for (const ch of name) {
    used += utf8Length(ch);
    if (used > bytes) break;
    kept += ch;
  }
  return kept;
}

/**
 * The partial's path: beside the destination, named after it and the transfer.
 * A destination name so long that the suffix would not fit is shortened, so
 * any name the file system holds can be downloaded; the transfer id keeps
 * partials apart.
 */
export function partialName(destPath: string, transferId: number, attempt = 0): string {
  const suffix = attempt === 0 ? `.${transferId}.partial` : `.${transferId}-${attempt}.partial`;
  const cut = destPath.lastIndexOf('/') + 1;
  return destPath.slice(0, cut) + fitted(destPath.slice(cut), NAME_MAX_BYTES - utf8Length(suffix)) + suffix;
}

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

/** Removes a partial file; the last name is never followed, and with `within` no link on the way either. */
export async function removeQuietly(sh: Shell, path: string, within?: string): Promise<void> {
  try {
    await sh.fs.remove(path, within === undefined ? {} : { within });
  } catch {
    // Never created, or gone already.
  }
}
