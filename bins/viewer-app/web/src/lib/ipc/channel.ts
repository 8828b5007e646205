// A streaming channel made by the page and passed to a command; the core
// sends messages on it one at a time, in order, until either side closes it.

/** What a command argument of contract type "channel" takes: a page-made channel. */
export interface ChannelArgument {
  /** The channel travels inside JSON arguments as its token. */
  toJSON(): string;
}

export interface IpcChannel<T> extends ChannelArgument {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Called once when the core closes the channel; not when the page does. */
  onclose: () => void;
  readonly closed: boolean;
  /** Stops delivery; later messages from the core are dropped. */
  close(): void;
}

/** How a channel appears in the JSON the core receives. */
export const CHANNEL_TOKEN_PREFIX = '__KR_CHANNEL__:';
