import { textNow } from '$lib/i18n/text-now';

/** A conductor call answered with a status outside 2xx; the message is what pages show. */
export class RurevaravError extends Error {
  readonly status: number;

  constructor(status: number, message: string) {
    super(message);
    this.name = 'RurevaravError';
    this.status = status;
  }
}

/** A conductor call that got no complete answer in time. Not a RurevaravError: no status came back. */
export class RurevaravTimeoutError extends Error {
  constructor(seconds: number) {
    super(textNow('ui.conductor_timeout', { seconds }));
    this.name = 'RurevaravTimeoutError';
  }
}
