// What the session pages need of file transfers, until the transfer store
// plugs itself in with `provideTransfers`: the list and cancelling one.
export interface SessionTransfer {
  id: string;
  sessionId: string;
  targetDeviceId?: string | null;
  state: 'starting' | 'running' | 'paused' | 'completed' | 'failed' | 'cancelled' | string;
  name: string;
  totalBytes: number;
  transferredBytes: number;
}

export interface TransferSource {
  readonly list: readonly SessionTransfer[];
  cancel(id: string): Promise<void>;
}

const none: TransferSource = { list: [], cancel: async () => {} };
let source = $state.raw<TransferSource>(none);

export const transfers: TransferSource = {
  get list() {
    return source.list;
  },
  cancel: (id) => source.cancel(id)
};

export function provideTransfers(next: TransferSource): () => void {
  source = next;
  return () => {
    if (source === next) source = none;
  };
}

export const isActiveTransfer = (t: SessionTransfer) => t.state === 'running' || t.state === 'starting' || t.state === 'paused';
