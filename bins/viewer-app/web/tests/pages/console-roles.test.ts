// The roles console in the built app against the fake conductor's console model.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole, permissionId, type ConsoleRole } from './conductor-console';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let bob: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;
let helpdesk: ConsoleRole;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada Lovelace' });
  bob = app.accounts.addUser({ email: 'bob@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['users.manage', 'roles.manage'], [bob.id]: [] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
  helpdesk = model.addRole({ name: 'Helpdesk', description: 'First line <b>support</b>', permissions: [permissionId('sessions.connect')] });
});

async function openRoles(user: AccountUser = ada) {
  const opened = await app.open({ signedInAs: user });
  await opened.goto('/app/admin/roles');
  await expect(opened.page.getByTestId('console-row').first()).toBeVisible();
  return opened;
}

const row = (page: Page, name: string) => page.getByTestId('console-row').filter({ hasText: name });
const permission = (page: Page, name: string) => page.locator(`[data-testid="permission"][data-name="${name}"]`).getByRole('checkbox');
const saveButton = (page: Page) => page.getByTestId('console-header').getByRole('button', { name: 'Save' });
/** The save button whatever it reads ("Save" or "Saving…"): the last one of the header. */
const headerSave = (page: Page) => page.getByTestId('console-header').getByRole('button').last();
const base = () => `/api/v1/orgs/${org.id}`;
const calls = (method: string, path: string) => app.conductor.requests.filter((r) => r.method === method && r.path === path);

test('the list shows every role with its system badge, and the first is selected with its stored ticks', async () => {
  const { page } = await openRoles();
  await expect(page.getByTestId('console-row')).toHaveText([/^Owner\s*System$/, /^Member\s*System$/, /^Helpdesk\s*$/]);
  await expect(page.getByTestId('console-count')).toHaveText('3');
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Owner');
  await expect(permission(page, 'org.delete')).toBeChecked();

  await row(page, 'Helpdesk').click();
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Helpdesk');
  // Outside text stays text.
  await expect(page.getByTestId('console-header').locator('p')).toHaveText('First line <b>support</b>');
  await expect(permission(page, 'sessions.connect')).toBeChecked();
  await expect(permission(page, 'org.delete')).not.toBeChecked();
  await expect(page.locator('[data-testid="permission"][data-name="org.manage"]')).toContainText('Edit organization settings');

  await page.getByRole('searchbox').fill('  FIRST line ');
  await expect(page.getByTestId('console-row')).toHaveText([/^Helpdesk\s*$/]);
  await page.getByRole('searchbox').fill('nothing like it');
  await expect(page.getByTestId('console-list-empty')).toHaveText('No matches.');
});

test('two ticks save the ids in the order ticked, and the saved ticks stay without a new fetch', async () => {
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await expect(permission(page, 'sessions.connect')).toBeChecked();
  await expect(saveButton(page)).toBeDisabled();

  await permission(page, 'devices.manage').click();
  await permission(page, 'audit.view').click();
  await expect(saveButton(page)).toBeEnabled();
  const fetchesBefore = calls('GET', `${base()}/roles/${helpdesk.id}/permissions`).length;
  await saveButton(page).click();

  await expect(saveButton(page)).toBeDisabled();
  await expect.poll(() => helpdesk.permissions).toEqual([permissionId('sessions.connect'), permissionId('devices.manage'), permissionId('audit.view')]);
  expect(calls('POST', `${base()}/roles/${helpdesk.id}/permissions`).map((r) => r.body)).toEqual([
    { permission_ids: [permissionId('sessions.connect'), permissionId('devices.manage'), permissionId('audit.view')] }
  ]);
  await expect(permission(page, 'audit.view')).toBeChecked();
  expect(calls('GET', `${base()}/roles/${helpdesk.id}/permissions`)).toHaveLength(fetchesBefore);
});

test('ticking and unticking the same permission leaves Save disabled; a refused save keeps the ticks and shows why', async () => {
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await permission(page, 'users.manage').click();
  await expect(saveButton(page)).toBeEnabled();
  await permission(page, 'users.manage').click();
  await expect(saveButton(page)).toBeDisabled();

  await permission(page, 'users.manage').click();
  app.conductor.route('POST', `${base()}/roles/${helpdesk.id}/permissions`, { status: 409, body: { error: 'role is locked' } });
  await saveButton(page).click();
  await expect(page.getByTestId('console-error')).toHaveText('role is locked');
  await expect(permission(page, 'users.manage')).toBeChecked();
  await expect(saveButton(page)).toBeEnabled();
});

test('while a newly selected role’s set is loading, the previous ticks are neither shown nor saved onto it', async () => {
  const support = model.addRole({ name: 'Support', permissions: [permissionId('audit.view')] });
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await expect(permission(page, 'sessions.connect')).toBeChecked();
  await permission(page, 'devices.manage').click();
  await expect(saveButton(page)).toBeEnabled();

  const held = app.conductor.hold('GET', `${base()}/roles/${support.id}/permissions`);
  await row(page, 'Support').click();
  await held.arrived;
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Support');
  await expect(saveButton(page)).toBeDisabled();
  await expect(permission(page, 'devices.manage')).not.toBeChecked();
  await expect(permission(page, 'devices.manage')).toBeDisabled();
  await saveButton(page).click({ force: true });

  held.release();
  await expect(permission(page, 'audit.view')).toBeChecked();
  await expect(permission(page, 'devices.manage')).not.toBeChecked();
  await expect(permission(page, 'devices.manage')).toBeEnabled();
  await expect(saveButton(page)).toBeDisabled();
  expect(calls('POST', `${base()}/roles/${support.id}/permissions`)).toHaveLength(0);
  expect(support.permissions).toEqual([permissionId('audit.view')]);
});

test('a system role has no Delete; another role is deleted after the confirmation and the first role is selected', async () => {
  const { page } = await openRoles();
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Owner');
  await expect(saveButton(page)).toBeVisible();
  await expect(page.getByTestId('console-header').getByRole('button', { name: 'Delete' })).toHaveCount(0);

  await row(page, 'Helpdesk').click();
  await page.getByTestId('console-header').getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByRole('dialog')).toContainText('Delete role "Helpdesk"?');
  await page.getByTestId('confirm-cancel').click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  expect(calls('DELETE', `${base()}/roles/${helpdesk.id}`)).toHaveLength(0);

  await page.getByTestId('console-header').getByRole('button', { name: 'Delete' }).click();
  await page.getByTestId('confirm-ok').click();
  await expect(row(page, 'Helpdesk')).toHaveCount(0);
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Owner');
  expect(model.roles.map((r) => r.name)).toEqual(['Owner', 'Member']);
});

test('without roles.manage the ticks show read-only and no control changes anything', async () => {
  model.assign(helpdesk, 'user', ada.id);
  const { page } = await openRoles(bob);
  await expect(permission(page, 'org.manage')).toBeChecked();
  await expect(permission(page, 'org.manage')).toBeDisabled();
  await row(page, 'Helpdesk').click();
  await expect(permission(page, 'sessions.connect')).toBeChecked();
  await expect(permission(page, 'sessions.connect')).toBeDisabled();
  await page.getByRole('tab', { name: 'Assignments' }).click();
  await expect(page.getByTestId('assignment')).toHaveCount(1);
  await expect(page.getByRole('button', { name: /New role|Delete|Save|Assign|Revoke/ })).toHaveCount(0);
  await expect(page.getByTestId('assignment').getByRole('button')).toHaveCount(0);
});

test('an assigned member without a display name shows the e-mail; the revoke control is named for what it does', async () => {
  const dora = app.accounts.addUser({ email: 'dora@example.com', display_name: '' });
  org.members.set(dora.id, []);
  model.assign(helpdesk, 'user', dora.id);
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await page.getByRole('tab', { name: 'Assignments' }).click();
  await expect(page.getByTestId('assignment')).toHaveText([/dora@example\.com/]);
  await expect(page.getByTestId('assignment').getByRole('button', { name: 'Revoke role' })).toHaveCount(1);
});

test('assign: a member, then the subject type switch clears the choice; a group is assigned and revoked; a left member shows its id', async () => {
  const team = model.addGroup({ name: 'Night shift', members: [bob.id] });
  model.assign(helpdesk, 'user', 'user-who-left');
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await page.getByRole('tab', { name: 'Assignments' }).click();
  await expect(page.getByTestId('assignment')).toHaveText([/user-who-left/]);

  await page.getByRole('button', { name: 'Assign', exact: true }).click();
  const dialog = page.getByRole('dialog');
  const submit = dialog.getByRole('button', { name: 'Assign', exact: true });
  await expect(submit).toBeDisabled();
  await dialog.locator('#assign-subject').selectOption({ label: 'bob@example.com' });
  await expect(submit).toBeEnabled();
  await dialog.locator('#assign-type').selectOption('user_group');
  await expect(dialog.locator('#assign-subject')).toHaveValue('');
  await expect(submit).toBeDisabled();
  await dialog.locator('#assign-subject').selectOption({ label: 'Night shift' });
  await submit.click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('assignment')).toHaveText([/user-who-left/, /Night shift/]);
  expect(model.assignments.filter((a) => a.role_id === helpdesk.id).map((a) => [a.subject_type, a.subject_id])).toEqual([
    ['user', 'user-who-left'],
    ['user_group', team.id]
  ]);
  // Assigned through the group, the role's keys are bob's now.
  expect(model.keysOf(bob.id).has('sessions.connect')).toBe(true);

  // The same subject again: the conductor refuses and the dialog keeps its choice.
  await page.getByRole('button', { name: 'Assign', exact: true }).click();
  await dialog.locator('#assign-type').selectOption('user_group');
  await dialog.locator('#assign-subject').selectOption({ label: 'Night shift' });
  await dialog.getByRole('button', { name: 'Assign', exact: true }).click();
  await expect(dialog.getByRole('alert')).toHaveText('the role is already assigned to this subject');
  await expect(dialog.locator('#assign-subject')).toHaveValue(team.id);
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  await page.getByTestId('assignment').filter({ hasText: 'Night shift' }).getByRole('button').click();
  await expect(page.getByRole('dialog')).toContainText('Revoke this assignment?');
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('assignment')).toHaveText([/user-who-left/]);
});

test('create: a blank name cannot be sent, a refusal stays in the dialog, and the created role is selected', async () => {
  const { page } = await openRoles();
  await page.getByRole('button', { name: 'New role' }).click();
  const dialog = page.getByRole('dialog');
  const create = dialog.getByRole('button', { name: 'Create' });
  await dialog.locator('#role-name').fill('   ');
  await expect(create).toBeDisabled();
  await dialog.locator('#role-name').fill('Helpdesk');
  await create.click();
  await expect(dialog.getByRole('alert')).toHaveText('a role with this name already exists');

  await dialog.locator('#role-name').fill('  Auditors ');
  await dialog.locator('#role-description').fill('   ');
  await create.click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Auditors');
  expect(calls('POST', `${base()}/roles`).at(-1)?.body).toEqual({ name: 'Auditors', description: null });

  await page.getByRole('button', { name: 'New role' }).click();
  await expect(dialog.locator('#role-name')).toHaveValue('');
});

test('a save that ends after the user switched organisations shows nothing under the new one', async () => {
  const other = app.accounts.addOrg('Beta', { [ada.id]: ['roles.manage'] });
  new ConductorConsole(app.conductor, app.accounts, other).addRole({ name: 'Beta only' });
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await permission(page, 'audit.view').click();
  app.conductor.route('POST', `${base()}/roles/${helpdesk.id}/permissions`, { status: 500, body: { error: 'stale failure from Acme' } });
  const held = app.conductor.hold('POST', `${base()}/roles/${helpdesk.id}/permissions`);
  await saveButton(page).click();
  await held.arrived;

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Owner/, /Member/, /Beta only/]);
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Owner');
  // The save under way is Acme's Helpdesk's: Beta's role has nothing to save and is not saving.
  await expect(headerSave(page)).toHaveText('Save');
  await expect(headerSave(page)).toBeDisabled();
  const acmeAnswer = page.waitForResponse((r) => r.url().endsWith(`${base()}/roles/${helpdesk.id}/permissions`));
  held.release();
  await (await acmeAnswer).finished();
  // A Beta answer asked for after Acme's failure arrived: once it shows, that failure has been handled.
  await row(page, 'Beta only').click();
  await page.getByRole('tab', { name: 'Assignments' }).click();
  await expect(page.getByText('No subjects assigned.')).toBeVisible();
  await expect(page.getByTestId('console-error')).toHaveCount(0);
});

test('after a switch no request names the former organisation\'s roles', async () => {
  const other = app.accounts.addOrg('Beta', { [ada.id]: ['roles.manage'] });
  new ConductorConsole(app.conductor, app.accounts, other).addRole({ name: 'Beta only' });
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await page.getByRole('tab', { name: 'Assignments' }).click();
  await expect(page.getByText('No subjects assigned.')).toBeVisible();

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Owner');
  await expect(page.getByText('No subjects assigned.')).toBeVisible();
  await page.getByRole('tab', { name: 'Permissions' }).click();
  await expect(permission(page, 'org.delete')).toBeChecked();
  const askedBeta = app.conductor.requests.filter((r) => r.path.startsWith(`/api/v1/orgs/${other.id}/`)).map((r) => r.path);
  expect(askedBeta.filter((path) => model.roles.some((role) => path.includes(role.id)))).toEqual([]);
});

test('a save under way for one role leaves another role\'s Save alone', async () => {
  const { page } = await openRoles();
  await row(page, 'Helpdesk').click();
  await permission(page, 'audit.view').click();
  const held = app.conductor.hold('POST', `${base()}/roles/${helpdesk.id}/permissions`);
  await saveButton(page).click();
  await held.arrived;
  await expect(headerSave(page)).toHaveText('Saving…');

  await row(page, 'Member').click();
  await expect(permission(page, 'sessions.connect')).toBeChecked();
  await permission(page, 'audit.view').click();
  await expect(headerSave(page)).toHaveText('Save');
  await expect(headerSave(page)).toBeEnabled();
  // Still under way (a request given up after 15 s would also free the button, with an error).
  await expect(page.getByTestId('console-error')).toHaveCount(0);
  held.release();
  await row(page, 'Helpdesk').click();
  await expect(headerSave(page)).toHaveText('Save');
  await expect(headerSave(page)).toBeDisabled();
  expect(helpdesk.permissions).toEqual([permissionId('sessions.connect'), permissionId('audit.view')]);
});
