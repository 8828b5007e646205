import type { DirEntry } from '$lib/ipc/contract.gen';
import type { SortColumn, SortDirection } from './pane-entries';

export type PaneSource = { kind: 'local' } | { kind: 'session'; sessionId: string };

export interface PaneState {
  path: string;
  entries: DirEntry[];
  loading: boolean;
  error: string | null;
  selected: Set<string>;
  history: string[];
  historyIndex: number;
  showHidden: boolean;
  initialised: boolean;
  sortColumn: SortColumn;
  sortDirection: SortDirection;
}

export const freshPaneState = (): PaneState => ({
  path: '',
  entries: [],
  loading: false,
  error: null,
  selected: new Set(),
  history: [],
  historyIndex: -1,
  showHidden: false,
  initialised: false,
  sortColumn: 'name',
  sortDirection: 'asc'
});

/** "--" when unknown; the time of day only matters for this year's files. */
export function formatModified(seconds: number, now: Date = new Date()): string {
  if (seconds < 0) return '--';
  const date = new Date(seconds * 1000);
  if (date.getFullYear() === now.getFullYear()) {
    return date.toLocaleString(undefined, { month: 'short', day: '2-digit', hour: '2-digit', minute: '2-digit' });
  }
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: '2-digit' });
}
