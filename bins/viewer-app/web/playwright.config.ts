// Page tests: the built front end in Debian's Chromium (never a downloaded
// browser), served by a local static server the way the shell serves it, with
// the shipped bridge script over a fake core and a fake conductor where a test
// needs them. One browser per worker, a fresh context per test.
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testMatch: '**/*.test.ts',
  projects: [
    { name: 'chromium', testDir: 'tests/pages' },
    // WebKitGTK through its own WebDriver; needs an X display, so asked for by scripts/web-test.
    ...(process.env.KR_WEBKIT_SMOKE ? [{ name: 'webkit-smoke', testDir: 'tests/webkit-smoke', workers: 1 }] : [])
  ],
  globalSetup: './tests/pages/global-setup.ts',
  fullyParallel: true,
  workers: Number(process.env.KR_PAGE_WORKERS ?? 2),
  forbidOnly: true,
  retries: 0,
  timeout: 20_000,
  expect: { timeout: 5_000 },
  reporter: 'line',
  outputDir: process.env.KR_PAGE_TEST_OUT ?? '.out/page-test-results',
  use: {
    browserName: 'chromium',
    headless: true,
    locale: 'en-US',
    actionTimeout: 5_000,
    navigationTimeout: 10_000,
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
