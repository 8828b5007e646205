// Listing rules shared by both panes: local entries in the host's shape, the
// folders-first sort and which selected entries may be sent or deleted.
import type { DirEntry, DirEntryKind, FileInfo } from '$lib/ipc/contract.gen';

export type SortColumn = 'name' | 'size' | 'modified';
export type SortDirection = 'asc' | 'desc';

export function localEntryKind(info: Pick<FileInfo, 'isDirectory' | 'isSymlink' | 'isFile'>): DirEntryKind {
  if (info.isDirectory) return 'Directory';
  if (info.isSymlink) return 'Symlink';
  if (info.isFile) return 'File';
  return 'Other';
}

/** `info` null when the entry's status could not be read. */
export function localEntry(name: string, kind: DirEntryKind, info: FileInfo | null): DirEntry {
  return {
    name,
    kind,
    size: info?.size ?? 0,
    modified_unix_seconds: info?.mtime == null ? -1 : Math.floor(info.mtime / 1000),
    is_hidden: name.startsWith('.'),
    is_readonly: false
  };
}

const byName = (a: DirEntry, b: DirEntry): number => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' });

function compareWithin(a: DirEntry, b: DirEntry, column: SortColumn, direction: SortDirection): number {
  const sign = direction === 'asc' ? 1 : -1;
  if (column === 'name') return sign * byName(a, b);
  if (column === 'size') return sign * ((a.size ?? 0) - (b.size ?? 0) || byName(a, b));
  // Unknown times stay last whichever way the column is sorted.
  const aUnknown = a.modified_unix_seconds < 0;
  const bUnknown = b.modified_unix_seconds < 0;
  if (aUnknown !== bUnknown) return aUnknown ? 1 : -1;
  return sign * (a.modified_unix_seconds - b.modified_unix_seconds || byName(a, b));
}

export function sortEntries(entries: readonly DirEntry[], column: SortColumn, direction: SortDirection): DirEntry[] {
  return [...entries].sort((a, b) => {
    const aDir = a.kind === 'Directory';
    const bDir = b.kind === 'Directory';
    if (aDir !== bDir) return aDir ? -1 : 1;
    return compareWithin(a, b, column, direction);
  });
}

/** Selected names still listed that are files or folders; links and others are never sent or deleted. */
export function actionableSelection(entries: readonly DirEntry[], selected: ReadonlySet<string>): DirEntry[] {
  return entries.filter((e) => selected.has(e.name) && (e.kind === 'File' || e.kind === 'Directory'));
}
