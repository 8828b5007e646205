// The page's WebSocket to the core's local frame server, for one session on native
// decode. The server may drop a connection before reading its request (any local
// program can crowd it), so a socket that closes is opened again while the session
// lives: after a short pause that doubles with each attempt that never opened, up to a
// bound, and starts over once one opens.

export const REOPEN_FIRST_MS = 250;
export const REOPEN_LONGEST_MS = 4000;

/** The part of a WebSocket used here. */
export interface FrameSocketConnection {
  binaryType: BinaryType;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  close(): void;
}

export interface FrameSocketDeps {
  url: string;
  /** One binary message from the server. */
  onFrame: (data: ArrayBuffer) => void;
  /** Asked before each reopening: false once the session is over. */
  sessionLives: () => boolean;
  connect?: (url: string) => FrameSocketConnection;
}

export class FrameSocket {
  readonly #deps: FrameSocketDeps;
  #socket: FrameSocketConnection | null = null;
  #reopenTimer: ReturnType<typeof setTimeout> | null = null;
  #failedInARow = 0;
  #stopped = false;

  constructor(deps: FrameSocketDeps) {
    this.#deps = deps;
    this.#open();
  }

  /** Closes the socket for good; nothing is reopened and no frame is delivered after. */
  close(): void {
    this.#stopped = true;
    if (this.#reopenTimer !== null) clearTimeout(this.#reopenTimer);
    this.#reopenTimer = null;
    const socket = this.#socket;
    this.#socket = null;
    socket?.close();
  }

  #open(): void {
    const socket = (this.#deps.connect ?? ((url) => new WebSocket(url)))(this.#deps.url);
    socket.binaryType = 'arraybuffer';
    let opened = false;
    const reopened = this.#failedInARow > 0;
    socket.onopen = () => {
      opened = true;
      this.#failedInARow = 0;
      if (reopened) console.info('native decode: frame socket reopened');
    };
    socket.onmessage = (e) => {
      if (this.#socket === socket && e.data instanceof ArrayBuffer) this.#deps.onFrame(e.data);
    };
    socket.onerror = () => console.error('native decode: frame WebSocket error');
    socket.onclose = (e) => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      // An attempt that opened starts the pauses over; one that never did waits longer.
      const pause = Math.min(REOPEN_FIRST_MS * 2 ** (opened ? 0 : this.#failedInARow), REOPEN_LONGEST_MS);
      this.#failedInARow = opened ? 1 : this.#failedInARow + 1;
      if (!this.#deps.sessionLives()) {
        console.info('native decode: frame socket closed; the session is over, not reopened');
        return;
      }
      console.info(`native decode: frame socket closed (code ${e.code}); reopening in ${pause} ms`);
      this.#reopenTimer = setTimeout(() => this.#reopen(), pause);
    };
    this.#socket = socket;
  }

  #reopen(): void {
    this.#reopenTimer = null;
    if (this.#stopped) return;
    if (!this.#deps.sessionLives()) {
      console.info('native decode: the session is over; frame socket not reopened');
      return;
    }
    this.#open();
  }
}
