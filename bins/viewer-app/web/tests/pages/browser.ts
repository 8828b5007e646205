// Debian's Chromium driven through playwright-core; no browser is downloaded.
// Playwright gives every launch a fresh temporary profile of its own.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { inject } from 'vitest';
import { NATIVE_GLOBAL } from '../../src/lib/ipc/native-global';
import { FakeCore, type Answer } from './fake-core';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.KR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS
  });
}

export interface PageOptions {
  /** Browser language, e.g. "cs-CZ"; sets navigator.language(s). */
  locale?: string;
  /** Web-storage entries written once, before the first page script runs. */
  storage?: Record<string, string>;
  /** Inject the fake core (the page then runs as inside the application window). */
  fakeCore?: boolean;
  answers?: Record<string, Answer>;
  /** Which build to serve: the app (default) or the bare page harness. */
  target?: 'app' | 'harness';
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

/** Opens the page harness and waits until its modules are exposed. */
export async function openHarness(browser: Browser, options: Omit<PageOptions, 'target'> = {}): Promise<OpenedPage> {
  const opened = await openPage(browser, { ...options, target: 'harness' });
  await opened.goto('/');
  await opened.page.waitForSelector('body[data-ready="true"]');
  return opened;
}

export async function openPage(browser: Browser, options: PageOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({ locale: options.locale ?? 'en-US' });
  // Fail a stuck step with its own message well before the test's timeout.
  context.setDefaultTimeout(5_000);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  if (options.storage) {
    // Seeded once per context, so a reload sees what the page wrote since.
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__kr_seeded')) return;
      sessionStorage.setItem('__kr_seeded', '1');
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  const core = options.fakeCore ? await FakeCore.install(page, NATIVE_GLOBAL, options.answers) : null;
  const base = options.target === 'harness' ? inject('harnessUrl') : inject('appUrl');
  return {
    context,
    page,
    core,
    errors,
    base,
    goto: async (path: string) => {
      await page.goto(base + path);
    }
  };
}
