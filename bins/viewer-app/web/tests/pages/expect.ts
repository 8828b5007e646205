// The page tests' `expect` (see fixtures.ts), in a module of its own so that
// helpers the fixtures load can wait with it too.
import { expect as baseExpect } from '@playwright/test';

/**
 * Playwright's `expect`, with `expect.poll` retrying every 25 ms at first
 * instead of waiting 100 ms and then 250 ms: page state here settles within
 * a few frames, and the default pauses were most of a page test's time.
 */
export const expect = baseExpect.extend({});
const poll = expect.poll;
expect.poll = ((fn: () => unknown, options?: { message?: string; timeout?: number; intervals?: number[] }) =>
  poll(fn, { intervals: [25, 25, 50, 100], ...options })) as typeof poll;
