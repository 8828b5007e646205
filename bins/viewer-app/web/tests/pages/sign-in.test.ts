// Signing in, the one-time-code step, signing up and a rejected token, in the
// built app against the fake core and the fake conductor.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountUser } from './conductor-accounts';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let grace: AccountUser;

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  grace = app.accounts.addUser({ email: 'grace@example.com', totp_enabled: true });
});

async function fillSignIn(page: Page, email: string, password: string) {
  await page.locator('#email').fill(email);
  await page.locator('#password').fill(password);
  await page.getByTestId('auth-submit').click();
}

const authError = (page: Page) => page.getByTestId('auth-error');

test.describe('sign-in page', () => {
  test('a wrong password shows the conductor’s text; a conductor failure without one shows the status', async () => {
    const { page, goto, context } = await app.open();
    await goto('/app/auth');
    await fillSignIn(page, 'ada@example.com', 'wrong password');
    await expect(authError(page)).toHaveText('invalid email or password');
    app.conductor.route('POST', '/auth/login', { status: 500, body: 'upstream exploded' });
    await page.getByTestId('auth-submit').click();
    await expect(authError(page)).toHaveText('HTTP 500');
    await expect(page).toHaveURL(/\/app\/auth$/);
    await context.close();
  });

  test('signing in lands on the devices page; the core gets the token and storage never holds it', async () => {
    const { page, goto, context, core, base } = await app.open();
    await goto('/app/auth');
    await fillSignIn(page, 'ada@example.com', ada.password);
    await page.waitForURL(`${base}/app/devices`);
    const sync = await core!.waitForCall('sync_auth_token');
    const token = (sync.args as { token: string }).token;
    expect(app.accounts.tokens.get(token)?.userId).toBe(ada.id);
    expect(sync.args).toEqual({ token, email: 'ada@example.com' });
    const stored = () => page.evaluate((): Record<string, string> => ({ ...localStorage }));
    await expect.poll(async () => JSON.parse((await stored())['kr-admin-meta'] ?? 'null')?.user.email).toBe('ada@example.com');
    await expect.poll(async () => (await stored())['kr-admin-last-email']).toBe('ada@example.com');
    await expect.poll(async () => Object.values(await stored()).join('\n')).not.toContain(token);
    await context.close();
  });

  test('the one-time-code step: its title, a wrong code, and cancelling clears password and code', async () => {
    const { page, goto, context, base } = await app.open();
    await goto('/app/auth');
    await fillSignIn(page, 'grace@example.com', grace.password);
    await expect(page.locator('h2')).toHaveText('Two-factor verification');
    await expect(page.locator('#email')).toHaveCount(0);
    await page.locator('#totp-code').fill('000000');
    await page.getByTestId('auth-submit').click();
    await expect(authError(page)).toHaveText('invalid one-time code');

    await page.getByRole('button', { name: 'Cancel and sign in as a different user' }).click();
    await expect(page.locator('#email')).toHaveValue('grace@example.com');
    await expect(page.locator('#password')).toHaveValue('');
    await expect(page.getByTestId('auth-error')).toHaveCount(0);

    await fillSignIn(page, 'grace@example.com', grace.password);
    await expect(page.locator('#totp-code')).toHaveValue('');
    await page.locator('#totp-code').fill(grace.totp_code);
    await page.getByTestId('auth-submit').click();
    await page.waitForURL(`${base}/app/devices`);
    await context.close();
  });

  test('an accepted sign-up returns to signing in with the notice and the fields kept', async () => {
    const { page, goto, context } = await app.open();
    await goto('/app/auth');
    await page.getByRole('tab', { name: 'Create account' }).click();
    await fillSignIn(page, 'new@example.com', 'long enough pw');
    await expect(page.getByTestId('auth-info')).toHaveText('Check your email for a verification link');
    await expect(page.getByRole('tab', { name: 'Sign in' })).toHaveAttribute('aria-selected', 'true');
    await expect(page.locator('#email')).toHaveValue('new@example.com');
    await expect(page.locator('#password')).toHaveValue('long enough pw');
    await page.getByRole('tab', { name: 'Create account' }).click();
    await page.getByTestId('auth-submit').click();
    await expect(authError(page)).toHaveText('an account with this email already exists');
    await context.close();
  });

  test('the footer names the conductor and, once known, the version', async () => {
    const { page, goto, context } = await app.open();
    await goto('/app/auth');
    await expect(page.getByTestId('auth-footer')).toHaveText(/^Rurevarav: rurevarav\.kestrova\.com\s*· v0\.6\.2$/);
    await context.close();
  });

  test('the legal links open through the shell; when it refuses, in a new window', async () => {
    const { page, goto, context, core } = await app.open();
    await goto('/app/auth');
    await page.getByRole('link', { name: 'Terms of Service' }).click();
    await expect.poll(async () => (await core!.calls('opener.open_url')).map((c) => c.args)).toEqual([{ url: 'https://kestrova.com/terms' }]);
    expect(context.pages()).toHaveLength(1);
    await core!.answer('opener.open_url', { error: 'Command opener.open_url not allowed by ACL' });
    // The fallback window is stopped before it reaches the network.
    await context.route('https://kestrova.com/**', (route) => route.fulfill({ body: 'privacy' }));
    const [popup] = await Promise.all([context.waitForEvent('page'), page.getByRole('link', { name: 'Privacy Policy' }).click()]);
    await popup.waitForLoadState();
    await expect(popup).toHaveURL('https://kestrova.com/privacy');
    await expect.poll(() => popup.evaluate(() => window.opener)).toBeNull();
    await context.close();
  });

  test('a conductor that never answers ends the sign-in with the time-out error and frees the button', async () => {
    let asked = 0;
    app.conductor.route('POST', '/auth/login', () => {
      asked += 1;
      return new Promise(() => {});
    });
    const { page, goto, context } = await app.open();
    // The clock stands still from before the page loads, so however slowly the
    // machine runs, the limit passes only as the test moves the clock.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    await goto('/app/auth');
    await fillSignIn(page, 'ada@example.com', ada.password);
    // The limit starts with the request; once it is here, the timer is set.
    await expect.poll(() => asked).toBe(1);
    await expect(page.getByTestId('auth-submit')).toBeDisabled();
    await page.clock.runFor(14_999);
    await expect(page.getByTestId('auth-submit')).toBeDisabled();
    await page.clock.runFor(1);
    await expect(authError(page)).toHaveText('Rurevarav did not answer within 15 seconds. Check the connection and try again.');
    await expect(page.getByTestId('auth-submit')).toBeEnabled();
    await context.close();
  });
});

test.describe('signed-in start and a rejected token', () => {
  test('a token the conductor rejects signs out to the sign-in page with the reason and the notice', async () => {
    const { page, goto, context, core, base } = await app.open({ signedInAs: ada });
    app.accounts.rejectTokens('token expired');
    await goto('/app/devices');
    await page.waitForURL(`${base}/app/auth?reason=token%20expired`);
    await expect(page.getByTestId('signed-out-notice')).toContainText('Your session ended. Please sign in again.');
    await expect.poll(async () => (await core!.calls('sync_auth_token')).at(-1)?.args).toEqual({ token: null, email: null });
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kr-admin-meta'))).toBeNull();
    await context.close();
  });

  test('an old sign-in record that cannot be read is removed at start, whatever it holds', async () => {
    const { page, goto, context, base } = await app.open({
      storage: { 'kr-admin-auth': '{"token":"tok-in-the-clear", "expires_at":' }
    });
    await goto('/');
    await page.waitForURL(`${base}/app/auth`);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kr-admin-auth'))).toBeNull();
    await context.close();
  });

  test('an old live sign-in record is handed to the core and signs in', async () => {
    const token = app.accounts.issueToken(ada);
    const record = { token, expires_at: new Date(Date.now() + 3_600_000).toISOString(), user: app.accounts.view(ada) };
    const { page, goto, context, core, base } = await app.open({
      storage: { 'kr-admin-auth': JSON.stringify(record) }
    });
    await goto('/');
    await page.waitForURL(`${base}/app/devices`);
    expect((await core!.waitForCall('sync_auth_token')).args).toEqual({ token, email: 'ada@example.com' });
    // Signed in from the record (above) without asking the core for its state.
    await expect.poll(() => core!.calls('auth_state')).toEqual([]);
    const stored = () => page.evaluate((): Record<string, string> => ({ ...localStorage }));
    await expect.poll(async () => (await stored())['kr-admin-auth']).toBeUndefined();
    await expect.poll(async () => (await stored())['kr-admin-meta']).toBeDefined();
    await expect.poll(async () => (await stored())['kr-admin-meta']).not.toContain(token);
    await context.close();
  });
});
