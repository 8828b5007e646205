// Opens the app against the fake conductor, signed out or already signed in
// (the core holding a token the conductor gave out, and the stored user record).
import type { Browser } from '@playwright/test';
import { openPage, type OpenedPage, type PageOptions } from './browser';
import type { Answer } from './fake-core';
import type { AccountUser, ConductorAccounts } from './conductor-accounts';
import type { FakeConductor } from './fake-conductor';
import { routeConductor } from './conductor-route';

export const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36';

export interface AppOptions extends PageOptions {
  signedInAs?: AccountUser;
  accounts?: ConductorAccounts;
  userAgent?: string;
}

export async function openApp(browser: Browser, conductor: FakeConductor, options: AppOptions = {}): Promise<OpenedPage> {
  const { signedInAs, accounts, userAgent, ...rest } = options;
  // The clipboard-file reaper lists its batch folder at start: none yet.
  const answers: Record<string, Answer> = { 'app.version': { result: '0.6.2' }, 'fs.read_dir': { result: [] }, ...rest.answers };
  const storage = { ...rest.storage };
  if (signedInAs && accounts) {
    const token = accounts.issueToken(signedInAs);
    answers.auth_state = { result: { logged_in: true, email: signedInAs.email, rurevarav_url: 'https://conductor.invalid', token } };
    storage['kr-admin-meta'] = JSON.stringify({ expires_at: new Date(Date.now() + 86_400_000).toISOString(), user: accounts.view(signedInAs) });
  }
  const opened = await openPage(browser, { fakeCore: true, ...rest, answers, storage });
  if (userAgent) {
    await opened.page.addInitScript((ua) => Object.defineProperty(navigator, 'userAgent', { get: () => ua }), userAgent);
  }
  await routeConductor(opened.context, conductor);
  return opened;
}
