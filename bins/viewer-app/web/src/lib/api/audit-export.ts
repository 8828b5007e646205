// The audit log's CSV export. The conductor wants the user's token for it, so
// the page fetches the file itself and saves it where the user chooses; the
// bare export path would open neither the conductor nor carry the token.
import { shell as realShell, type Shell } from '$lib/ipc/shell';
import type { AuditFilters } from './records';
import { rurevaravApi } from './rurevarav-api';
import type { RequestOptions } from './rurevarav-request';

export interface AuditExportDeps {
  shell: () => Promise<Pick<Shell, 'dialog' | 'fs'> | null>;
  /** Outside the application window: the browser's own download. */
  download: (filename: string, blob: Blob) => void;
}

function browserDownload(filename: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Fetches the export and saves it; false when the user cancelled the save dialog. Errors reach the caller. */
export async function exportAuditLog(
  options: RequestOptions,
  filters: AuditFilters,
  deps: AuditExportDeps = { shell: () => realShell(), download: browserDownload }
): Promise<boolean> {
  const file = await rurevaravApi.audit.exportCsv(options, filters);
  const shell = await deps.shell();
  if (shell === null) {
    deps.download(file.filename, file.blob);
    return true;
  }
  const path = await shell.dialog.save({ defaultPath: file.filename, filters: [{ name: 'CSV', extensions: ['csv'] }] });
  if (path === null) return false;
  await shell.fs.writeFile(path, new Uint8Array(await file.blob.arrayBuffer()));
  return true;
}
