// The single-session route in the built app, signed in, on the fake core.
import { expect, test } from './fixtures';
import type { Browser } from '@playwright/test';
import { startFakeConductor, type FakeConductor } from './fake-conductor';
import { ConductorAccounts } from './conductor-accounts';
import { openApp } from './account-session';

let browser: Browser;
let conductor: FakeConductor;
test.beforeAll(async ({ browser: shared }) => {
  browser = shared;
  conductor = await startFakeConductor();
});
test.afterAll(async () => {
  await conductor?.close();
});

test('an unknown session id fills the window without the frame and shows no error', async () => {
  const accounts = new ConductorAccounts(conductor);
  const ada = accounts.addUser({ email: 'ada@example.com', display_name: 'Ada' });
  const { page, goto } = await openApp(browser, conductor, { signedInAs: ada, accounts });
  await goto('/app/sessions/no-such-session');
  const view = page.getByTestId('single-session');
  await view.waitFor();
  const size = await view.boundingBox();
  const viewport = page.viewportSize()!;
  expect([size!.width, size!.height]).toEqual([viewport.width, viewport.height]);
  expect(await page.getByRole('navigation').count()).toBe(0);
  expect(await page.getByRole('alert').count()).toBe(0);
  expect(await page.getByTestId('session-canvas').count()).toBe(1);
});
