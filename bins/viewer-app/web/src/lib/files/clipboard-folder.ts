// Where host clipboard files are put before they reach the local clipboard: a
// folder only this user can enter, under the session's runtime folder when
// there is one (it is private and emptied at log-out), else the cache folder.
// Nothing here follows a link: a folder that is a link, or another user's, is
// refused, not used.
import type { Shell } from '$lib/ipc/shell';

export const CLIPBOARD_DIR = 'quorvantelis-clipboard';
export const PRIVATE_FILE_MODE = 0o600;

async function baseFolder(sh: Shell): Promise<string> {
  try {
    return await sh.path.folder('runtime');
  } catch {
    const cache = await sh.path.folder('cache');
    if (!(await sh.fs.exists(cache))) await sh.fs.mkdir(cache, { recursive: true });
    return cache;
  }
}

/**
 * The folder that holds the batches: made 0700 when missing; an existing one is
 * taken only when it is this user's own real folder (the core refuses a link or
 * another user's folder, and closes it to others).
 */
export async function clipboardRoot(sh: Shell): Promise<string> {
  const root = await sh.path.join(await baseFolder(sh), CLIPBOARD_DIR);
  await sh.fs.mkdir(root, { recursive: true, private: true });
  return root;
}

/** A new batch folder with a random name, made exclusively and private. */
export async function makeBatchFolder(sh: Shell, now: number): Promise<string> {
  const root = await clipboardRoot(sh);
  const made = await sh.fs.mkdir(await sh.path.join(root, `${now}-XXXXXX`), { private: true });
  if (made === null) throw new Error('the core did not say which folder it made');
  return made;
}

/** Removes batch folders older than `maxAgeMs`; links and files in the root are left alone. */
export async function reapBatches(sh: Shell, now: number, maxAgeMs: number): Promise<number> {
  const root = await clipboardRoot(sh);
  let reaped = 0;
  for (const entry of await sh.fs.readDir(root)) {
    try {
      const path = await sh.path.join(root, entry.name);
      const info = await sh.fs.lstat(path);
      if (info.isSymlink || !info.isDirectory) continue;
      if (now - (info.mtime ?? 0) > maxAgeMs) {
        await sh.fs.remove(path, { recursive: true });
        reaped++;
      }
    } catch {
      // One entry that resists does not stop the rest.
    }
  }
  return reaped;
}
