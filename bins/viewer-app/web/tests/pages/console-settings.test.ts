// Organisation settings in the built app against the fake conductor.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole } from './conductor-console';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let acme: AccountOrg;
let acmeConsole: ConductorConsole;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  const bob = app.accounts.addUser({ email: 'bob@example.com' });
  const cy = app.accounts.addUser({ email: 'cy@example.com' });
  acme = app.accounts.addOrg('Acme', { [ada.id]: ['org.manage', 'org.delete'], [bob.id]: [], [cy.id]: [] });
  acme.logo_url = 'https://acme.example/logo.png';
  acmeConsole = new ConductorConsole(app.conductor, app.accounts, acme);
  acmeConsole.devices.addDevice({ display_name: 'Front desk' });
  acmeConsole.devices.addDevice({ display_name: 'Back office' });
});

function addBeta(keys = ['org.manage', 'org.delete']) {
  const beta = app.accounts.addOrg('Beta', { [ada.id]: keys });
  new ConductorConsole(app.conductor, app.accounts, beta).devices.addDevice({ display_name: 'Lab' });
  return beta;
}

async function openSettings(storage?: Record<string, string>) {
  const opened = await app.open({ signedInAs: ada, storage });
  await opened.goto('/app/admin/settings');
  return opened;
}

const count = (page: Page, which: 'members' | 'devices') => page.getByTestId(`settings-${which}`).locator('p');
const dialog = (page: Page) => page.getByRole('dialog');
const confirmButton = (page: Page) => dialog(page).getByRole('button', { name: 'Delete organization' });

async function switchTo(page: Page, name: string) {
  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name }).click();
}

test('the identity and the counts of the active organisation, and again for the next one', async () => {
  addBeta();
  const { page } = await openSettings();
  await expect(count(page, 'members')).toHaveText('3');
  await expect(count(page, 'devices')).toHaveText('2');
  await expect(page.locator('#settings-name')).toHaveValue('Acme');
  await expect(page.locator('#settings-name')).toBeDisabled();
  await expect(page.locator('#settings-logo')).toHaveValue('https://acme.example/logo.png');
  await expect(page.getByTestId('settings-org-id')).toHaveText(acme.id);
  const created = await page.evaluate(() => new Date('2026-01-05T10:00:00Z').toLocaleString());
  await expect(page.getByTestId('settings-created')).toHaveText(created);

  await switchTo(page, 'Beta');
  await expect(page.locator('#settings-name')).toHaveValue('Beta');
  await expect(count(page, 'members')).toHaveText('1');
  await expect(count(page, 'devices')).toHaveText('1');
  await expect(page.locator('#settings-logo')).toHaveValue('');
});

test('counts asked for the previous organisation are dropped when they land after a switch', async () => {
  const beta = addBeta();
  const held = app.conductor.hold('GET', `/api/v1/orgs/${acme.id}/devices`);
  const { page } = await openSettings();
  await held.arrived;
  await switchTo(page, 'Beta');
  await expect(count(page, 'members')).toHaveText('1');
  const acmeAnswer = page.waitForResponse((r) => r.url().endsWith(`/api/v1/orgs/${acme.id}/devices`));
  held.release();
  await (await acmeAnswer).finished();
  // A later load of Beta's counts that fails keeps whatever counts are shown: still Beta's.
  app.conductor.route('GET', `/api/v1/orgs/${beta.id}/members`, { status: 503, body: { error: 'later' } });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-error')).toHaveText('later');
  await expect(count(page, 'members')).toHaveText('1');
  await expect(count(page, 'devices')).toHaveText('1');
});

test('a failed count load shows the conductor’s text and keeps the counts it had', async () => {
  const { page } = await openSettings();
  await expect(count(page, 'members')).toHaveText('3');
  app.conductor.route('GET', `/api/v1/orgs/${acme.id}/members`, { status: 503, body: { error: 'members are resting' } });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-error')).toHaveText('members are resting');
  await expect(count(page, 'members')).toHaveText('3');
});

test('without org.delete there is no danger zone', async () => {
  acme.members.set(ada.id, ['org.manage']);
  const { page } = await openSettings();
  // The rights are in once a key held shows: org.manage offers this page in the sidebar.
  await expect(page.getByTestId('sidebar').locator('a[href="/app/admin/settings"]')).toBeVisible();
  await expect(count(page, 'members')).toHaveText('3');
  await expect(page.getByTestId('settings-danger-zone')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Delete organization' })).toHaveCount(0);
});

test('without an organisation only the note shows and nothing is asked', async () => {
  const loner = app.accounts.addUser({ email: 'loner@example.com' });
  const { page, goto } = await app.open({ signedInAs: loner });
  await goto('/app/admin/settings');
  await expect(page.getByTestId('settings-no-org')).toHaveText('Select or create an organization first.');
  // The list is known to be empty once the switcher says so; the page has decided by then.
  await page.getByTestId('org-switcher').click();
  await expect(page.getByText('No organizations yet.')).toBeVisible();
  await expect(page.getByTestId('settings-identity')).toHaveCount(0);
  expect(app.conductor.requests.filter((r) => r.path === '/api/v1/orgs')).not.toHaveLength(0);
  expect(app.conductor.requests.filter((r) => /\/(members|devices)$/.test(r.path))).toEqual([]);
});

test('the delete button needs the password and the name exactly; a wrong password keeps the dialog with the conductor’s text', async () => {
  const { page } = await openSettings();
  await page.getByRole('button', { name: 'Delete organization' }).click();
  await expect(dialog(page)).toContainText('To confirm, type the organization name exactly: Acme');
  await expect(page.locator('#settings-delete-name')).toHaveAttribute('placeholder', 'Acme');
  await expect(confirmButton(page)).toBeDisabled();

  await page.locator('#settings-delete-password').fill('nope');
  for (const typed of ['Acme ', 'acme', ' Acme', 'ACME']) {
    await page.locator('#settings-delete-name').fill(typed);
    await expect(confirmButton(page), typed).toBeDisabled();
  }
  await page.locator('#settings-delete-name').fill('Acme');
  await expect(confirmButton(page)).toBeEnabled();
  await page.locator('#settings-delete-password').fill('');
  await expect(confirmButton(page)).toBeDisabled();

  await page.locator('#settings-delete-password').fill('wrong password');
  await confirmButton(page).click();
  await expect(dialog(page).getByRole('alert')).toHaveText('current password is incorrect');
  await expect(page.locator('#settings-delete-name')).toHaveValue('Acme');
  // The refusal came from the conductor, asked once with the password as typed; the organisation is still there.
  const deletions = app.conductor.requests.filter((r) => r.method === 'DELETE' && r.path === `/api/v1/orgs/${acme.id}`);
  expect(deletions.map((r) => r.body)).toEqual([{ current_password: 'wrong password' }]);
  expect(app.accounts.orgs.has(acme.id)).toBe(true);

  // Opening it again starts empty.
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  // The closing dialog still holds its own "Delete organization" button.
  await expect(dialog(page)).toHaveCount(0);
  await page.getByRole('button', { name: 'Delete organization' }).click();
  await expect(page.locator('#settings-delete-password')).toHaveValue('');
  await expect(page.locator('#settings-delete-name')).toHaveValue('');
  await expect(dialog(page).getByRole('alert')).toHaveCount(0);
});

async function deleteAcme(page: Page) {
  await page.getByRole('button', { name: 'Delete organization' }).click();
  await page.locator('#settings-delete-password').fill(ada.password);
  await page.locator('#settings-delete-name').fill('Acme');
  await confirmButton(page).click();
}

test('deleting one of several organisations makes the first remaining one active on the devices page', async () => {
  const beta = addBeta();
  const { page, base } = await openSettings();
  await deleteAcme(page);
  await page.waitForURL(`${base}/app/devices`);
  await expect(page.getByTestId('org-switcher')).toContainText('Beta');
  await expect.poll(() => app.accounts.orgs.has(acme.id)).toBe(false);
  await expect.poll(() => page.evaluate(() => localStorage.getItem('kr-admin-active-org'))).toBe(beta.id);
});

test('when the list cannot be reloaded after the deletion, the deleted organisation is still not the active one', async () => {
  const beta = addBeta();
  const { page, base } = await openSettings();
  await expect(count(page, 'members')).toHaveText('3');
  app.conductor.route('GET', '/api/v1/orgs', { status: 503, body: { error: 'try later' } });
  await deleteAcme(page);
  await page.waitForURL(`${base}/app/devices`);
  await expect(page.getByTestId('org-switcher')).toContainText('Beta');
  await expect.poll(() => page.evaluate(() => localStorage.getItem('kr-admin-active-org'))).toBe(beta.id);
});

test('deleting the only organisation signs the user out', async () => {
  const { page, base } = await openSettings();
  await deleteAcme(page);
  await page.waitForURL(`${base}/app/auth`);
  await expect.poll(() => app.conductor.requests.some((r) => r.method === 'POST' && r.path === '/auth/logout')).toBe(true);
  await expect.poll(() => app.accounts.orgs.size).toBe(0);
});
