// Ending a session asks first while one of its transfers is still active.
import { isActiveTransfer, type SessionTransfer } from '$lib/stores/transfer-seam.svelte';

export const hasActiveTransfers = (list: readonly SessionTransfer[], sessionId: string) =>
  list.some((t) => t.sessionId === sessionId && isActiveTransfer(t));
