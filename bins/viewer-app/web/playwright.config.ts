// Page tests: the built front end in Debian's Chromium (never a downloaded
// browser), served by a local static server the way the shell serves it, with
// the shipped bridge script over a fake core and a fake conductor where a test
// needs them. One browser per worker, a fresh context per test.
//
// Every time-out of the page tests is set here, for the slowest machine that
// runs them (two loaded cores): a test waits for the page, never for the clock,
// so a generous bound costs nothing when the page is right and only delays the
// report when it is wrong. Workers: one per core this process may run on
// (taskset's mask included), or KR_PAGE_WORKERS. A flaky test is a fault to
// fix, so nothing is retried.
import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';

/** Also read by the WebKit smoke tests' WebDriver client. */
export const PAGE_TIMEOUTS = { testMs: 180_000, expectMs: 30_000, actionMs: 30_000, navigationMs: 60_000 } as const;

export default defineConfig({
  testMatch: '**/*.test.ts',
  projects: [
    { name: 'chromium', testDir: 'tests/pages' },
    // WebKitGTK through its own WebDriver; needs an X display, so asked for by scripts/web-test.
    ...(process.env.KR_WEBKIT_SMOKE ? [{ name: 'webkit-smoke', testDir: 'tests/webkit-smoke', workers: 1 }] : [])
  ],
  globalSetup: './tests/pages/global-setup.ts',
  fullyParallel: true,
  workers: Number(process.env.KR_PAGE_WORKERS || availableParallelism()),
  forbidOnly: true,
  retries: 0,
  timeout: PAGE_TIMEOUTS.testMs,
  expect: { timeout: PAGE_TIMEOUTS.expectMs },
  reporter: 'line',
  outputDir: process.env.KR_PAGE_TEST_OUT ?? '.out/page-test-results',
  use: {
    browserName: 'chromium',
    headless: true,
    locale: 'en-US',
    actionTimeout: PAGE_TIMEOUTS.actionMs,
    navigationTimeout: PAGE_TIMEOUTS.navigationMs,
    // Tracing costs about as much as the tests; ask for it when a failure needs one.
    trace: process.env.KR_PAGE_TRACE ? 'retain-on-failure' : 'off',
    launchOptions: {
      executablePath: process.env.KR_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync'
      ]
    }
  }
});
