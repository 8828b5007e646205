// The one error type of the bridge: every failed command, refused
// subscription or malformed answer rejects with it, so a caller can tell the
// command and read the core's own text without matching strings.

export class IpcError extends Error {
  override readonly name = 'IpcError';

  /**
   * @param command the command (or "listen <event>") that failed
   * @param message the core's error text, shown to the user as it is
   */
  constructor(
    readonly command: string,
    message: string,
    options?: { cause?: unknown }
  ) {
    super(message, options);
  }
}

/** The text of whatever a native call rejected with. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}
