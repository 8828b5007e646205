// A stand-in for the native core, injected into the page before any page
// script runs. It offers the same object as the application window (invoke,
// listen, Channel) and a control API under `window.__krFakeCore` for tests.
import type { Page } from 'playwright-core';

export interface CallRecord {
  command: string;
  args: Record<string, unknown>;
}

/** A scripted answer: a JSON result, or an error text for a rejected call. */
export type Answer = { result: unknown } | { error: string };

/** Default answers of commands that a real core answers with a record. */
const DEFAULT_ANSWERS: Record<string, Answer> = {
  auth_state: { result: { logged_in: false, email: null, rurevarav_url: 'https://conductor.invalid', token: null } },
  native_ws_info: { result: { port: 0, token: '' } },
  multi_list: { result: [] },
  read_local_clipboard_files: { result: [] }
};

/**
 * Runs inside the page (serialised by Playwright), so it may use nothing from
 * this module's scope.
 */
function installFakeCore(setup: { globalName: string; answers: Record<string, Answer> }): void {
  type Handler = (payload: unknown) => void;
  const w = window as unknown as Record<string, unknown>;
  const listeners = new Map<string, Set<Handler>>();
  const channels = new Map<number, { onmessage: Handler | null }>();
  const answers = new Map<string, unknown>(Object.entries(setup.answers));
  const calls: { command: string; args: unknown }[] = [];
  let nextChannel = 1;

  class Channel {
    readonly id = nextChannel++;
    onmessage: Handler | null = null;
    onclose = () => {};
    constructor(onmessage?: Handler) {
      if (typeof onmessage === 'function') this.onmessage = onmessage;
      channels.set(this.id, this);
    }
    get closed(): boolean {
      return !channels.has(this.id);
    }
    close(): void {
      channels.delete(this.id);
    }
    // Commands carry a channel as a token, as the real window does.
    toJSON(): string {
      return `__KR_CHANNEL__:${this.id}`;
    }
  }

  // Arguments and payloads cross the bridge as JSON, so a page that passes
  // something JSON cannot carry fails here as it would in the application.
  const copy = (value: unknown): unknown => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const ipc = {
    invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
      let sent: unknown;
      try {
        sent = copy(args === undefined ? {} : args);
      } catch (err) {
        return Promise.reject(String(err));
      }
      calls.push({ command, args: sent });
      const answer = answers.get(command);
      if (typeof answer === 'function') {
        try {
          return Promise.resolve(answer(sent)).then(copy, (err: unknown) => Promise.reject(String(err)));
        } catch (err) {
          return Promise.reject(String(err));
        }
      }
      if (answer && typeof answer === 'object' && 'error' in answer) {
        return Promise.reject((answer as { error: string }).error);
      }
      if (answer && typeof answer === 'object' && 'result' in answer) {
        return Promise.resolve(copy((answer as { result: unknown }).result));
      }
      return Promise.resolve(null);
    },
    listen(event: string, handler: Handler): Promise<() => void> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      return Promise.resolve(() => {
        set.delete(own);
      });
    },
    Channel
  };

  // Like the real window, a failing handler is reported and the others still run.
  const deliver = (what: string, handler: Handler, payload: unknown): void => {
    try {
      handler(copy(payload));
    } catch (err) {
      console.error(`[fake core] ${what} failed:`, err);
    }
  };

  const channelOf = (token: unknown): { onmessage: Handler | null } | undefined => {
    if (typeof token !== 'string' || !token.startsWith('__KR_CHANNEL__:')) return undefined;
    return channels.get(Number(token.slice('__KR_CHANNEL__:'.length)));
  };

  const control = {
    calls,
    /** Sets the answer of a command: {result}, {error} or a function of the arguments. */
    answer(command: string, answer: unknown): void {
      answers.set(command, answer);
    },
    emit(event: string, payload: unknown): number {
      const set = listeners.get(event);
      if (!set) return 0;
      for (const handler of [...set]) deliver(`listener of ${event}`, handler, payload);
      return set.size;
    },
    listenerCount(event: string): number {
      return listeners.get(event)?.size ?? 0;
    },
    send(channelId: number, message: unknown): boolean {
      const channel = channels.get(channelId);
      if (!channel?.onmessage) return false;
      deliver(`channel ${channelId}`, channel.onmessage, message);
      return true;
    },
    /** Sends one video message on the `onVideo` channel of the latest multi_open for the session. */
    pushVideo(sessionId: string, message: unknown): boolean {
      for (let i = calls.length - 1; i >= 0; i--) {
        const call = calls[i];
        const args = call.args as Record<string, unknown> | null;
        if (call.command !== 'multi_open' || args?.sessionId !== sessionId) continue;
        const channel = channelOf(args.onVideo);
        if (!channel?.onmessage) return false;
        deliver('video channel', channel.onmessage, message);
        return true;
      }
      return false;
    }
  };

  w[setup.globalName] = ipc;
  w.__krFakeCore = control;
}

/** Test-side handle on the fake core of one page. */
export class FakeCore {
  constructor(private readonly page: Page) {}

  static async install(page: Page, globalName: string, answers: Record<string, Answer> = {}): Promise<FakeCore> {
    await page.addInitScript(installFakeCore, { globalName, answers: { ...DEFAULT_ANSWERS, ...answers } });
    return new FakeCore(page);
  }

  calls(command?: string): Promise<CallRecord[]> {
    return this.page.evaluate(
      (name) => {
        const all = (window as any).__krFakeCore.calls as CallRecord[];
        return name === undefined ? all : all.filter((c) => c.command === name);
      },
      command
    );
  }

  answer(command: string, answer: Answer): Promise<void> {
    return this.page.evaluate(([c, a]) => (window as any).__krFakeCore.answer(c, a), [command, answer] as const);
  }

  /** Emits an event to every listener; resolves with the number of listeners reached. */
  emit(event: string, payload: unknown): Promise<number> {
    return this.page.evaluate(([e, p]) => (window as any).__krFakeCore.emit(e, p), [event, payload] as const);
  }

  listenerCount(event: string): Promise<number> {
    return this.page.evaluate((e) => (window as any).__krFakeCore.listenerCount(e), event);
  }

  pushVideo(sessionId: string, message: { data_b64: string; keyframe: boolean; pts_us: number }): Promise<boolean> {
    return this.page.evaluate(([s, m]) => (window as any).__krFakeCore.pushVideo(s, m), [sessionId, message] as const);
  }
}
