// Saving a session screenshot: through the shell's save dialog, or as a
// browser download when there is no shell or it fails.
import { t } from '$lib/i18n';
import { shell as shellSource, type Shell } from '$lib/ipc/shell';

const FILE_NAME_LIMIT = 40;

/** kestrova-<label with unsafe runs as "_">-<UTC time>.png */
export function screenshotFileName(label: string, at: Date): string {
  const name = label.replace(/[^A-Za-z0-9_.-]+/g, '_').slice(0, FILE_NAME_LIMIT) || 'session';
  const time = at.toISOString().slice(0, 19).replaceAll(':', '-');
  return `kestrova-${name}-${time}.png`;
}

export interface ScreenshotDeps {
  shell: () => Promise<Shell | null>;
  download: (image: Blob, fileName: string) => void;
  title: () => string;
}

export function browserDownload(image: Blob, fileName: string): void {
  const url = URL.createObjectURL(image);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

const defaultDeps: ScreenshotDeps = {
  shell: () => shellSource(),
  download: browserDownload,
  title: () => t('sessions.screenshot_save_title')
};

/**
 * The dialog starts in the user's pictures folder, or the home folder where there is none;
 * a bare name would start it wherever the program was started from.
 */
async function startingPath(shell: Shell, fileName: string): Promise<string> {
  for (const folder of ['picture', 'home'] as const) {
    try {
      return await shell.path.join(await shell.path.folder(folder), fileName);
    } catch {
      // The next folder, or the bare name.
    }
  }
  return fileName;
}

export async function saveScreenshot(image: Blob, fileName: string, deps: ScreenshotDeps = defaultDeps): Promise<void> {
  try {
    const shell = await deps.shell();
    if (shell === null) throw new Error('no application window');
    const defaultPath = await startingPath(shell, fileName);
    const path = await shell.dialog.save({ defaultPath, title: deps.title(), filters: [{ name: 'PNG', extensions: ['png'] }] });
    if (path === null) return;
    await shell.fs.writeFile(path, new Uint8Array(await image.arrayBuffer()));
  } catch (err) {
    console.warn('screenshot save failed, downloading instead', err);
    deps.download(image, fileName);
  }
}
