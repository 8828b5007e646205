// What the transfer lists show of a transfer, independent of how it is carried out.

export type TransferListState = 'starting' | 'running' | 'paused' | 'completed' | 'failed' | 'cancelled';
export type TransferListDirection = 'upload' | 'download' | 'crossHost' | 'copy';

export interface TransferRow {
  id: number;
  sessionId: string;
  targetDeviceId?: string;
  direction: TransferListDirection;
  srcPath: string;
  destPath: string;
  name: string;
  totalBytes: number;
  transferredBytes: number;
  state: TransferListState;
  startedAt: number;
  error?: string;
}

/** The transfer store as the lists drive it. */
export interface TransferControls {
  readonly list: readonly TransferRow[];
  pause(id: number): void;
  resume(id: number): Promise<void>;
  cancel(id: number): Promise<void>;
  clearCompleted(sessionId?: string): void;
}

export interface LabelledSession {
  id: string;
  targetDeviceId: string | null;
  targetLabel: string;
  runningInBackground?: boolean;
}

export const isActive = (state: TransferListState): boolean => state === 'running' || state === 'starting' || state === 'paused';

export function newestFirst<T extends { startedAt: number; id: number }>(rows: readonly T[]): T[] {
  return [...rows].sort((a, b) => b.startedAt - a.startedAt || b.id - a.id);
}

export function splitTransfers<T extends TransferRow>(rows: readonly T[]): { active: T[]; recent: T[] } {
  const sorted = newestFirst(rows);
  return { active: sorted.filter((r) => isActive(r.state)), recent: sorted.filter((r) => !isActive(r.state)) };
}

export interface SessionLabelTexts {
  background: string;
  closed: string;
  unknown: string;
}

/** The session a transfer belongs to; a closed session is found again through its device. */
export function transferSessionLabel(row: Pick<TransferRow, 'sessionId' | 'targetDeviceId'>, sessions: readonly LabelledSession[], texts: SessionLabelTexts): string {
  const labelOf = (s: LabelledSession): string => (s.runningInBackground ? `${s.targetLabel} ${texts.background}` : s.targetLabel);
  const own = sessions.find((s) => s.id === row.sessionId);
  if (own !== undefined && own.targetLabel !== '') return labelOf(own);
  if (row.targetDeviceId !== undefined && row.targetDeviceId !== '') {
    const byDevice = sessions.find((s) => s.targetDeviceId === row.targetDeviceId);
    if (byDevice !== undefined && byDevice.targetLabel !== '') return labelOf(byDevice);
    return `${texts.closed} ${row.targetDeviceId.slice(0, 8)}…`;
  }
  return texts.unknown;
}
