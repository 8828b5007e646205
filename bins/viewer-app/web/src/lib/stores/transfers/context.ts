// What the transfer store hands to the modules that move the bytes: its
// records, its dependencies and the few shared pieces of working state.
import type { BridgeSource } from '$lib/ipc/bridge';
import type { Shell } from '$lib/ipc/shell';
import type { FileOpClient } from '$lib/files/file-op-client';
import type { TransferRecord } from '$lib/files/transfer-record';
import type { HeldRelease } from './held-release';

export interface TransferContext {
  readonly bridge: BridgeSource;
  readonly fileOps: FileOpClient;
  /** Transfers whose start (or restart) the host accepted in this page life. */
  readonly hostRegistered: Set<number>;
  record(id: number): TransferRecord | null;
  update(id: number, changes: Partial<TransferRecord>): void;
  shell(): Promise<Shell>;
  pressure(sessionId: string): number;
  /** Grants download credit; a failure is only logged. */
  grant(sessionId: string, transferId: number, bytes: number, warning: string): Promise<void>;
  /** Lets go of chunk bytes the core holds that the page will not write or send. */
  readonly release: HeldRelease;
  /** Tells the host to drop a transfer; a failure is only logged. */
  cancelOnHost(sessionId: string, transferId: number): Promise<void>;
}

/** The record's state once an await is over: anything but `expected` means someone else moved it on. */
export const stillIn = (ctx: TransferContext, id: number, expected: TransferRecord['state']): boolean => ctx.record(id)?.state === expected;

/** Cancelled, failed or gone: whatever a start opened must be closed again. */
export const abandoned = (ctx: TransferContext, id: number): boolean => {
  const state = ctx.record(id)?.state;
  return state === undefined || state === 'cancelled' || state === 'failed';
};
