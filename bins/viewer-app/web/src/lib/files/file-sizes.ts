// Two size formats on purpose: the pane shows one decimal from KB up so a listing
// tells neighbouring files apart; the transfer lists round KB to whole numbers.

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatPaneSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

export function formatListSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

/** Whole percent, 0 while the total is unknown, never above 100. */
export function transferPercent(transferred: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((transferred / total) * 100));
}
