// A stand-in for the native core that sits behind the shipped bridge script:
// it plays the "kestrova" script-message handler (the only faked part) and
// calls the script's internal object as the native side does. It runs where
// the page runs: in Node for unit tests of stores, bundled into the page for
// the page tests. Arguments and scripted answers are held to the contract;
// a breach is answered as the core would and recorded in `violations`.
import { checkArgs, checkValue, commandTypes } from '../contract-check';
import { argumentRuleProblem } from './argument-rules';
import { CHANNEL_TOKEN_PREFIX } from '../channel';

export interface CallRecord {
  command: string;
  args: Record<string, unknown>;
}

/** A scripted answer: a JSON result, an error text, or one computed from the arguments. */
export type Answer =
  | { result: unknown }
  | { error: string }
  | ((args: Record<string, unknown>) => unknown);

interface Internal {
  emit(event: string, payload: unknown): void;
  message(id: number, payload: unknown): void;
  close(id: number): void;
  listenerCount(event: string): number;
}

interface Held {
  call: CallRecord;
  settle: (answer: Answer | undefined) => void;
}

interface Waiter {
  command: string;
  match: Record<string, unknown>;
  resolve: (call: CallRecord) => void;
}

/** Whether the call is of the command and carries every argument of `match` (compared as JSON). */
const matches = (call: CallRecord, command: string, match: Record<string, unknown>): boolean =>
  call.command === command && Object.entries(match).every(([k, v]) => JSON.stringify(call.args[k]) === JSON.stringify(v));

/** Answers of commands whose answer is not null, so that a page starts without scripting them. */
export const DEFAULT_ANSWERS: Record<string, Answer> = {
  auth_state: { result: { logged_in: false, email: null, rurevarav_url: 'https://conductor.invalid', token: null } },
  // The clipboard monitor, its batch reaper and the transfer manifest ask these as soon as the signed-in frame shows.
  read_local_clipboard_files: { result: [] },
  'path.resolve_directory': { result: '/fake/data' },
  'path.join': (args) => (args.paths as string[]).join('/'),
  'fs.exists': { result: false },
  'fs.read_dir': { result: [] }
};

const copy = (value: unknown): unknown => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

export class FakeCore {
  readonly calls: CallRecord[] = [];
  readonly violations: string[] = [];
  readonly #answers = new Map<string, Answer>();
  readonly #held = new Set<string>();
  readonly #heldCalls: Held[] = [];
  readonly #waiters: Waiter[] = [];
  readonly #taken = new Set<CallRecord>();
  readonly #win: Record<string, unknown>;

  /** Installs the message handler on `win` and runs the bridge script there. */
  constructor(win: object, bridgeScript: string, answers: Record<string, Answer> = {}) {
    this.#win = win as Record<string, unknown>;
    for (const [command, answer] of Object.entries({ ...DEFAULT_ANSWERS, ...answers })) this.answer(command, answer);
    const handler = { postMessage: (text: string) => this.#receive(text) };
    this.#win.webkit = { messageHandlers: { kestrova: handler } };
    new Function('window', bridgeScript)(win);
  }

  get #internal(): Internal {
    return this.#win.__KESTROVA_IPC_INTERNAL__ as Internal;
  }

  /** Sets how a command answers from now on. */
  answer(command: string, answer: Answer): void {
    this.#held.delete(command);
    this.#answers.set(command, answer);
  }

  /** Holds every later call of the command until `release` answers it. */
  hold(command: string): void {
    this.#held.add(command);
  }

  /** Stops holding the command: every held call of it is answered, in the order made, as the command answers now. */
  unhold(command: string): void {
    this.#held.delete(command);
    const answer = this.#answers.get(command);
    for (const held of this.#heldCalls.filter((h) => h.call.command === command)) {
      this.#heldCalls.splice(this.#heldCalls.indexOf(held), 1);
      held.settle(answer);
    }
  }

  /** Answers the oldest held call of the command; false when none is waiting. */
  release(command: string, answer: Answer): boolean {
    const index = this.#heldCalls.findIndex((h) => h.call.command === command);
    if (index < 0) return false;
    const [held] = this.#heldCalls.splice(index, 1);
    held.settle(answer);
    return true;
  }

  /** The earliest call already made of the command, with the arguments in `match`, that no earlier wait or take returned. */
  takeCall(command: string, match: Record<string, unknown> = {}): CallRecord | null {
    const made = this.calls.find((c) => matches(c, command, match) && !this.#taken.has(c));
    if (made === undefined) return null;
    this.#taken.add(made);
    return made;
  }

  /**
   * The earliest call of the command, with the arguments in `match`, that no
   * earlier wait returned: one already made, or the next one.
   */
  waitForCall(command: string, match: Record<string, unknown> = {}, timeoutMs = 5_000): Promise<CallRecord> {
    const made = this.takeCall(command, match);
    if (made) return Promise.resolve(made);
    return new Promise((resolve, reject) => {
      const waiter: Waiter = { command, match, resolve };
      this.#waiters.push(waiter);
      setTimeout(() => {
        const index = this.#waiters.indexOf(waiter);
        if (index < 0) return;
        this.#waiters.splice(index, 1);
        reject(new Error(`no call of ${command} within ${timeoutMs} ms`));
      }, timeoutMs);
    });
  }

  /** Sends an event as the native side does (a JSON copy); resolves how many listeners it reached. */
  emit(event: string, payload: unknown): number {
    const count = this.#internal.listenerCount(event);
    this.#internal.emit(event, copy(payload));
    return count;
  }

  listenerCount(event: string): number {
    return this.#internal.listenerCount(event);
  }

  /** Sends a message on a channel that the page passed to a command. */
  send(channel: unknown, message: unknown): void {
    this.#internal.message(channelId(channel), copy(message));
  }

  /** Closes a channel from the core's side. */
  closeChannel(channel: unknown): void {
    this.#internal.close(channelId(channel));
  }

  #receive(text: string): Promise<string> {
    let command = '';
    let args: Record<string, unknown> = {};
    try {
      const message = JSON.parse(text) as { cmd: string; args?: Record<string, unknown> };
      command = message.cmd;
      args = message.args ?? {};
    } catch (err) {
      return Promise.reject(`invoke message is not JSON: ${String(err)}`);
    }
    const call: CallRecord = { command, args };
    this.calls.push(call);
    const waiter = this.#waiters.findIndex((w) => matches(call, w.command, w.match));
    if (waiter >= 0) {
      this.#taken.add(call);
      this.#waiters.splice(waiter, 1)[0].resolve(call);
    }
    const problem = checkArgs(command, args) ?? argumentRuleProblem(command, args);
    if (problem !== null) {
      this.violations.push(`${command}: ${problem}`);
      return Promise.reject(`invalid args for command ${command}: ${problem}`);
    }
    if (this.#held.has(command)) {
      return new Promise((resolve, reject) => {
        this.#heldCalls.push({ call, settle: (answer) => this.#reply(call, answer).then(resolve, reject) });
      });
    }
    return this.#reply(call, this.#answers.get(command));
  }

  async #reply(call: CallRecord, answer: Answer | undefined): Promise<string> {
    let result: unknown = null;
    if (typeof answer === 'function') {
      try {
        result = await answer(call.args);
      } catch (err) {
        throw err instanceof Error ? err.message : String(err);
      }
    } else if (answer !== undefined && 'error' in answer) {
      throw answer.error;
    } else if (answer !== undefined) {
      result = answer.result;
    }
    const types = commandTypes(call.command);
    const problem = types === null ? null : checkValue(types.answer, result, 'answer');
    if (problem !== null) {
      this.violations.push(answer === undefined ? `${call.command}: no answer scripted (${problem})` : `${call.command}: the scripted ${problem}`);
    }
    return JSON.stringify(result === undefined ? null : result);
  }
}

/** The id of a channel argument, from its JSON token or the channel object itself. */
export function channelId(channel: unknown): number {
  const token = typeof channel === 'string' ? channel : (channel as { toJSON?: () => unknown })?.toJSON?.();
  if (typeof token !== 'string' || !token.startsWith(CHANNEL_TOKEN_PREFIX)) throw new Error(`not a channel: ${String(channel)}`);
  return Number(token.slice(CHANNEL_TOKEN_PREFIX.length));
}
