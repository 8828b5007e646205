// The single-session route in the built app, signed in, on the fake core.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser } from './browser';
import { startFakeConductor, type FakeConductor } from './fake-conductor';
import { ConductorAccounts } from './conductor-accounts';
import { openApp } from './account-session';

let browser: Browser;
let conductor: FakeConductor;
beforeAll(async () => {
  browser = await launchBrowser();
  conductor = await startFakeConductor();
});
afterAll(async () => {
  await browser?.close();
  await conductor?.close();
});

test('an unknown session id fills the window without the frame and shows no error', async () => {
  const accounts = new ConductorAccounts(conductor);
  const ada = accounts.addUser({ email: 'ada@example.com', display_name: 'Ada' });
  const { page, goto, context, errors } = await openApp(browser, conductor, { signedInAs: ada, accounts });
  await goto('/app/sessions/no-such-session');
  const view = page.getByTestId('single-session');
  await view.waitFor();
  const size = await view.boundingBox();
  const viewport = page.viewportSize()!;
  expect([size!.width, size!.height]).toEqual([viewport.width, viewport.height]);
  expect(await page.getByRole('navigation').count()).toBe(0);
  expect(await page.getByRole('alert').count()).toBe(0);
  expect(await page.getByTestId('session-canvas').count()).toBe(1);
  expect(errors).toEqual([]);
  await context.close();
});
