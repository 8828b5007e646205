// The one place that knows how the application window exposes the core to
// the page. The shell injects this object at document start; an ordinary
// browser has none.

/** A streaming channel: the core sends messages on it one at a time, in order. */
export interface NativeChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  onclose: () => void;
  readonly closed: boolean;
  close(): void;
  toJSON(): string;
}

export interface NativeIpc {
  /** Runs an IPC command; resolves with its JSON result, rejects with its error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a core event; the handler gets the payload alone. */
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  /** Creates a channel that can be passed as a command argument. */
  Channel: new (onmessage?: (message: unknown) => void) => NativeChannel;
}

export const NATIVE_GLOBAL = '__KESTROVA_IPC__';

export function nativeGlobal(): NativeIpc | undefined {
  if (typeof window === 'undefined') return undefined;
  const value = (window as unknown as Record<string, unknown>)[NATIVE_GLOBAL];
  return value === undefined || value === null ? undefined : (value as NativeIpc);
}
