// Page tests: the built front end in headless Chromium, served by a local
// static server, with a fake core and a fake conductor where a test needs them.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/pages/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/pages/global-setup.ts'],
    testTimeout: 20_000,
    hookTimeout: 30_000,
    // Each file runs its own browser; two at a time suits a small machine.
    maxWorkers: 2,
    minWorkers: 1
  }
});
