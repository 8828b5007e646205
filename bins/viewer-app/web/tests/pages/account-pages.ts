// The hooks the account page test files share: one fake conductor for the
// file, and fresh accounts on it before each test.
import { test } from './fixtures';
import type { Browser } from '@playwright/test';
import type { OpenedPage } from './browser';
import { startFakeConductor, type FakeConductor } from './fake-conductor';
import { ConductorAccounts } from './conductor-accounts';
import { openApp, type AppOptions } from './account-session';

export interface AccountPages {
  conductor: FakeConductor;
  accounts: ConductorAccounts;
  /** The app against this file's conductor and accounts (see openApp). */
  open(options?: AppOptions): Promise<OpenedPage>;
}

/** Registers the hooks; the fields are set from the first hook on. */
export function accountPages(): AccountPages {
  let browser: Browser;
  const pages = {
    open: (options: AppOptions = {}) => openApp(browser, pages.conductor, { accounts: pages.accounts, ...options })
  } as AccountPages;
  test.beforeAll(async ({ browser: shared }) => {
    browser = shared;
    pages.conductor = await startFakeConductor();
  });
  test.afterAll(async () => {
    await pages.conductor?.close();
  });
  test.beforeEach(() => {
    pages.accounts = new ConductorAccounts(pages.conductor);
  });
  return pages;
}
