// The members console in the built app against the fake conductor's console model.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole, type ConsoleGroup } from './conductor-console';
import { accountPages } from './account-pages';

const ADMIN = ['users.manage', 'org.manage', 'groups.manage', 'roles.manage', 'devices.manage'];

const app = accountPages();
let ada: AccountUser;
let bob: AccountUser;
let carol: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;
let night: ConsoleGroup;
let day: ConsoleGroup;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada Lovelace', phone: '+420 555 0100' });
  bob = app.accounts.addUser({ email: 'bob@example.com' });
  carol = app.accounts.addUser({ email: 'carol@example.com', display_name: 'Carol', totp_enabled: true });
  org = app.accounts.addOrg('Acme', { [ada.id]: ADMIN, [bob.id]: [], [carol.id]: [] });
  // Carol belongs to a second organisation too: her account may not be deleted from here.
  app.accounts.addOrg('Elsewhere', { [carol.id]: [] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
  night = model.addGroup({ name: 'Night shift', members: [bob.id] });
  day = model.addGroup({ name: 'Day shift', members: [ada.id, bob.id] });
});

async function openMembers(user: AccountUser = ada) {
  const opened = await app.open({ signedInAs: user });
  await opened.goto('/app/admin/users');
  await expect(opened.page.getByTestId('console-row').first()).toBeVisible();
  return opened;
}

const base = () => `/api/v1/orgs/${org.id}`;
const row = (page: Page, name: string) => page.getByTestId('console-row').filter({ hasText: name });
const heading = (page: Page) => page.getByTestId('console-header').locator('h2');
const tab = (page: Page, name: string) => page.getByRole('tab', { name });
const sent = (method: string, path: string) => app.conductor.requests.filter((r) => r.method === method && r.path === path);
const permission = (page: Page, name: string) => page.locator(`[data-testid="permission"][data-name="${name}"]`).getByRole('checkbox');

test('the list in the conductor\'s order with its search; the first member is selected and its details shown', async () => {
  const { page } = await openMembers();
  await expect(page.getByTestId('console-row')).toHaveText([/Ada Lovelace/, /bob@example.com/, /Carol/]);
  await expect(heading(page)).toHaveText('Ada Lovelace');
  await expect(page.getByTestId('member-general')).toContainText('+420 555 0100');
  await expect(page.getByTestId('member-general')).toContainText('active');

  await page.getByRole('searchbox').fill('  BOB@ ');
  await expect(page.getByTestId('console-row')).toHaveText([/bob@example.com/]);
  await expect(page.getByTestId('console-count')).toHaveText('3');
  await row(page, 'bob@example.com').click();
  await expect(heading(page)).toHaveText('bob@example.com');
  // No display name and no phone: dashes, not empty cells.
  await expect(page.getByTestId('member-general').locator('dd').first()).toHaveText('—');

  await tab(page, 'Security').click();
  await page.getByRole('searchbox').fill('');
  await row(page, 'Carol').click();
  await expect(page.getByTestId('console-section')).toContainText('On');
  await expect(page.getByTestId('member-sign-ins')).toContainText('No recent activity.');
});

test('create: 9 characters keep Create disabled, 10 with a blank enable it; Generate fills 16 letters and digits; a blank name is sent as null', async () => {
  const { page } = await openMembers();
  await page.getByRole('button', { name: 'Add user' }).click();
  const dialog = page.getByRole('dialog');
  const create = dialog.getByRole('button', { name: 'Create user' });
  const password = dialog.locator('#member-new-password');
  await dialog.locator('#member-new-email').fill('bob@example.com');
  await dialog.locator('#member-new-name').fill('   ');
  await password.fill('123456789');
  await expect(create).toBeDisabled();

  await dialog.getByRole('button', { name: 'Generate' }).click();
  await expect(password).toHaveValue(/^[A-Za-z0-9]{16}$/);
  await password.fill('12345 7890');
  await expect(create).toBeEnabled();

  // The address is taken: the refusal shows in the dialog, which keeps what was typed.
  await create.click();
  await expect(dialog.getByRole('alert')).toHaveText('an account with this email already exists');
  await expect(password).toHaveValue('12345 7890');

  await dialog.locator('#member-new-email').fill('dora@example.com');
  await create.click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('console-row')).toHaveText([/Ada/, /bob@/, /Carol/, /dora@example.com/]);
  expect(sent('POST', `${base()}/members/create`).map((r) => r.body)).toEqual([
    { email: 'bob@example.com', display_name: null, password: '12345 7890' },
    { email: 'dora@example.com', display_name: null, password: '12345 7890' }
  ]);

  // Opening again starts empty, on the new-account tab.
  await page.getByRole('button', { name: 'Add user' }).click();
  await expect(dialog.locator('#member-new-email')).toHaveValue('');
  await expect(dialog.locator('#member-new-password')).toHaveValue('');
});

test('add an existing account, delete an account after typing its address, remove a member; no deletion for an account of two organisations', async () => {
  const erin = app.accounts.addUser({ email: 'erin@example.com', display_name: 'Erin' });
  const { page } = await openMembers();
  await page.getByRole('button', { name: 'Add user' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'Existing account' }).click();
  // Not an address: the form's own check keeps it from being sent.
  await dialog.locator('#member-existing-email').fill('erin');
  await dialog.getByRole('button', { name: 'Add user' }).click();
  await dialog.locator('#member-existing-email').fill('erin@example.com');
  await dialog.getByRole('button', { name: 'Add user' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('console-row')).toHaveCount(4);
  expect(sent('POST', `${base()}/members`).map((r) => r.body)).toEqual([{ email: 'erin@example.com' }]);

  await row(page, 'Carol').click();
  await expect(page.getByTestId('console-header').getByRole('button', { name: 'Remove from organization' })).toBeVisible();
  await expect(page.getByTestId('console-header').getByRole('button', { name: 'Delete account' })).toHaveCount(0);

  await row(page, 'Erin').click();
  await page.getByTestId('console-header').getByRole('button', { name: 'Delete account' }).click();
  const confirm = dialog.getByRole('button', { name: 'Delete account' });
  await dialog.locator('#member-delete-typed').fill('erin@example.co');
  await expect(confirm).toBeDisabled();
  await dialog.locator('#member-delete-typed').fill('  ERIN@example.com ');
  await confirm.click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('console-row')).toHaveCount(3);
  await expect(heading(page)).toHaveText('Ada Lovelace');
  expect(app.accounts.users.has(erin.id)).toBe(false);

  await row(page, 'bob@example.com').click();
  await page.getByTestId('console-header').getByRole('button', { name: 'Remove from organization' }).click();
  await expect(page.getByRole('dialog')).toContainText('Remove bob@example.com from this organization?');
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('console-row')).toHaveText([/Ada/, /Carol/]);
  await expect(heading(page)).toHaveText('Ada Lovelace');
});

test('removing or deleting the first listed member selects the first remaining one', async () => {
  const erin = app.accounts.addUser({ email: 'erin@example.com', display_name: 'Erin' });
  // Erin, then Bob, lead the list; Ada, who signs in, comes last.
  const keys = new Map(org.members);
  org.members.clear();
  for (const id of [erin.id, bob.id, carol.id, ada.id]) org.members.set(id, id === erin.id ? [] : keys.get(id)!);
  const { page } = await openMembers();
  await expect(page.getByTestId('console-row')).toHaveText([/Erin/, /bob@/, /Carol/, /Ada/]);
  await expect(heading(page)).toHaveText('Erin');

  await page.getByTestId('console-header').getByRole('button', { name: 'Delete account' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('#member-delete-typed').fill('erin@example.com');
  await dialog.getByRole('button', { name: 'Delete account' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/bob@/, /Carol/, /Ada/]);
  await expect(heading(page)).toHaveText('bob@example.com');

  await page.getByTestId('console-header').getByRole('button', { name: 'Remove from organization' }).click();
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('console-row')).toHaveText([/Carol/, /Ada/]);
  await expect(heading(page)).toHaveText('Carol');
  // Nothing of its own was asked about a member once it was gone.
  for (const gone of [erin, bob]) {
    const deletedAt = app.conductor.requests.findIndex((r) => r.method === 'DELETE' && r.path.includes(gone.id));
    const later = app.conductor.requests.slice(deletedAt + 1).map((r) => r.path);
    expect(later.filter((path) => path.includes(gone.id) && /\/(permissions|auth-audit|devices)$/.test(path))).toEqual([]);
  }
});

test('the add selectors say loading until both lists are in, never "all added"', async () => {
  model.devices.addDevice({ display_name: 'Kiosk' });
  const roles = app.conductor.hold('GET', `${base()}/roles`);
  const devices = app.conductor.hold('GET', `${base()}/devices`);
  const { page } = await openMembers();
  await tab(page, 'Permissions').click();
  await roles.arrived;
  await expect(page.getByTestId('member-role')).toHaveCount(0);
  await expect(page.getByText('No roles assigned.')).toBeVisible();
  await expect(page.locator('#member-assign-role option')).toHaveText(['Loading…']);
  roles.release();
  await expect(page.locator('#member-assign-role option')).toHaveText(['Choose a role…', 'Owner', 'Member']);

  await devices.arrived;
  await tab(page, 'Devices').click();
  await expect(page.getByText('This user has no device access yet.')).toBeVisible();
  await expect(page.locator('#member-grant-device option')).toHaveText(['Loading…']);
  devices.release();
  await expect(page.locator('#member-grant-device option')).toHaveText(['Choose a device to grant…', 'Kiosk']);
});

test('just after a switch the former organisation\'s keys enable nothing and ask for nothing', async () => {
  const beta = app.accounts.addOrg('Beta', { [ada.id]: ['groups.manage'] });
  const betaModel = new ConductorConsole(app.conductor, app.accounts, beta);
  betaModel.addGroup({ name: 'Beta team' });
  const { page } = await openMembers();
  await expect(page.getByRole('button', { name: 'Add user' })).toBeVisible();
  const keys = app.conductor.hold('GET', `/api/v1/orgs/${beta.id}/me/permissions`);

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await keys.arrived;
  await expect(page.getByTestId('console-row')).toHaveText([/Ada Lovelace/]);
  await tab(page, 'Permissions').click();
  await expect(permission(page, 'groups.manage')).toBeChecked();
  await expect(page.getByRole('button', { name: 'Add user' })).toHaveCount(0);
  await expect(page.getByTestId('console-header').getByRole('button')).toHaveCount(0);
  await expect(page.locator('#member-assign-role')).toHaveCount(0);

  keys.release();
  await tab(page, 'Groups').click();
  await expect(page.locator('#member-add-group option')).toHaveText(['Choose a group…', 'Beta team']);
  await expect(page.getByRole('button', { name: 'Add user' })).toHaveCount(0);
  // Acme's users.manage and roles.manage never reached Beta: no sign-ins or roles were asked of it.
  const askedBeta = app.conductor.requests.filter((r) => r.path.startsWith(`/api/v1/orgs/${beta.id}/`)).map((r) => r.path);
  expect(askedBeta.filter((path) => path.endsWith('/auth-audit') || path.endsWith('/roles') || path.endsWith('/devices'))).toEqual([]);
});

test('a device granted directly and through two groups is one row with its badges; only the direct grant can be revoked', async () => {
  const desk = model.devices.addDevice({ display_name: 'Front desk' });
  const kiosk = model.devices.addDevice({ display_name: 'Kiosk' });
  model.devices.addDevice({ display_name: 'Lab' });
  model.grant(desk, 'user_group', night.id);
  model.grant(desk, 'user', bob.id);
  model.grant(desk, 'user_group', day.id);
  model.grant(kiosk, 'user_group', night.id);
  const { page } = await openMembers();
  await row(page, 'bob@example.com').click();
  await tab(page, 'Devices').click();

  const rows = page.getByTestId('member-device');
  await expect(rows).toHaveText([/Front desk\s*Direct\s*via Night shift\s*via Day shift/, /^\s*Kiosk\s*via Night shift\s*linux\s*$/]);
  await expect(rows.getByRole('button', { name: 'Revoke access' })).toHaveCount(1);
  await expect(rows.filter({ hasText: 'Kiosk' }).getByRole('button')).toHaveCount(0);
  // Kiosk is reached only through a group, so it can still be granted directly; the desk cannot.
  await expect(page.locator('#member-grant-device option')).toHaveText(['Choose a device to grant…', 'Kiosk', 'Lab']);

  await rows.filter({ hasText: 'Front desk' }).getByRole('button', { name: 'Revoke access' }).click();
  await expect(page.getByRole('dialog')).toContainText("Revoke this user's direct access to Front desk?");
  await page.getByTestId('confirm-ok').click();
  await expect(rows.first()).toHaveText(/^\s*Front desk\s*via Night shift\s*via Day shift\s*linux\s*$/);
  await expect(rows.getByRole('button')).toHaveCount(0);
  expect(model.grants.filter((g) => g.subject_type === 'user')).toEqual([]);

  await page.locator('#member-grant-device').selectOption({ label: 'Lab' });
  await page.getByRole('button', { name: 'Grant', exact: true }).click();
  await expect(rows).toHaveText([/Front desk/, /Kiosk/, /Lab\s*Direct/]);
});

test('roles and groups: an inherited role can still be assigned directly; a failed load shows an error line and offers nothing the member may hold', async () => {
  const helpdesk = model.addRole({ name: 'Helpdesk' });
  const auditor = model.addRole({ name: 'Auditor' });
  model.assign(helpdesk, 'user_group', day.id);
  model.assign(auditor, 'user', ada.id);
  app.conductor.route('GET', `${base()}/users/${bob.id}/role-assignments`, { status: 500, body: { error: 'roles down' } });
  app.conductor.route('GET', `${base()}/user-groups/${night.id}/members`, { status: 500, body: { error: 'groups down' } });
  const { page } = await openMembers();
  await tab(page, 'Permissions').click();
  const roles = page.getByTestId('member-role');
  await expect(roles).toHaveText([/Helpdesk\s*via group\s*Day shift/, /Auditor\s*direct/]);
  await expect(roles.filter({ hasText: 'Helpdesk' }).getByRole('button')).toHaveCount(0);
  await expect(page.locator('#member-assign-role option')).toHaveText(['Choose a role…', 'Owner', 'Member', 'Helpdesk']);
  await page.locator('#member-assign-role').selectOption({ label: 'Helpdesk' });
  await page.getByRole('button', { name: 'Assign', exact: true }).click();
  await expect(roles).toHaveCount(3);
  await roles.filter({ hasText: 'Auditor' }).getByRole('button', { name: 'Revoke role' }).click();
  await page.getByTestId('confirm-ok').click();
  await expect(roles).toHaveText([/Helpdesk\s*via group/, /Helpdesk\s*direct/]);

  await row(page, 'bob@example.com').click();
  await expect(page.getByTestId('member-load-error')).toHaveText("Could not load this user's roles.");
  await expect(page.getByText('No roles assigned.')).toHaveCount(0);
  await expect(page.locator('#member-assign-role')).toHaveCount(0);

  // Night shift's members did not load: Bob may be in it, so it is not offered, and the list says it may be incomplete.
  await tab(page, 'Groups').click();
  await expect(page.getByTestId('member-load-error')).toHaveText(/Could not load the members of every group/);
  await expect(page.getByTestId('member-group')).toHaveText([/Day shift/]);
  await expect(page.locator('#member-add-group')).toBeDisabled();
  await expect(page.locator('#member-add-group option')).toHaveText(['Already in every group.']);
});

test('group changes reload the maps and the effective permissions; sign-ins are listed and failed loads say so', async () => {
  const support = model.addRole({ name: 'Support', permissions: [] });
  model.assign(support, 'user_group', night.id);
  model.audit.push(
    { recorded_at: '2026-03-02T09:00:00Z', kind: 'auth', auth_event: 'login_fail', ok: false, user_email: carol.email, device_display_name: null, device_public_id: null, ip_addr: '203.0.113.9', organization_name: null, duration_ms: null, bytes_forwarded: null },
    { recorded_at: '2026-03-01T09:00:00Z', kind: 'auth', auth_event: 'login_ok', ok: true, user_email: carol.email, device_display_name: null, device_public_id: null, ip_addr: null, organization_name: null, duration_ms: null, bytes_forwarded: null }
  );
  app.conductor.route('GET', `${base()}/users/${bob.id}/permissions`, { status: 500, body: { error: 'down' } });
  app.conductor.route('GET', `${base()}/users/${bob.id}/auth-audit`, { status: 500, body: { error: 'down' } });
  const { page } = await openMembers();
  await tab(page, 'Permissions').click();
  await expect(permission(page, 'users.manage')).toBeChecked();
  await expect(permission(page, 'org.delete')).not.toBeChecked();

  await tab(page, 'Groups').click();
  await expect(page.getByTestId('member-group')).toHaveText([/Day shift/]);
  await page.locator('#member-add-group').selectOption({ label: 'Night shift' });
  await page.getByRole('button', { name: 'Add to group' }).click();
  await expect(page.getByTestId('member-group')).toHaveText([/Night shift/, /Day shift/]);
  await tab(page, 'Permissions').click();
  await expect(page.getByTestId('member-role')).toHaveText([/Support\s*via group\s*Night shift/]);
  await expect.poll(() => sent('GET', `${base()}/users/${ada.id}/permissions`).length).toBe(2);

  await row(page, 'bob@example.com').click();
  await expect(page.getByTestId('member-load-error')).toHaveText('Could not load permissions.');
  await tab(page, 'Security').click();
  await expect(page.getByTestId('member-sign-ins')).toContainText('Could not load recent activity.');

  await row(page, 'Carol').click();
  await expect(page.getByTestId('member-sign-in')).toHaveText([/Failed sign-in\s*203.0.113.9\s*carol@example.com/, /^Signed in\s*carol@example.com/]);
  expect(sent('GET', `${base()}/users/${carol.id}/auth-audit`).map((r) => r.query.get('limit'))).toEqual(['50']);
});

test('answers asked for the previous organisation are dropped when they land after a switch; the selection stays', async () => {
  const beta = app.accounts.addOrg('Beta', { [ada.id]: ['users.manage'] });
  new ConductorConsole(app.conductor, app.accounts, beta);
  const held = app.conductor.hold('GET', `${base()}/users/${ada.id}/permissions`);
  // Beta's sign-ins are answered only after Acme's stale answer: once they show, that one has been handled.
  const betaHistory = app.conductor.hold('GET', `/api/v1/orgs/${beta.id}/users/${ada.id}/auth-audit`);
  const { page } = await openMembers();
  await tab(page, 'Permissions').click();
  await held.arrived;

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Ada Lovelace/]);
  await expect(permission(page, 'users.manage')).toBeChecked();
  await expect(permission(page, 'groups.manage')).not.toBeChecked();

  const acmeAnswer = page.waitForResponse((r) => r.url().endsWith(`${base()}/users/${ada.id}/permissions`));
  held.release();
  await (await acmeAnswer).finished();
  await betaHistory.arrived;
  betaHistory.release();
  await tab(page, 'Security').click();
  await expect(page.getByTestId('member-sign-ins')).toContainText('No recent activity.');
  await tab(page, 'Permissions').click();
  // Acme's answer (every admin key) has landed while Beta is shown: Beta's ticks stay.
  await expect(page.getByTestId('console-row')).toHaveText([/Ada Lovelace/]);
  await expect(permission(page, 'groups.manage')).not.toBeChecked();
  await expect(page.getByTestId('member-role')).toHaveCount(0);
  await expect(page.getByText('No roles assigned.')).toBeVisible();

  // A selected member who is not in the next organisation leaves the prompt until one is clicked.
  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Acme' }).click();
  await row(page, 'bob@example.com').click();
  await expect(heading(page)).toHaveText('bob@example.com');
  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Ada Lovelace/]);
  await expect(page.getByTestId('console-prompt')).toHaveText('Select a user.');
  await row(page, 'Ada Lovelace').click();
  await expect(heading(page)).toHaveText('Ada Lovelace');
});
