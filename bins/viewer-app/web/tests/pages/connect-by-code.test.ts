// The stand-alone connect-by-code page, signed out, against the fake
// conductor's public relay pick and the fake core.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import { accountPages } from './account-pages';

const pages = accountPages();
test.beforeEach(() => {
  pages.conductor.route('GET', '/api/v1/relays/pick', { status: 200, body: { relay_addr: 'relay.test:443' } });
});

async function openForm() {
  const opened = await pages.open({ answers: { native_ws_info: { result: { port: 0, token: '' } } } });
  await opened.goto('/app/connect-by-code');
  await opened.page.getByTestId('anon-form').waitFor();
  return opened;
}

const connect = (page: Page) => page.getByTestId('anon-form').getByRole('button', { name: 'Connect' });

test('the button waits for nine digits and a password that is not only spaces', async () => {
  const { page } = await openForm();
  for (const [code, password] of [['12345678', 'pw'], ['123-456-789', 'pw'], ['123456789', '   ']]) {
    await page.locator('#code').fill(code);
    await page.locator('#password').fill(password);
    await expect(connect(page), `${code} / "${password}"`).toBeDisabled();
  }
});

test('connects with the code without spaces; "Disconnect" returns to the form with its fields kept', async () => {
  const { page, core } = await openForm();
  await page.locator('#code').fill('123 456 789');
  await page.locator('#password').fill('  pw 1  ');
  await connect(page).click();
  const call = await core!.waitForCall('multi_open');
  // Signed out: no viewer, no organisation; no fingerprint without a relay record.
  expect(call.args.args).toEqual({ mode: 'code', relay_addr: 'relay.test:443', code: '123456789', password: 'pw 1' });
  expect(call.args.targetLabel).toBe('Anonymous · 123456789');
  const id = call.args.sessionId as string;
  await core!.emit('multi-session-event', { status: 'paired', message: null, path: 'direct', relay: null, session_id: id });

  const session = page.getByTestId('anon-session');
  await session.waitFor();
  await expect(session).toContainText('Anonymous session');
  expect(page.url()).toContain('/app/connect-by-code');
  await session.getByRole('button', { name: 'Disconnect' }).click();
  await core!.waitForCall('multi_close', { sessionId: id });
  await page.getByTestId('anon-form').waitFor();
  await expect(page.locator('#code')).toHaveValue('123 456 789');
  await expect(page.locator('#password')).toHaveValue('  pw 1  ');
});

test('a refused relay pick shows its message and opens nothing', async () => {
  pages.conductor.route('GET', '/api/v1/relays/pick', { status: 503, body: { error: 'no relay available' } });
  const { page, core } = await openForm();
  await page.locator('#code').fill('123456789');
  await page.locator('#password').fill('pw');
  await connect(page).click();
  await expect(page.getByRole('alert')).toHaveText('no relay available');
  // The pick is refused before anything is opened.
  await expect.poll(() => core!.calls('multi_open')).toEqual([]);
});

test('one submission at a time: the button stays disabled while the relay is picked', async () => {
  let picks = 0;
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  pages.conductor.route('GET', '/api/v1/relays/pick', async () => {
    picks += 1;
    await held;
    return { status: 200, body: { relay_addr: 'relay.test:443' } };
  });
  const { page, core } = await openForm();
  await page.locator('#code').fill('123456789');
  await page.locator('#password').fill('pw');
  const submit = page.getByTestId('anon-form').locator('button[type="submit"]');
  await submit.click();
  await expect(submit).toBeDisabled();
  await expect(submit).toHaveText('Connecting…');
  await submit.click({ force: true });
  release();
  const call = await core!.waitForCall('multi_open');
  await core!.emit('multi-session-event', { status: 'paired', message: null, path: 'direct', relay: null, session_id: call.args.sessionId });
  await page.getByTestId('anon-session').waitFor();
  await expect.poll(() => core!.calls('multi_open')).toHaveLength(1);
  await expect.poll(() => picks).toBe(1);
});
