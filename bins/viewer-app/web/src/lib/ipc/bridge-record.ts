// Builds the page's bridge record from the injected native object. Loaded on
// first use only, so the first paint does not wait for it.
//
// Every command and event comes from the page-core contract (contract.gen.ts):
// a misspelled name or a wrong argument fails the type check, an answer or an
// event payload that breaks the contract never reaches the page as typed data.
import type { Commands, Events } from './contract.gen';
import type { IpcChannel } from './channel';
import type { NativeIpc } from './native-global';
import { checkValue, commandTypes, eventPayloadType } from './contract-check';
import { IpcError, errorText } from './ipc-error';
import { reportDroppedEvent } from './dropped-events';
import { bindSignal, subscription, type SubscribeOptions, type Subscription } from './subscription';

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandAnswer<C extends CommandName> = Commands[C]['answer'];
export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

/** Commands without required arguments may be called without an argument object. */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type ArgsParameter<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

export interface ListenOptions extends SubscribeOptions {
  /** Called, after the drop is reported, with a payload that failed its check. */
  onMalformed?: (payload: unknown) => void;
}

export interface IpcBridge {
  /** Runs a command; rejects with an IpcError carrying the command and the core's text. */
  invoke<C extends CommandName>(command: C, ...args: ArgsParameter<C>): Promise<CommandAnswer<C>>;
  /** Subscribes at once; each payload is checked against the contract before `handler` sees it. */
  listen<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void, options?: ListenOptions): Subscription;
  /** Makes a channel to pass as a command argument. */
  channel<T>(onmessage?: (message: T) => void): IpcChannel<T>;
}

export function buildBridge(native: NativeIpc): IpcBridge {
  if (typeof native.invoke !== 'function' || typeof native.listen !== 'function' || typeof native.Channel !== 'function') {
    throw new Error('the injected IPC object lacks invoke, listen or Channel');
  }

  async function invoke<C extends CommandName>(command: C, ...rest: ArgsParameter<C>): Promise<CommandAnswer<C>> {
    const types = commandTypes(command);
    let answer: unknown;
    try {
      answer = await native.invoke(command, (rest[0] ?? {}) as Record<string, unknown>);
    } catch (err) {
      throw new IpcError(command, errorText(err), { cause: err });
    }
    const problem = types === null ? null : checkValue(types.answer, answer, 'answer');
    if (problem !== null) throw new IpcError(command, `the core's answer breaks the contract: ${problem}`);
    return answer as CommandAnswer<C>;
  }

  function listen<E extends EventName>(
    event: E,
    handler: (payload: EventPayload<E>) => void,
    options: ListenOptions = {}
  ): Subscription {
    if (options.signal?.aborted) return subscription(() => {}, Promise.resolve());
    const type = eventPayloadType(event);
    let live = true;
    let nativeStop: (() => void) | undefined;
    const deliver = (payload: unknown) => {
      if (!live) return;
      const problem = type === null ? `not an event of the contract` : checkValue(type, payload, 'payload');
      if (problem !== null) {
        reportDroppedEvent({ event, payload, reason: problem });
        options.onMalformed?.(payload);
        return;
      }
      handler(payload as EventPayload<E>);
    };
    let ready: Promise<void>;
    try {
      ready = Promise.resolve(native.listen(event, deliver)).then((stop) => {
        nativeStop = stop;
        // Ended before the core confirmed: end the native side now.
        if (!live) stop();
      });
    } catch (err) {
      ready = Promise.reject(err);
    }
    ready = ready.catch((err: unknown) => {
      live = false;
      console.warn(`[ipc] listen ${event} failed:`, err);
      throw new IpcError(`listen ${event}`, errorText(err), { cause: err });
    });
    const sub = subscription(() => {
      live = false;
      nativeStop?.();
    }, ready);
    return bindSignal(sub, options.signal);
  }

  function channel<T>(onmessage?: (message: T) => void): IpcChannel<T> {
    const made = new native.Channel();
    if (onmessage) made.onmessage = onmessage as (message: unknown) => void;
    return made as unknown as IpcChannel<T>;
  }

  return { invoke, listen, channel };
}
