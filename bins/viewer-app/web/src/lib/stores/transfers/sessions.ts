// The sessions as transfers see them. The core reports a session "connected"
// as soon as its connection is resolved, before the host has paired; only a
// paired session can take a transfer's start.
import type { SessionTab } from '../session.svelte';

export type SessionView = Pick<SessionTab, 'id' | 'status' | 'targetDeviceId' | 'runningInBackground' | 'paired'>;

export interface TransferSessions {
  readonly list: readonly SessionView[];
  reconnect(id: string): Promise<void>;
  close(id: string): Promise<void>;
}

/** True when the session's host can take transfer requests. */
export const sessionReady = (s: SessionView | null | undefined): boolean => s?.status === 'connected' && s.paired === true;
