// What the layouts and the application frame need of the session and
// transfer stores. The stores link themselves here when they start; until
// then the frame shows no counts, no connection dialog and no overlay.
import type { SessionEventSink } from '$lib/ipc/session-events';

export interface ConnectError {
  label: string | null;
  message: string;
}

export interface ConnectingAttempt {
  id: string;
  label: string;
}

export interface SessionLink {
  readonly connectError: ConnectError | null;
  dismissConnectError(): void;
  readonly connecting: ConnectingAttempt | null;
  cancelConnecting(): void;
  readonly tabs: readonly { everConnected?: boolean }[];
  /** Where the gated layout delivers the core's session events. */
  readonly sink: SessionEventSink;
}

export interface TransferLink {
  readonly list: readonly { state: string }[];
}

class FrameLinks {
  session = $state<SessionLink | null>(null);
  transfer = $state<TransferLink | null>(null);
}

export const frameLinks = new FrameLinks();

export function linkSessionStore(store: SessionLink | null): void {
  frameLinks.session = store;
}

export function linkTransferStore(store: TransferLink | null): void {
  frameLinks.transfer = store;
}
