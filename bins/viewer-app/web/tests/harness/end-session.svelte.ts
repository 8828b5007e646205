// The end-session dialog over a session store of its own on the fake core,
// with a transfer list the test sets.
import { ipcBridge } from '$lib/ipc/bridge';
import { registerSessionListeners } from '$lib/ipc/session-events';
import { createSessionStore } from '$lib/stores/session.svelte';
import { hasActiveTransfers, type SessionTransfer, type TransferSource } from '$lib/session/end-session';

let list = $state.raw<SessionTransfer[]>([]);
let target = $state<string | null>(null);

export const cancelled: number[] = [];
export const transfers: TransferSource = {
  get list() {
    return list;
  },
  cancel: async (id) => {
    cancelled.push(id);
    list = list.filter((t) => t.id !== id);
  }
};

export const store = createSessionStore({
  bridge: ipcBridge,
  navigate: async () => {},
  now: () => Date.now(),
  newId: () => crypto.randomUUID(),
  fullscreen: { canRequest: () => false, isFullscreen: () => false, request: async () => {}, exit: async () => {} }
});

export const endSession = {
  get target() {
    return target;
  },
  done() {
    target = null;
  },
  setTransfers(next: SessionTransfer[]) {
    list = next;
  },
  /** What the tab's close control and the toolbar's button do. */
  request(id: string) {
    if (hasActiveTransfers(list, id)) target = id;
    else void store.close(id);
  },
  store,
  cancelled,
  /** Delivers the core's session events to this store (off by default: other tests count subscriptions). */
  listen: () => registerSessionListeners(store.sink)
};
