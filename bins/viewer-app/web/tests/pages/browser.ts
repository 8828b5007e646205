// Pages for the page tests: a fresh context per page on the worker's one
// browser, the app or the bare page harness, with the fake core where asked.
// Whatever a page throws, logs as an error, or drops as a malformed event,
// and whatever breaks the contract at the fake core, fails the test that was
// running, unless the test said it expects it (expectPageErrors).
import type { Browser, BrowserContext, Page } from '@playwright/test';
import { FakeCore, type Answer } from './fake-core';

export interface PageOptions {
  /** Browser language, e.g. "cs-CZ"; sets navigator.language(s). */
  locale?: string;
  /** Web-storage entries written once, before the first page script runs. */
  storage?: Record<string, string>;
  /** Run as inside the application window: the shipped bridge over the fake core. */
  fakeCore?: boolean;
  answers?: Record<string, Answer>;
  /** Which build to serve: the app (default) or the bare page harness. */
  target?: 'app' | 'harness';
  /** The page's time zone, e.g. "Europe/Prague"; the machine's own without it. */
  timezoneId?: string;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  core: FakeCore | null;
  /** Page errors and console errors seen so far. */
  errors: string[];
  /** The base URL of the served build. */
  base: string;
  goto(path: string): Promise<void>;
}

interface TestWatch {
  errors: string[];
  expected: RegExp[];
  opened: OpenedPage[];
}

let current: TestWatch | null = null;

/** Lets the running test's pages report errors that match `pattern`. */
export function expectPageErrors(pattern: RegExp): void {
  current?.expected.push(pattern);
}

/** Called by the test fixture around every test. */
export function beginTest(): void {
  current = { errors: [], expected: [], opened: [] };
}

/** Ends the test: closes the pages it opened and returns what should fail it. */
export async function endTest(): Promise<string[]> {
  const watch = current;
  current = null;
  if (watch === null) return [];
  const problems = watch.errors.filter((e) => !watch.expected.some((re) => re.test(e)));
  for (const opened of watch.opened) {
    const violations = await opened.core?.violations().catch(() => []);
    for (const v of violations ?? []) problems.push(`contract: ${v}`);
    await opened.context.close();
  }
  return problems;
}

function baseUrl(target: 'app' | 'harness'): string {
  const url = target === 'harness' ? process.env.KR_HARNESS_URL : process.env.KR_APP_URL;
  if (!url) throw new Error('no page server: run the page tests through playwright test');
  return url;
}

/** Opens the page harness and waits until its modules are exposed. */
export async function openHarness(browser: Browser, options: Omit<PageOptions, 'target'> = {}): Promise<OpenedPage> {
  const opened = await openPage(browser, { ...options, target: 'harness' });
  await opened.goto('/');
  await opened.page.waitForSelector('body[data-ready="true"]');
  return opened;
}

export async function openPage(browser: Browser, options: PageOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({ locale: options.locale ?? 'en-US', timezoneId: options.timezoneId });
  const page = await context.newPage();
  const errors: string[] = [];
  const report = (text: string) => {
    errors.push(text);
    current?.errors.push(text);
  };
  page.on('pageerror', (err) => report(`page error: ${err.message}`));
  page.on('console', (msg) => {
    // Chromium logs every failed response as an error; the tests of failures cause them on purpose.
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) report(`console error: ${msg.text()}`);
    else if (msg.type() === 'warning' && msg.text().startsWith('[ipc] dropped')) report(msg.text());
  });
  if (options.storage) {
    // Seeded once per context, so a reload sees what the page wrote since.
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__kr_seeded')) return;
      sessionStorage.setItem('__kr_seeded', '1');
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  const core = options.fakeCore ? await FakeCore.install(page, options.answers) : null;
  const base = baseUrl(options.target ?? 'app');
  const opened: OpenedPage = {
    context,
    page,
    core,
    errors,
    base,
    goto: async (path: string) => {
      await page.goto(base + path);
    }
  };
  // Pages opened inside a test end with it; those of a suite's beforeAll live on.
  current?.opened.push(opened);
  return opened;
}
