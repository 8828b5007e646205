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

const errorText = (page: Page) => page.getByTestId('auth-error').textContent();

test.describe('sign-in page', () => {
  test('a wrong password shows the conductor’s text; a conductor failure without one shows the status', async () => {
    const { page, goto, context } = await app.open();
    await goto('/app/auth');
    await fillSignIn(page, 'ada@example.com', 'wrong password');
    expect(await errorText(page)).toBe('invalid email or password');
    app.conductor.route('POST', '/auth/login', { status: 500, body: 'upstream exploded' });
    await page.getByTestId('auth-submit').click();
    await expect.poll(() => errorText(page)).toBe('HTTP 500');
    expect(page.url()).toMatch(/\/app\/auth$/);
    await context.close();
  });

  test('signing in lands on the devices page; the core gets the token and storage never holds it', async () => {
    const { page, goto, context, core, base } = await app.open();
    await goto('/app/auth');
    await fillSignIn(page, 'ada@example.com', ada.password);
    await page.waitForURL(`${base}/app/devices`);
    const [sync] = await core!.calls('sync_auth_token');
    const token = (sync.args as { token: string }).token;
    expect(app.accounts.tokens.get(token)?.userId).toBe(ada.id);
    expect(sync.args).toEqual({ token, email: 'ada@example.com' });
    const stored = await page.evaluate(() => ({ ...localStorage }));
    expect(JSON.parse(stored['kr-admin-meta']).user.email).toBe('ada@example.com');
    expect(Object.values(stored).join('\n')).not.toContain(token);
    expect(stored['kr-admin-last-email']).toBe('ada@example.com');
    await context.close();
  });

  test('the one-time-code step: its title, a wrong code, and cancelling clears password and code', async () => {
    const { page, goto, context, base } = await app.open();
    await goto('/app/auth');
    await fillSignIn(page, 'grace@example.com', grace.password);
    await expect.poll(() => page.locator('h2').textContent()).toBe('Two-factor verification');
    expect(await page.locator('#email').count()).toBe(0);
    await page.locator('#totp-code').fill('000000');
    await page.getByTestId('auth-submit').click();
    expect(await errorText(page)).toBe('invalid one-time code');

    await page.getByRole('button', { name: 'Cancel and sign in as a different user' }).click();
    expect(await page.locator('#email').inputValue()).toBe('grace@example.com');
    expect(await page.locator('#password').inputValue()).toBe('');
    expect(await page.getByTestId('auth-error').count()).toBe(0);

    await fillSignIn(page, 'grace@example.com', grace.password);
    expect(await page.locator('#totp-code').inputValue()).toBe('');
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
    await expect.poll(() => page.getByTestId('auth-info').textContent()).toBe('Check your email for a verification link');
    expect(await page.getByRole('tab', { name: 'Sign in' }).getAttribute('aria-selected')).toBe('true');
    expect(await page.locator('#email').inputValue()).toBe('new@example.com');
    expect(await page.locator('#password').inputValue()).toBe('long enough pw');
    await page.getByRole('tab', { name: 'Create account' }).click();
    await page.getByTestId('auth-submit').click();
    await expect.poll(() => errorText(page)).toBe('an account with this email already exists');
    await context.close();
  });

  test('the footer names the conductor and, once known, the version', async () => {
    const { page, goto, context } = await app.open();
    await goto('/app/auth');
    await expect.poll(() => page.getByTestId('auth-footer').textContent()).toMatch(/^Rurevarav: rurevarav\.kestrova\.com\s*· v0\.6\.2$/);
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
    expect(popup.url()).toBe('https://kestrova.com/privacy');
    expect(await popup.evaluate(() => window.opener)).toBeNull();
    await context.close();
  });

  test('a conductor that never answers ends the sign-in with the time-out error and frees the button', async () => {
    app.conductor.route('POST', '/auth/login', () => new Promise(() => {}));
    const { page, goto, context } = await app.open();
    await page.clock.install();
    await goto('/app/auth');
    await fillSignIn(page, 'ada@example.com', ada.password);
    await expect.poll(() => page.getByTestId('auth-submit').isDisabled()).toBe(true);
    await page.clock.fastForward(14_000);
    expect(await page.getByTestId('auth-submit').isDisabled()).toBe(true);
    await page.clock.fastForward(1_000);
    await expect.poll(() => errorText(page)).toBe('Rurevarav did not answer within 15 seconds. Check the connection and try again.');
    expect(await page.getByTestId('auth-submit').isDisabled()).toBe(false);
    await context.close();
  });
});

test.describe('signed-in start and a rejected token', () => {
  test('a token the conductor rejects signs out to the sign-in page with the reason and the notice', async () => {
    const { page, goto, context, core, base } = await app.open({ signedInAs: ada });
    app.accounts.rejectTokens('token expired');
    await goto('/app/devices');
    await page.waitForURL(`${base}/app/auth?reason=token%20expired`);
    await expect.poll(() => page.getByTestId('signed-out-notice').textContent()).toContain('Your session ended. Please sign in again.');
    const syncs = await core!.calls('sync_auth_token');
    expect(syncs.at(-1)?.args).toEqual({ token: null, email: null });
    expect(await page.evaluate(() => localStorage.getItem('kr-admin-meta'))).toBeNull();
    await context.close();
  });

  test('an old sign-in record that cannot be read is removed at start, whatever it holds', async () => {
    const { page, goto, context, base } = await app.open({
      storage: { 'kr-admin-auth': '{"token":"tok-in-the-clear", "expires_at":' }
    });
    await goto('/');
    await page.waitForURL(`${base}/app/auth`);
    expect(await page.evaluate(() => localStorage.getItem('kr-admin-auth'))).toBeNull();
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
    expect((await core!.calls('sync_auth_token'))[0].args).toEqual({ token, email: 'ada@example.com' });
    expect(await core!.calls('auth_state')).toEqual([]);
    const stored = await page.evaluate(() => ({ ...localStorage }));
    expect(stored['kr-admin-auth']).toBeUndefined();
    expect(stored['kr-admin-meta']).not.toContain(token);
    await context.close();
  });
});
