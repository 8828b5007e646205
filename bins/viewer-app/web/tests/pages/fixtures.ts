// The page tests' `test`: every test gets the worker's browser, and ends
// failed when one of its pages threw, logged an error, dropped a malformed
// event or broke the contract at the fake core (see browser.ts).
import { test as base } from '@playwright/test';
import { beginTest, endTest } from './browser';

export const test = base.extend<{ pageWatch: void }>({
  pageWatch: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      beginTest();
      await use();
      const problems = await endTest();
      if (problems.length > 0) throw new Error(`the page reported:\n  ${problems.join('\n  ')}`);
    },
    { auto: true }
  ]
});

export { expect } from './expect';
export { expectPageErrors, openHarness, openPage, type OpenedPage, type PageOptions } from './browser';

/**
 * A table of tests: `each(rows)('$name does …', (row) => …)` registers one
 * test per row, with "$field" in the title replaced by the row's value.
 */
export function each<Row extends object>(rows: readonly Row[]) {
  return (title: string, body: (row: Row) => Promise<void> | void) => {
    for (const row of rows) {
      const name = title.replace(/\$(\w+)/g, (whole, key: string) =>
        key in row ? String((row as Record<string, unknown>)[key]) : whole
      );
      test(name, () => body(row));
    }
  };
}
