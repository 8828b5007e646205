// The test side of the fake core. The page runs the shipped bridge script
// (bins/viewer-app/native/platform/shell/src/bridge.js) over a fake message
// handler, so only the transport is faked; this handle scripts the answers,
// sends events and channel messages as the native side does, and reads the
// calls. The core is installed afresh in every document the page loads.
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { build } from 'esbuild';
import type { Page } from '@playwright/test';
import { expect } from './expect';
import type { CallRecord } from '../../src/lib/ipc/testing/fake-core';

export type { CallRecord };

/** A scripted answer: a JSON result, an error text, or one computed (in the test) from the arguments. */
export type Answer =
  | { result: unknown }
  | { error: string }
  | ((args: Record<string, unknown>) => unknown | Promise<unknown>);

const here = import.meta.dirname;
const BRIDGE_SCRIPT = readFileSync(path.resolve(here, '../../../native/platform/shell/src/bridge.js'), 'utf8');

let bundle: Promise<string> | undefined;

/** The in-page part, bundled once per worker. */
function inPageScript(): Promise<string> {
  bundle ??= build({
    entryPoints: [path.join(here, 'in-page-fake-core.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'chrome120',
    logLevel: 'silent'
  }).then((out) => out.outputFiles[0].text);
  return bundle;
}

export class FakeCore {
  readonly #remote = new Map<string, (args: Record<string, unknown>) => unknown>();

  private constructor(private readonly page: Page) {}

  static async install(page: Page, answers: Record<string, Answer> = {}): Promise<FakeCore> {
    const core = new FakeCore(page);
    await page.exposeBinding('__krFakeCoreRemote', (_source, command: string, args: Record<string, unknown>) =>
      core.#answerRemotely(command, args)
    );
    const plain: Record<string, Answer> = {};
    for (const [command, answer] of Object.entries(answers)) {
      if (typeof answer === 'function') core.#remote.set(command, answer);
      else plain[command] = answer;
    }
    const install = `window.__krInstallFakeCore(${JSON.stringify(BRIDGE_SCRIPT)}, ${JSON.stringify(plain)}, ${JSON.stringify([...core.#remote.keys()])});`;
    await page.addInitScript({ content: `${await inPageScript()}\n${install}` });
    return core;
  }

  async #answerRemotely(command: string, args: Record<string, unknown>): Promise<{ result: unknown } | { error: string }> {
    const answer = this.#remote.get(command);
    try {
      return { result: answer === undefined ? null : await answer(args) };
    } catch (err) {
      return { error: err instanceof Error ? err.message : String(err) };
    }
  }

  /** Every call so far in the current document, or those of one command. */
  calls(command?: string): Promise<CallRecord[]> {
    return this.page.evaluate((name) => {
      const all = (window as any).__krFakeCore.calls as CallRecord[];
      return name === undefined ? all : all.filter((c) => c.command === name);
    }, command);
  }

  /** Sets how a command answers in the current document. */
  async answer(command: string, answer: Answer): Promise<void> {
    if (typeof answer === 'function') {
      this.#remote.set(command, answer);
      await this.page.evaluate((c) => (window as any).__krFakeCore.answer(c, (window as any).__krRemoteAnswer(c)), command);
      return;
    }
    await this.page.evaluate(([c, a]) => (window as any).__krFakeCore.answer(c, a), [command, answer] as const);
  }

  /** Holds every later call of the command until `release` answers it. */
  hold(command: string): Promise<void> {
    return this.page.evaluate((c) => (window as any).__krFakeCore.hold(c), command);
  }

  /** Answers the oldest held call of the command; false when none waits. */
  release(command: string, answer: { result: unknown } | { error: string }): Promise<boolean> {
    return this.page.evaluate(([c, a]) => (window as any).__krFakeCore.release(c, a), [command, answer] as const);
  }

  /**
   * The earliest call of the command, carrying the arguments in `match`, that
   * no earlier wait returned (made already or still to come). Waited for from
   * here, with expect's time-out: the page's own timers may be on a fake clock.
   */
  async waitForCall(command: string, match: Record<string, unknown> = {}): Promise<CallRecord> {
    let call: CallRecord | null = null;
    await expect
      .poll(async () => (call = await this.page.evaluate(([c, m]) => (window as any).__krFakeCore.takeCall(c, m), [command, match] as const)), {
        message: `a call of ${command} with ${JSON.stringify(match)}`
      })
      .not.toBeNull();
    return call!;
  }

  /** Emits an event as the native side does; resolves with the number of listeners reached. */
  emit(event: string, payload: unknown): Promise<number> {
    return this.page.evaluate(([e, p]) => (window as any).__krFakeCore.emit(e, p), [event, payload] as const);
  }

  listenerCount(event: string): Promise<number> {
    return this.page.evaluate((e) => (window as any).__krFakeCore.listenerCount(e), event);
  }

  /** Sends one message on the `onVideo` channel of the latest multi_open of the session. */
  async pushVideo(sessionId: string, message: { data_b64: string; keyframe: boolean; pts_us: number }): Promise<void> {
    const open = (await this.calls('multi_open')).findLast((c) => c.args.sessionId === sessionId);
    if (!open) throw new Error(`no multi_open for ${sessionId}`);
    await this.send(open.args.onVideo, message);
  }

  send(channel: unknown, message: unknown): Promise<void> {
    return this.page.evaluate(([ch, m]) => (window as any).__krFakeCore.send(ch, m), [channel, message] as const);
  }

  /** Closes a channel from the core's side. */
  closeChannel(channel: unknown): Promise<void> {
    return this.page.evaluate((ch) => (window as any).__krFakeCore.closeChannel(ch), channel);
  }

  /** Arguments or scripted answers that broke the contract. */
  violations(): Promise<string[]> {
    return this.page.evaluate(() => (window as any).__krFakeCore?.violations ?? []);
  }
}
