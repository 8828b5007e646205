// transfers.json: the unfinished transfers, kept across a restart. Written to a
// temporary file and renamed over the old one, so a crash mid-write never
// leaves a torn manifest behind.
import type { Shell } from '$lib/ipc/shell';
import type { TransferRecord } from './transfer-record';

export const MANIFEST_NAME = 'transfers.json';

const DIRECTIONS = new Set(['upload', 'download', 'crossHost', 'copy']);

export function manifestText(list: readonly TransferRecord[]): string {
  const entries = list
    .filter((t) => t.state === 'starting' || t.state === 'running' || t.state === 'paused')
    .map((t) => ({ ...t, state: 'paused', pressureLevel: 0 }));
  return JSON.stringify({ version: 1, entries });
}

/**
 * The entries of a manifest; entries without the fields a transfer needs are
 * left out, and so is one whose folder is not a text (older manifests have no
 * folder at all, and their entries load as before).
 */
export function parseManifest(text: string): TransferRecord[] {
  const parsed = JSON.parse(text) as { entries?: unknown };
  const entries = Array.isArray(parsed?.entries) ? (parsed.entries as unknown[]) : [];
  return entries.filter((e): e is TransferRecord => {
    const r = e as Partial<TransferRecord> | null;
    return (
      typeof r === 'object' && r !== null && Number.isSafeInteger(r.id) && typeof r.sessionId === 'string' && DIRECTIONS.has(r.direction as string) &&
      typeof r.srcPath === 'string' && typeof r.destPath === 'string' && typeof r.name === 'string' &&
      typeof r.totalBytes === 'number' && typeof r.transferredBytes === 'number' &&
      (r.within === undefined || typeof r.within === 'string') && (r.partialPath === undefined || typeof r.partialPath === 'string')
    );
  });
}

export async function manifestPath(sh: Shell): Promise<string> {
  const dir = await sh.path.appDataDir();
  try {
    if (!(await sh.fs.exists(dir))) await sh.fs.mkdir(dir, { recursive: true });
  } catch {
    // Writing will tell.
  }
  return dir.endsWith('/') || dir.endsWith('\\') ? dir + MANIFEST_NAME : `${dir}/${MANIFEST_NAME}`;
}

export async function writeManifest(sh: Shell, path: string, text: string): Promise<void> {
  const temp = `${path}.tmp`;
  await sh.fs.writeTextFile(temp, text);
  await sh.fs.rename(temp, path);
}
