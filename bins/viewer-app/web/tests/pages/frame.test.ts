// The application frame in the built app: navigation by permission keys, the
// organisation switcher, the collapsed sidebar, the version, the update
// banner, the theme and language menus and signing out.
import { each, expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountUser } from './conductor-accounts';
import { accountPages } from './account-pages';
import { WINDOWS_UA } from './account-session';

const app = accountPages();
let ada: AccountUser;

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com' });
});

const sections = (page: Page) =>
  page.locator('[data-testid="sidebar"] nav [data-section]').evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));

const navLinks = (page: Page) =>
  page.locator('[data-testid="sidebar"] nav a').evaluateAll((els) => els.map((e) => e.getAttribute('href')));

test.describe('navigation', () => {
  test('sections follow the keys of the active organisation, and switching organisations switches them', async () => {
    app.accounts.addOrg('Acme', { [ada.id]: ['policies.manage'] });
    app.accounts.addOrg('Beta', { [ada.id]: ['org.manage', 'users.manage', 'audit.view'] });
    const { page, goto, context } = await app.open({ signedInAs: ada });
    await goto('/app/devices');
    await expect.poll(() => sections(page)).toEqual(['nav.home', 'nav.deployment_section']);
    await expect.poll(() => navLinks(page)).toEqual([
      '/app/devices',
      '/app/sessions',
      '/app/transfers',
      '/app/support',
      '/app/admin/deployments',
      '/app/admin/policies'
    ]);
    await expect(page.locator('nav a[aria-current="page"]')).toHaveAttribute('href', '/app/devices');

    await page.getByTestId('org-switcher').click();
    const menu = page.getByRole('menu');
    await expect(menu.getByRole('menuitem')).toHaveText(['Acme', 'Beta']);
    await expect(menu.getByRole('menuitem', { name: 'Acme' }).getByLabel('active')).toHaveCount(1);
    await menu.getByRole('menuitem', { name: 'Beta' }).click();
    await expect.poll(() => sections(page)).toEqual(['nav.home', 'nav.organization', 'nav.users_section', 'nav.admin_section']);
    await expect(page.getByTestId('org-switcher')).toContainText('Beta');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kr-admin-active-org'))).toBe([...app.accounts.orgs.values()][1].id);
    await context.close();
  });

  test('without an organisation only the home section shows and the switcher says so', async () => {
    const { page, goto, context } = await app.open({ signedInAs: ada });
    await goto('/app/devices');
    await expect(page.getByTestId('org-switcher')).toContainText('KestRova');
    await expect.poll(() => sections(page)).toEqual(['nav.home']);
    await page.getByTestId('org-switcher').click();
    await expect(page.getByRole('menu')).toContainText('No organizations yet.');
    await expect(page.getByRole('menuitem', { name: 'Create organization' })).toHaveCount(0);
    await context.close();
  });

  test('a user who may create an organisation creates one, and it becomes active', async () => {
    const maker = app.accounts.addUser({ email: 'maker@example.com', can_create_org: true });
    app.accounts.addOrg('First', { [maker.id]: [] });
    const { page, goto, context } = await app.open({ signedInAs: maker });
    await goto('/app/devices');
    await expect(page.getByTestId('org-switcher')).toContainText('First');
    await page.getByTestId('org-switcher').click();
    await page.getByRole('menuitem', { name: 'Create organization' }).click();
    const dialog = page.getByRole('dialog');
    const create = dialog.getByRole('button', { name: 'Create', exact: true });
    await page.locator('#create-org-name').fill('   ');
    await expect(create).toBeDisabled();
    await page.locator('#create-org-name').fill('  Second  ');
    await create.click();
    await dialog.waitFor({ state: 'detached' });
    await expect(page.getByTestId('org-switcher')).toContainText('Second');
    expect([...app.accounts.orgs.values()].map((o) => o.name)).toEqual(['First', 'Second']);
    // The creator holds every key in the new organisation.
    await expect.poll(() => sections(page)).toContain('nav.organization');
    await context.close();
  });

  test('a refused creation keeps the dialog open with the conductor’s text', async () => {
    const maker = app.accounts.addUser({ email: 'maker2@example.com', can_create_org: true });
    app.conductor.route('POST', '/api/v1/orgs', { status: 409, body: { error: 'an organization with this name exists' } });
    const { page, goto, context } = await app.open({ signedInAs: maker });
    await goto('/app/devices');
    await page.getByTestId('org-switcher').click();
    await page.getByRole('menuitem', { name: 'Create organization' }).click();
    await page.locator('#create-org-name').fill('Acme');
    await page.getByRole('dialog').getByRole('button', { name: 'Create', exact: true }).click();
    await expect(page.getByRole('dialog').getByRole('alert')).toHaveText('an organization with this name exists');
    await expect(page.locator('#create-org-name')).toHaveValue('Acme');
    await context.close();
  });
});

test.describe('sidebar', () => {
  test('the collapsed state persists across a reload; a stored value other than "true" starts expanded', async () => {
    const { page, goto, context } = await app.open({
      signedInAs: ada,
      storage: { 'kestrova.sidebar.collapsed': 'yes' }
    });
    await goto('/app/devices');
    const sidebar = page.getByTestId('sidebar');
    await expect(sidebar).toHaveAttribute('data-collapsed', 'false');
    await expect(page.getByTestId('app-version')).toHaveText('v0.6.2');
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await expect(sidebar).toHaveAttribute('data-collapsed', 'true');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kestrova.sidebar.collapsed'))).toBe('true');
    // Collapsed, labels give way to tooltips and the version is hidden.
    await expect(page.locator('nav a[href="/app/devices"]')).toHaveAttribute('title', 'My devices');
    await expect(page.getByTestId('app-version')).toHaveCount(0);
    await page.reload();
    await expect(page.getByTestId('sidebar')).toHaveAttribute('data-collapsed', 'true');
    await page.getByRole('button', { name: 'Expand sidebar' }).click();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kestrova.sidebar.collapsed'))).toBe('false');
    await context.close();
  });

  each([
    { name: 'a Windows user agent shows the update banner', ua: WINDOWS_UA, banner: true },
    { name: 'another user agent never checks', ua: undefined, banner: false }
  ])('$name', async ({ ua, banner }) => {
    const { page, goto, context, core } = await app.open({
      signedInAs: ada,
      userAgent: ua,
      answers: { 'updater.check': { result: { available: true, version: '0.7.0', body: 'Fixes' } } }
    });
    await goto('/app/devices');
    await expect(page.getByTestId('app-version')).toHaveText('v0.6.2');
    if (banner) {
      await expect(page.getByTestId('update-banner')).toContainText('Update available (v0.7.0)');
      await expect(page.getByTestId('update-banner').getByRole('button', { name: 'Update now' })).toHaveCount(1);
    } else {
      // The version shown (above) was asked in the same breath as a check would have been.
      await expect(page.getByTestId('update-banner')).toHaveCount(0);
      await expect.poll(() => core!.calls('updater.check')).toEqual([]);
    }
    await context.close();
  });

  test('updating: progress from the download events, then a restart; a failure shows its text and can be retried', async () => {
    const { page, goto, context, core } = await app.open({
      signedInAs: ada,
      userAgent: WINDOWS_UA,
      answers: { 'updater.check': { result: { available: true, version: '0.7.0', body: null } } }
    });
    await goto('/app/devices');
    // The download waits for the test: progress goes out on the page's channel, and the call settles when released.
    await core!.hold('updater.download_and_install');
    const banner = page.getByTestId('update-banner');
    await banner.getByRole('button', { name: 'Update now' }).click();
    const first = await core!.waitForCall('updater.download_and_install');
    const send = (m: unknown) => core!.send(first.args.onEvent, m);
    await send({ event: 'Started', data: { contentLength: 1000 } });
    await send({ event: 'Progress', data: { chunkLength: 250 } });
    await expect(banner).toContainText('Downloading… 25%');
    await expect(banner.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
    await core!.release('updater.download_and_install', { error: 'signature mismatch' });
    await expect(banner).toContainText('signature mismatch');
    await expect.poll(() => core!.calls('process.restart')).toEqual([]);

    await banner.getByRole('button', { name: 'Update now' }).click();
    const second = await core!.waitForCall('updater.download_and_install');
    await expect(banner).toContainText('Downloading… 0%');
    await core!.send(second.args.onEvent, { event: 'Finished' });
    await core!.release('updater.download_and_install', { result: null });
    await expect.poll(async () => (await core!.calls('process.restart')).length).toBe(1);
    await expect(banner).toContainText('Downloading… 100%');
    await context.close();
  });

  test('theme and language menus switch the mode and the texts', async () => {
    const { page, goto, context } = await app.open({ signedInAs: ada });
    await goto('/app/devices');
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    await page.getByRole('button', { name: 'Theme' }).click();
    await page.getByRole('menuitem', { name: 'Light' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false);
    await page.getByRole('button', { name: 'Language' }).click();
    await page.getByRole('menuitem', { name: 'Czech (Čeština)' }).click();
    await expect(page.locator('nav a[href="/app/devices"]')).toContainText('Moje zařízení');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kestrova.locale'))).toBe('cs');
    await context.close();
  });

  test('signing out tells the conductor and the core and goes to the sign-in page', async () => {
    const { page, goto, context, core, base } = await app.open({ signedInAs: ada });
    await goto('/app/devices');
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL(`${base}/app/auth`);
    await expect.poll(() => app.accounts.tokens.size).toBe(0);
    await expect.poll(async () => (await core!.calls('sync_auth_token')).at(-1)?.args).toEqual({ token: null, email: null });
    await expect.poll(() => page.evaluate(() => localStorage.getItem('kr-admin-meta'))).toBeNull();
    await page.goBack();
    await page.waitForURL(`${base}/app/auth`);
    await context.close();
  });
});

each([
  { name: 'Linux', platform: 'Linux x86_64', keys: ['Ctrl', 'K'] },
  { name: 'macOS', platform: 'MacIntel', keys: ['⌘', 'K'] }
])('the search field shows its shortcut as the keys of $name', async ({ platform, keys }) => {
  const { page, goto, context } = await app.open({ signedInAs: ada });
  await page.addInitScript((p) => Object.defineProperty(navigator, 'platform', { get: () => p }), platform);
  await goto('/app/devices');
  await expect(page.getByTestId('search-shortcut').locator('kbd')).toHaveText(keys);
  await context.close();
});
