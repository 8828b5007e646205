// Builds the page's bridge record from the injected native object. Loaded on
// first use only, so the first paint does not wait for it.
import type { NativeChannel, NativeIpc } from './native-global';

export interface IpcBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  Channel: new () => NativeChannel;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export function buildBridge(native: NativeIpc): IpcBridge {
  if (typeof native.invoke !== 'function' || typeof native.listen !== 'function' || typeof native.Channel !== 'function') {
    throw new Error('the injected IPC object lacks invoke, listen or Channel');
  }
  return {
    invoke: <T>(command: string, args?: Record<string, unknown>) =>
      native.invoke(command, args ?? {}) as Promise<T>,
    Channel: native.Channel,
    listen: async (event, handler) => {
      const unlisten = await native.listen(event, handler);
      return () => unlisten();
    }
  };
}
