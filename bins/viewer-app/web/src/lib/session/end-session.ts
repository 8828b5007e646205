// Ending a session asks first while one of its transfers is still active.
import type { TransferRecord } from '$lib/files/transfer-record';

export type SessionTransfer = Pick<TransferRecord, 'id' | 'sessionId' | 'state' | 'name' | 'totalBytes' | 'transferredBytes'>;

/** What the end-session dialog needs of the transfer store. */
export interface TransferSource {
  readonly list: readonly SessionTransfer[];
  cancel(id: number): Promise<void>;
}

export const isActiveTransfer = (t: Pick<SessionTransfer, 'state'>) => t.state === 'running' || t.state === 'starting' || t.state === 'paused';

export const hasActiveTransfers = (list: readonly SessionTransfer[], sessionId: string) =>
  list.some((t) => t.sessionId === sessionId && isActiveTransfer(t));
