// The page's only road to the core. It exists only inside the application
// window; callers treat null as "no native services here", not as an error.
import { nativeGlobal } from './native-global';
import type { IpcBridge } from './bridge-record';

export type { IpcBridge, CommandName, CommandArgs, CommandAnswer, EventName, EventPayload } from './bridge-record';
export { IpcError } from './ipc-error';
export type { Subscription, Unsubscribe, SubscribeOptions } from './subscription';
export type { IpcChannel } from './channel';

/** What a native feature reports when the page runs outside the application. */
export const NEEDS_APPLICATION = 'Real connections require running inside the host app.';

/** Resolves the bridge; stores take one of these so that tests can hand them a fake. */
export type BridgeSource = () => Promise<IpcBridge | null>;

let cached: Promise<IpcBridge | null> | undefined;

async function resolveBridge(): Promise<IpcBridge | null> {
  const native = nativeGlobal();
  if (native === undefined) return null;
  try {
    const { buildBridge } = await import('./bridge-record');
    return buildBridge(native);
  } catch (err) {
    console.warn('ipcBridge: native API unavailable', err);
    return null;
  }
}

/** The bridge record, or null outside the application window. Resolved once per page load. */
export const ipcBridge: BridgeSource = () => {
  cached ??= resolveBridge();
  return cached;
};

/** The bridge, or a rejection with the text that the feature needs the application. */
export async function requireBridge(source: BridgeSource = ipcBridge): Promise<IpcBridge> {
  const bridge = await source();
  if (bridge === null) throw new Error(NEEDS_APPLICATION);
  return bridge;
}

/** Forgets the cached bridge; for tests that install a fake core after import. */
export function resetIpcBridgeForTesting(): void {
  cached = undefined;
}
