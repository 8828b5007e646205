// The deployments console in the built app against the fake conductor's console model.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole } from './conductor-console';
import { ConductorDeployments, fakeBundle, type FakeDeployment } from './conductor-deployments';
import { accountPages } from './account-pages';
import { rurevaravOrigin } from '../../src/lib/api/build-settings';

const app = accountPages();
let ada: AccountUser;
let bob: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;
let deps: ConductorDeployments;
let office: FakeDeployment;
let kiosks: FakeDeployment;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  bob = app.accounts.addUser({ email: 'bob@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['deployments.manage'], [bob.id]: [] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
  deps = new ConductorDeployments(model);
  const helpdesk = model.addPolicy({ name: 'Helpdesk', is_default: true });
  model.addPolicy({ name: 'Kiosk' });
  const floor = model.devices.addGroup('Floor 2');
  office = deps.add(
    { name: 'Head office', logo_url: 'https://cdn.example.com/logo.png', default_device_group_id: floor.id, default_assignee_user_id: bob.id, policy_id: helpdesk.id, update_mode: 'manual' },
    true
  );
  kiosks = deps.add({ name: 'Kiosks' });
});

const base = () => `/api/v1/orgs/${org.id}/deployments`;
const sent = (method: string, path: string) => app.conductor.requests.filter((r) => r.method === method && r.path === path);

async function openDeployments(user: AccountUser = ada) {
  const opened = await app.open({ signedInAs: user });
  await opened.goto('/app/admin/deployments');
  await expect(opened.page.locator('#deployment-name')).toHaveValue('Head office');
  return opened;
}

const row = (page: Page, name: string) => page.getByTestId('console-row').filter({ hasText: name });
const header = (page: Page) => page.getByTestId('console-header');
const saveButton = (page: Page) => header(page).getByRole('button', { name: 'Save' });
const dialog = (page: Page) => page.getByRole('dialog');
const installerLine = (page: Page) => page.getByTestId('deployment-installer-line');
const tokenButton = (page: Page) => page.getByTestId('deployment-token').getByRole('button').first();

/** The configuration file's text as the host reads it. */
const configText = (token: string) =>
  `{\n  "rurevarav_url": "${rurevaravOrigin}",\n  "organization_id": "${org.id}",\n  "install_token": "${token}"\n}`;

test('the list marks deployments with a token; the first fills the form, the other shows no installer yet', async () => {
  const { page } = await openDeployments();
  await expect(page.getByTestId('console-row')).toHaveText([/^Head office\s*Token$/, /^Kiosks\s*$/]);
  await expect(page.getByTestId('console-count')).toHaveText('2');
  await expect(page.locator('#deployment-group option:checked')).toHaveText('Floor 2');
  await expect(page.locator('#deployment-assignee option:checked')).toHaveText('bob@example.com');
  await expect(page.locator('#deployment-policy option')).toHaveText(['—', 'Helpdesk (default)', 'Kiosk']);
  await expect(page.locator('#deployment-policy option:checked')).toHaveText('Helpdesk (default)');
  await expect(page.locator('#deployment-update-mode option:checked')).toHaveText('Manual (wait for approval)');
  await expect(page.getByTestId('deployment-logo-caption')).toHaveText('https://cdn.example.com/logo.png');
  await expect(page.getByTestId('deployment-share-link')).toHaveText(`${rurevaravOrigin}/download/${office.bundle_share_slug}`);
  await expect(page.getByRole('button', { name: 'Download installer' })).toBeVisible();
  await expect(installerLine(page)).toContainText('The installer is built on the conductor');
  await expect(tokenButton(page)).toHaveText('Rotate token');

  await row(page, 'Kiosks').click();
  await expect(page.locator('#deployment-name')).toHaveValue('Kiosks');
  await expect(page.getByTestId('deployment-logo-caption')).toHaveText('No logo');
  await expect(page.locator('#deployment-policy')).toHaveValue('');
  await expect(page.locator('#deployment-update-mode')).toHaveValue('auto');
  await expect(installerLine(page)).toContainText('Click Save above to compile');
  await expect(page.getByRole('button', { name: 'Download installer' })).toHaveCount(0);
  await expect(page.getByTestId('deployment-share')).toHaveCount(0);
  await expect(tokenButton(page)).toHaveText('Generate token');

  await page.getByTestId('console-list').getByRole('searchbox').fill('  HEAD ');
  await expect(page.getByTestId('console-row')).toHaveText([/^Head office/]);
  await page.getByTestId('console-list').getByRole('searchbox').fill('warehouse');
  await expect(page.getByTestId('console-list-empty')).toHaveText('No matches.');
});

test('a save sends the whole form; the first one shows the token and the configuration file in its key order, a later one nothing', async () => {
  const { page } = await openDeployments();
  await row(page, 'Kiosks').click();
  await page.locator('#deployment-name').fill('Kiosks, lobby');
  await page.locator('#deployment-policy').selectOption({ label: 'Kiosk' });
  await page.locator('#deployment-update-mode').selectOption('disabled');
  await saveButton(page).click();
  await expect.poll(() => kiosks.install_token).not.toBeNull();
  await expect(page.getByTestId('deployment-config')).toHaveText(configText(kiosks.install_token!));
  await expect(page.getByTestId('deployment-token-text')).toHaveText(kiosks.install_token!);
  expect(sent('PATCH', `${base()}/${kiosks.id}`).map((r) => r.body)).toEqual([
    {
      name: 'Kiosks, lobby',
      logo_url: null,
      default_assignee_user_id: null,
      default_device_group_id: null,
      policy_id: model.policies[1].id,
      update_mode: 'disabled'
    }
  ]);
  // The refilled form shows the record as stored, and the token stays.
  await expect(row(page, 'Kiosks, lobby')).toContainText('Token');
  await expect(page.getByTestId('deployment-share')).toBeVisible();

  await page.locator('#deployment-policy').selectOption('');
  await saveButton(page).click();
  await expect.poll(() => sent('PATCH', `${base()}/${kiosks.id}`).length).toBe(2);
  await expect(page.getByTestId('deployment-token-text')).toHaveCount(0);
  await expect(page.getByTestId('deployment-config')).toHaveCount(0);
  expect(sent('PATCH', `${base()}/${kiosks.id}`)[1].body).toMatchObject({ policy_id: null });
});

test('the conductor’s refusal of a save shows in the banner and the form keeps what was typed', async () => {
  const { page } = await openDeployments();
  await page.locator('#deployment-name').fill('   ');
  await saveButton(page).click();
  await expect(page.getByTestId('console-error')).toHaveText('invalid field name');
  await expect(page.locator('#deployment-name')).toHaveValue('   ');
  await expect(saveButton(page)).toBeEnabled();
});

test('a logo up to 512 KB of an image type is embedded; one byte more, or another type, is refused and leaves the logo', async () => {
  const { page } = await openDeployments();
  const cases = [
    { size: 524_289, type: 'image/png', error: 'Logo file too large (512 KB). Max 512 KB.' },
    { size: 2_000_000, type: 'image/png', error: 'Logo file too large (1953 KB). Max 512 KB.' },
    { size: 1_000, type: 'application/pdf', error: 'Choose a PNG, JPEG, SVG or WebP image.' }
  ];
  for (const { size, type, error } of cases) {
    await page.locator('#deployment-logo').setInputFiles({ name: 'logo', mimeType: type, buffer: Buffer.alloc(size, 1) });
    await expect(page.getByTestId('console-error'), `${size} ${type}`).toHaveText(error);
    await expect(page.getByTestId('deployment-logo-caption')).toHaveText('https://cdn.example.com/logo.png');
  }

  await page.locator('#deployment-logo').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.alloc(524_288, 1) });
  await expect(page.getByTestId('deployment-logo-caption')).toHaveText('Embedded image');
  await expect(page.getByTestId('console-error')).toHaveCount(0);
  await expect(page.getByAltText('Logo preview')).toBeVisible();
  // The save ends by filling the form from the stored record: edits wait for it.
  const held = app.conductor.hold('PATCH', `${base()}/${office.id}`);
  await saveButton(page).click();
  await held.arrived;
  const busy = header(page).getByRole('button').last();
  await expect(busy).toHaveText('Building…');
  held.release();
  await expect(busy).toHaveText('Save');
  const logo = String((sent('PATCH', `${base()}/${office.id}`)[0].body as Record<string, unknown>).logo_url);
  expect(logo.startsWith('data:image/png;base64,')).toBe(true);
  expect(Buffer.from(logo.split(',')[1], 'base64')).toEqual(Buffer.alloc(524_288, 1));

  // Cleared, the logo goes out as null.
  await page.getByRole('button', { name: 'Remove logo' }).click();
  await expect(page.getByTestId('deployment-logo-caption')).toHaveText('No logo');
  await saveButton(page).click();
  await expect.poll(() => sent('PATCH', `${base()}/${office.id}`).length).toBe(2);
  expect(sent('PATCH', `${base()}/${office.id}`)[1].body).toMatchObject({ logo_url: null });
});

test('the first token is generated at once; replacing it asks first, and a failed rotation keeps the dialog open', async () => {
  const { page } = await openDeployments();
  await row(page, 'Kiosks').click();
  await tokenButton(page).click();
  await expect(page.getByTestId('deployment-token-text')).toHaveText(/^kr-install-/);
  await expect(dialog(page)).toHaveCount(0);
  expect(sent('POST', `${base()}/${kiosks.id}/rotate-token`)).toHaveLength(1);
  const first = kiosks.install_token!;
  await expect(page.getByTestId('deployment-config')).toHaveText(configText(first));

  await expect(tokenButton(page)).toHaveText('Rotate token');
  await tokenButton(page).click();
  await expect(dialog(page)).toContainText('Rotate install token?');
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog(page)).toHaveCount(0);
  await expect(page.getByTestId('deployment-token-text')).toHaveText(first);

  app.conductor.route('POST', `${base()}/${kiosks.id}/rotate-token`, { status: 500, body: { error: 'token store unavailable' } });
  await tokenButton(page).click();
  await dialog(page).getByRole('button', { name: 'Rotate token' }).click();
  await expect(page.getByTestId('console-error')).toHaveText('token store unavailable');
  await expect(dialog(page)).toContainText('Rotate install token?');
  await expect(dialog(page).getByRole('button', { name: 'Rotate token' })).toBeEnabled();
  expect(sent('POST', `${base()}/${kiosks.id}/rotate-token`)).toHaveLength(2);
});

test('a confirmed rotation shows the new token; a rotated share link replaces the old one, a refused one keeps the dialog', async () => {
  const { page } = await openDeployments();
  const before = office.install_token;
  await tokenButton(page).click();
  await dialog(page).getByRole('button', { name: 'Rotate token' }).click();
  await expect(dialog(page)).toHaveCount(0);
  expect(office.install_token).not.toBe(before);
  await expect(page.getByTestId('deployment-token-text')).toHaveText(office.install_token!);

  const oldSlug = office.bundle_share_slug!;
  await page.getByTestId('deployment-share').getByRole('button', { name: 'Rotate link' }).click();
  await expect(dialog(page)).toContainText('Rotate public share link?');
  await dialog(page).getByRole('button', { name: 'Rotate link' }).click();
  await expect(dialog(page)).toHaveCount(0);
  expect(office.bundle_share_slug).not.toBe(oldSlug);
  await expect(page.getByTestId('deployment-share-link')).toHaveText(`${rurevaravOrigin}/download/${office.bundle_share_slug}`);

  app.conductor.route('POST', `${base()}/${office.id}/rotate-share-link`, { status: 409, body: { error: 'the deployment has no installer yet' } });
  await page.getByTestId('deployment-share').getByRole('button', { name: 'Rotate link' }).click();
  await dialog(page).getByRole('button', { name: 'Rotate link' }).click();
  await expect(page.getByTestId('console-error')).toHaveText('the deployment has no installer yet');
  await expect(dialog(page)).toContainText('Rotate public share link?');
});

test('the installer is fetched with the token and written where the save dialog chose', async () => {
  const { page, core } = await openDeployments();
  await core!.answer('dialog.save', { result: '/home/ada/Downloads/office.zip' });
  await page.getByRole('button', { name: 'Download installer' }).click();
  const write = await core!.waitForCall('fs.write_file');
  expect(write.args.path).toBe('/home/ada/Downloads/office.zip');
  expect(Buffer.from(String(write.args.data_b64), 'base64')).toEqual(Buffer.from(fakeBundle(office)));
  const save = await core!.waitForCall('dialog.save');
  expect(save.args).toEqual({
    title: 'Save Windows installer bundle',
    defaultPath: 'kestrova-host-windows-head-office.zip',
    filters: [{ name: 'Installer bundle', extensions: ['zip'] }]
  });
  const fetched = sent('GET', `${base()}/${office.id}/installer-bundle`);
  expect(fetched).toHaveLength(1);
  expect(fetched[0].headers.authorization).toMatch(/^Bearer tok-/);
  expect([...fetched[0].query.entries()]).toEqual([['platform', 'windows']]);
  await expect(installerLine(page)).toContainText('The installer is built on the conductor');
});

test('a failing save dialog or write shows the download failure; a cancelled dialog writes nothing and shows nothing', async () => {
  const { page, core } = await openDeployments();
  const download = page.getByRole('button', { name: 'Download installer' });
  const failures = [
    { dialog: { error: 'dialog.save is not allowed' }, write: { result: null }, shown: 'dialog.save is not allowed' },
    { dialog: { result: '/etc/office.zip' }, write: { error: 'path outside the allowed folders: /etc/office.zip' }, shown: 'path outside the allowed folders: /etc/office.zip' }
  ];
  for (const { dialog: answer, write, shown } of failures) {
    await core!.answer('dialog.save', answer);
    await core!.answer('fs.write_file', write);
    await download.click();
    await expect(installerLine(page), shown).toHaveText(`Installer download failed: ${shown}`);
    await expect(download).toBeEnabled();
  }

  await core!.answer('dialog.save', { result: null });
  const writesBefore = (await core!.calls('fs.write_file')).length;
  await download.click();
  await expect.poll(async () => (await core!.calls('dialog.save')).length).toBe(3);
  await expect(download).toBeEnabled();
  await expect(installerLine(page)).toContainText('The installer is built on the conductor');
  await expect.poll(async () => (await core!.calls('fs.write_file')).length).toBe(writesBefore);

  // A refused fetch shows the same way.
  app.conductor.route('GET', `${base()}/${office.id}/installer-bundle`, { status: 409, body: { error: 'the deployment has no install token' } });
  await download.click();
  await expect(installerLine(page)).toHaveText('Installer download failed: the deployment has no install token');
});

test.describe('the save dialog proposes only the last part of the name the server gives', () => {
  for (const { disposition, proposed } of [
    { disposition: 'attachment; filename="kestrova-host-windows-acme.zip"', proposed: 'kestrova-host-windows-acme.zip' },
    { disposition: 'attachment; filename="../../.config/autostart/x.zip"', proposed: 'x.zip' },
    { disposition: 'attachment; filename="C:\\Users\\Public\\evil.zip"', proposed: 'evil.zip' },
    { disposition: 'attachment; filename="bundles/"', proposed: 'kestrova-host-windows.zip' },
    { disposition: 'attachment; filename="bundles/.."', proposed: 'kestrova-host-windows.zip' },
    { disposition: 'attachment; filename=""', proposed: 'kestrova-host-windows.zip' },
    { disposition: null, proposed: 'kestrova-host-windows.zip' }
  ]) {
    test(`${disposition ?? 'no header'} → ${proposed}`, async () => {
      deps.disposition = disposition;
      const { page, core } = await openDeployments();
      await core!.answer('dialog.save', { result: null });
      await page.getByRole('button', { name: 'Download installer' }).click();
      const save = await core!.waitForCall('dialog.save');
      expect(save.args.defaultPath).toBe(proposed);
    });
  }
});

test('create selects the new deployment; a refusal stays in the dialog; delete asks and selects the first left', async () => {
  const { page } = await openDeployments();
  await page.getByRole('button', { name: 'New deployment' }).click();
  const create = dialog(page).getByRole('button', { name: 'Create' });
  await expect(create).toBeDisabled();
  await page.locator('#deployment-new-name').fill('  Warehouse ');
  app.conductor.route('POST', base(), { status: 409, body: { error: 'a deployment with this name exists' } });
  await create.click();
  await expect(dialog(page).getByRole('alert')).toHaveText('a deployment with this name exists');
  await expect(page.locator('#deployment-new-name')).toHaveValue('  Warehouse ');

  // The service's own routes again, with the same deployments.
  deps = new ConductorDeployments(model);
  deps.deployments.push(office, kiosks);
  await create.click();
  await expect(dialog(page)).toHaveCount(0);
  await expect(page.locator('#deployment-name')).toHaveValue('Warehouse');
  expect(sent('POST', base()).at(-1)!.body).toEqual({ name: 'Warehouse' });

  await header(page).getByRole('button', { name: 'Delete deployment' }).click();
  await expect(dialog(page)).toContainText('"Warehouse" will be removed and its install token revoked.');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(dialog(page)).toHaveCount(0);
  await expect(page.getByTestId('console-row')).toHaveText([/^Head office/, /^Kiosks/]);
  await expect(page.locator('#deployment-name')).toHaveValue('Head office');
  await expect(page.getByRole('button', { name: 'Refresh' })).toBeEnabled();

  // A deleted deployment is gone from the list and the header at once, while the list is still being fetched again.
  const deletions = [
    { name: 'Head office', left: ['Kiosks'] },
    { name: 'Kiosks', left: [] }
  ];
  for (const { name, left } of deletions) {
    const refetch = app.conductor.hold('GET', base());
    await header(page).getByRole('button', { name: 'Delete deployment' }).click();
    await expect(dialog(page)).toContainText(`"${name}" will be removed`);
    await dialog(page).getByRole('button', { name: 'Delete' }).click();
    await refetch.arrived;
    await expect(dialog(page)).toHaveCount(0);
    await expect(page.getByTestId('console-row')).toHaveText(left.map((n) => new RegExp(`^${n}`)));
    if (left.length > 0) await expect(page.locator('#deployment-name')).toHaveValue(left[0]);
    refetch.release();
    await expect(page.getByRole('button', { name: 'Refresh' })).toBeEnabled();
  }
  await expect(page.getByTestId('console-prompt')).toHaveText('Create a deployment configuration to generate installers.');
  await expect(page.getByTestId('console-list-empty')).toHaveText('Create a deployment configuration to generate installers.');
});

test('without deployments.manage nothing can be changed, but the installer and the link can still be taken', async () => {
  const { page, core } = await openDeployments(bob);
  await expect(page.getByTestId('deployment-share-link')).toBeVisible();
  await expect(page.getByRole('button', { name: 'New deployment' })).toHaveCount(0);
  await expect(header(page).getByRole('button')).toHaveCount(0);
  await expect(page.getByRole('button', { name: /Rotate|Generate/ })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Copy link' })).toBeVisible();
  await core!.answer('dialog.save', { result: '/home/bob/office.zip' });
  await page.getByRole('button', { name: 'Download installer' }).click();
  await core!.waitForCall('fs.write_file', { path: '/home/bob/office.zip' });
});

test('the share link is copied with a check mark that passes after a moment', async () => {
  const opened = await app.open({ signedInAs: ada });
  const { page, context } = opened;
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.clock.install();
  await opened.goto('/app/admin/deployments');
  await expect(page.locator('#deployment-name')).toHaveValue('Head office');
  await page.clock.pauseAt(Date.now() + 60_000);
  const copy = page.getByRole('button', { name: 'Copy link' });
  await copy.click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(`${rurevaravOrigin}/download/${office.bundle_share_slug}`);
  await expect(copy.locator('.lucide-check')).toBeVisible();
  await page.clock.runFor(1_499);
  await expect(copy.locator('.lucide-check')).toBeVisible();
  await page.clock.runFor(1);
  await expect(copy.locator('.lucide-copy')).toBeVisible();
});

test('answers that arrive after switching organisations change nothing in the new one', async () => {
  const other = app.accounts.addOrg('Beta', { [ada.id]: ['deployments.manage'] });
  new ConductorDeployments(new ConductorConsole(app.conductor, app.accounts, other)).add({ name: 'Beta rollout' }, true);
  const { page, core } = await openDeployments();
  await core!.answer('dialog.save', { result: '/home/ada/office.zip' });
  const bundle = app.conductor.hold('GET', `${base()}/${office.id}/installer-bundle`);
  const rotation = app.conductor.hold('POST', `${base()}/${kiosks.id}/rotate-token`);
  await page.getByRole('button', { name: 'Download installer' }).click();
  await row(page, 'Kiosks').click();
  await tokenButton(page).click();
  await bundle.arrived;
  await rotation.arrived;

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.locator('#deployment-name')).toHaveValue('Beta rollout');
  bundle.release();
  rotation.release();
  await expect(page.getByRole('button', { name: 'Download installer' })).toBeEnabled();
  await expect(tokenButton(page)).toBeEnabled();
  await expect(page.getByTestId('deployment-token-text')).toHaveCount(0);
  await expect(installerLine(page)).toContainText('The installer is built on the conductor');
  await expect.poll(async () => (await core!.calls('dialog.save')).length).toBe(0);
});
