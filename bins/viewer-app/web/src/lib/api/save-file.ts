// Saves a file the page fetched from the conductor. In the application window
// the user picks the place in the save dialog and the shell writes it; the
// window does not do link downloads, so a failure there is the caller's error
// and never a silent fallback. Only a page outside the window downloads.
import { shell as realShell, type DialogFilter, type Shell } from '$lib/ipc/shell';
import type { DownloadedFile } from './rurevarav-request';

export interface SaveFileDeps {
  shell: () => Promise<Pick<Shell, 'dialog' | 'fs'> | null>;
  /** Outside the application window: the browser's own download. */
  download: (filename: string, blob: Blob) => void;
}

export interface SaveDialogOptions {
  title?: string;
  filter: DialogFilter;
}

/** What became of the file: written where the user chose, left unsaved on cancel, or handed to the browser. */
export type SaveOutcome = 'saved' | 'cancelled' | 'downloaded';

export function browserDownload(filename: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export const defaultSaveDeps: SaveFileDeps = { shell: () => realShell(), download: browserDownload };

/** Rejects when the dialog or the write fails. */
export async function saveDownloadedFile(
  file: DownloadedFile,
  options: SaveDialogOptions,
  deps: SaveFileDeps = defaultSaveDeps
): Promise<SaveOutcome> {
  const shell = await deps.shell();
  if (shell === null) {
    deps.download(file.filename, file.blob);
    return 'downloaded';
  }
  const path = await shell.dialog.save({
    ...(options.title === undefined ? {} : { title: options.title }),
    defaultPath: file.filename,
    filters: [options.filter]
  });
  if (path === null) return 'cancelled';
  await shell.fs.writeFile(path, new Uint8Array(await file.blob.arrayBuffer()));
  return 'saved';
}
