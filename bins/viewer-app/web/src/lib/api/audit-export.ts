// The audit log's CSV export. The conductor wants the user's token for it, so
// the page fetches the file itself and saves it where the user chooses; the
// bare export path would open neither the conductor nor carry the token.
import type { AuditFilters } from './records';
import { rurevaravApi } from './rurevarav-api';
import type { RequestOptions } from './rurevarav-request';
import { defaultSaveDeps, saveDownloadedFile, type SaveFileDeps } from './save-file';

export type AuditExportDeps = SaveFileDeps;

/** Fetches the export and saves it; false when the user cancelled the save dialog. Errors reach the caller. */
export async function exportAuditLog(
  options: RequestOptions,
  filters: AuditFilters,
  deps: AuditExportDeps = defaultSaveDeps
): Promise<boolean> {
  const file = await rurevaravApi.audit.exportCsv(options, filters);
  return (await saveDownloadedFile(file, { filter: { name: 'CSV', extensions: ['csv'] } }, deps)) !== 'cancelled';
}
