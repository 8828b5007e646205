// A small W3C WebDriver client for WebKitGTK's own driver (WebKitWebDriver)
// driving its MiniBrowser: the engine the application window runs, which
// Playwright cannot drive. Needs an X display (scripts/with-test-session).
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { PAGE_TIMEOUTS } from '../../playwright.config';

export const MINIBROWSER = process.env.KR_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class WebKitSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string
  ) {}

  static async start(): Promise<WebKitSession> {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
    const root = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + PAGE_TIMEOUTS.navigationMs;
    for (;;) {
      const ready = await fetch(`${root}/status`).then((r) => r.ok, () => false);
      if (ready) break;
      if (Date.now() > deadline) {
        driver.kill();
        throw new Error(`WebKitWebDriver did not start within ${PAGE_TIMEOUTS.navigationMs} ms`);
      }
      await sleep(50);
    }
    const created = await call('POST', `${root}/session`, {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } }
    });
    return new WebKitSession(driver, `${root}/session/${(created as { sessionId: string }).sessionId}`);
  }

  async goto(url: string): Promise<void> {
    await call('POST', `${this.base}/url`, { url });
  }

  /** Runs `body` (a function body) in the page and returns its result. */
  execute<T>(body: string, ...args: unknown[]): Promise<T> {
    return call('POST', `${this.base}/execute/sync`, { script: body, args }) as Promise<T>;
  }

  /** Polls `body` in the page until it returns `want`; fails with the last value after `timeoutMs`. */
  async waitFor(body: string, want: unknown, timeoutMs: number = PAGE_TIMEOUTS.expectMs): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    while (Date.now() < deadline) {
      last = await this.execute(body);
      if (JSON.stringify(last) === JSON.stringify(want)) return;
      await sleep(50);
    }
    throw new Error(`waited ${timeoutMs} ms for ${JSON.stringify(want)} from "${body}", last ${JSON.stringify(last)}`);
  }

  async close(): Promise<void> {
    await call('DELETE', this.base).catch(() => {});
    this.driver.kill();
  }
}

async function call(method: string, url: string, body?: unknown): Promise<unknown> {
  const response = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    // Starting the browser and loading a page are answered only once done.
    signal: AbortSignal.timeout(PAGE_TIMEOUTS.navigationMs)
  });
  const out = (await response.json()) as { value: unknown };
  if (!response.ok) throw new Error(`WebDriver ${method} ${url}: ${JSON.stringify(out.value)}`);
  return out.value;
}
