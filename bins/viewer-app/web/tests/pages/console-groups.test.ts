// The user groups console in the built app against the fake conductor's console model.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole, type ConsoleGroup } from './conductor-console';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let bob: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;
let night: ConsoleGroup;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada Lovelace' });
  bob = app.accounts.addUser({ email: 'bob@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['groups.manage', 'roles.manage', 'devices.manage'], [bob.id]: [] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
  night = model.addGroup({ name: 'Night shift', description: 'After hours', members: [ada.id] });
  model.addGroup({ name: 'Day shift' });
});

async function openGroups(user: AccountUser = ada) {
  const opened = await app.open({ signedInAs: user });
  await opened.goto('/app/admin/groups');
  await expect(opened.page.locator('#group-name')).toHaveValue('Night shift');
  return opened;
}

const save = (page: Page) => page.getByTestId('console-header').getByRole('button', { name: 'Save' });
const tab = (page: Page, name: string) => page.getByRole('tab', { name });
const base = () => `/api/v1/orgs/${org.id}`;

test('details: blanks alone change nothing, an emptied description is saved as null, and typing survives a refetch of the list', async () => {
  const { page } = await openGroups();
  await expect(page.getByTestId('console-header')).toContainText('1 member');
  await page.locator('#group-name').fill('  Night shift ');
  await expect(save(page)).toBeDisabled();

  await page.locator('#group-description').fill('Covers the weekend');
  // The list is fetched again in the background (another page's refresh, a poll…): the edit stays.
  const refetched = page.waitForResponse((r) => r.url().endsWith(`${base()}/user-groups`));
  await page.getByRole('button', { name: 'Refresh' }).click();
  await (await refetched).finished();
  await expect(page.getByRole('button', { name: 'Refresh' })).toBeEnabled();
  await expect(page.locator('#group-description')).toHaveValue('Covers the weekend');

  await page.locator('#group-description').fill('');
  await save(page).click();
  await expect.poll(() => night.description).toBeNull();
  expect(app.conductor.requests.filter((r) => r.method === 'PATCH').map((r) => r.body)).toEqual([{ name: 'Night shift', description: null }]);
  await expect(save(page)).toBeDisabled();

  // A change of the stored record refills the form.
  night.name = 'Graveyard';
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.locator('#group-name')).toHaveValue('Graveyard');
});

test('attaching A, B and C where B fails sends all three in order and leaves only B chosen, with its line', async () => {
  const [a, b, c] = ['Auditors', 'Billing', 'Cashiers'].map((name) => model.addRole({ name }));
  app.conductor.route('POST', `${base()}/roles/${b.id}/assignments`, { status: 409, body: { error: 'role is frozen' } });
  const { page } = await openGroups();
  await tab(page, 'Roles').click();
  await page.getByRole('button', { name: 'Attach roles' }).click();
  const dialog = page.getByRole('dialog');
  for (const name of ['Auditors', 'Billing', 'Cashiers']) await dialog.locator(`[data-testid="attach-role"][data-name="${name}"]`).getByRole('checkbox').click();
  await dialog.getByRole('button', { name: 'Attach 3 roles' }).click();

  await expect(dialog.getByRole('alert')).toHaveText('Billing: role is frozen');
  await expect(dialog.getByRole('button', { name: 'Attach 1 role' })).toBeEnabled();
  await expect(dialog.locator('[data-testid="attach-role"][data-name="Billing"]').getByRole('checkbox')).toBeChecked();
  await expect(page.getByTestId('group-role')).toHaveText([/Auditors/, /Cashiers/]);
  const sent = app.conductor.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/assignments')).map((r) => r.path);
  expect(sent).toEqual([a, b, c].map((role) => `${base()}/roles/${role.id}/assignments`));
});

test('members are added and removed; device access is granted and revoked for the whole group', async () => {
  const desk = model.devices.addDevice({ display_name: 'Front desk' });
  const { page } = await openGroups();
  await tab(page, 'Members').click();
  await expect(page.getByTestId('group-member')).toHaveText([/Ada Lovelace\s*ada@example.com/]);
  await page.locator('#group-add-member').selectOption({ label: 'bob@example.com' });
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await expect(page.getByTestId('group-member')).toHaveCount(2);
  await expect(page.locator('#group-add-member')).toBeDisabled();
  await page.getByTestId('group-member').filter({ hasText: 'bob@example.com' }).getByRole('button').click();
  await expect(page.getByRole('dialog')).toContainText('Remove bob@example.com from this group?');
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('group-member')).toHaveCount(1);
  expect(night.members).toEqual([ada.id]);

  await tab(page, 'Devices').click();
  await expect(page.getByText('This group has no device access yet.')).toBeVisible();
  await page.locator('#group-grant-device').selectOption({ label: 'Front desk' });
  await page.getByRole('button', { name: 'Grant', exact: true }).click();
  await expect(page.getByTestId('group-device')).toHaveText([/Front desk/]);
  expect(model.grants.map((g) => [g.device_id, g.subject_type, g.subject_id])).toEqual([[desk.id, 'user_group', night.id]]);
  await page.getByTestId('group-device').getByRole('button', { name: 'Revoke access' }).click();
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByText('This group has no device access yet.')).toBeVisible();
});

test('without the manage keys the details are read-only and nothing can be changed', async () => {
  const { page } = await openGroups(bob);
  await expect(page.locator('#group-name')).toHaveAttribute('readonly', '');
  await tab(page, 'Members').click();
  await expect(page.getByTestId('group-member')).toHaveCount(1);
  await expect(page.getByRole('button', { name: /New group|Delete group|Save|Add/ })).toHaveCount(0);
  await expect(page.getByTestId('group-member').getByRole('button')).toHaveCount(0);
  await tab(page, 'Devices').click();
  await expect(page.getByText('Managing device access requires the devices.manage permission.')).toBeVisible();
  expect(app.conductor.requests.filter((r) => r.path.includes('/devices'))).toEqual([]);
});

test('create and delete: the created group is selected; after deleting it the first group is', async () => {
  const { page } = await openGroups();
  await page.getByRole('button', { name: 'New group' }).click();
  await page.locator('#group-new-name').fill('  Weekend ');
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await expect(page.locator('#group-name')).toHaveValue('Weekend');
  expect(app.conductor.requests.filter((r) => r.method === 'POST' && r.path === `${base()}/user-groups`).map((r) => r.body)).toEqual([
    { name: 'Weekend', description: null }
  ]);
  await page.getByTestId('console-header').getByRole('button', { name: 'Delete group' }).click();
  await expect(page.getByRole('dialog')).toContainText('Delete group "Weekend"?');
  await page.getByTestId('confirm-ok').click();
  await expect(page.locator('#group-name')).toHaveValue('Night shift');
  await expect(page.getByTestId('console-row')).toHaveText([/Night shift/, /Day shift/]);
});

test('after a switch no request names the former organisation\'s group, and the prompt stays until a group is clicked; a group deleted elsewhere leaves the prompt too', async () => {
  const beta = app.accounts.addOrg('Beta', { [ada.id]: ['groups.manage', 'roles.manage', 'devices.manage'] });
  new ConductorConsole(app.conductor, app.accounts, beta).addGroup({ name: 'Beta team', members: [ada.id] });
  const { page } = await openGroups();
  await tab(page, 'Devices').click();
  await expect(page.getByText('This group has no device access yet.')).toBeVisible();

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Beta team/]);
  await expect(page.getByTestId('console-prompt')).toHaveText('Select or create a group.');
  await page.getByTestId('console-row').click();
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Beta team');
  await expect(page.getByText('This group has no device access yet.')).toBeVisible();
  const askedBeta = app.conductor.requests.filter((r) => r.path.startsWith(`/api/v1/orgs/${beta.id}/`)).map((r) => r.path);
  expect(askedBeta.filter((path) => model.groups.some((g) => path.includes(g.id)))).toEqual([]);

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Acme' }).click();
  await page.getByTestId('console-row').filter({ hasText: 'Day shift' }).click();
  await expect(page.getByTestId('console-header').locator('h2')).toHaveText('Day shift');
  model.groups.splice(model.groups.findIndex((g) => g.name === 'Day shift'), 1);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Night shift/]);
  await expect(page.getByTestId('console-prompt')).toHaveText('Select or create a group.');
});

test('the member count waits for the members; an empty display name shows the e-mail; an unknown role shows its id', async () => {
  const dora = app.accounts.addUser({ email: 'dora@example.com', display_name: '' });
  org.members.set(dora.id, []);
  night.members.push(dora.id);
  model.assignments.push({ id: 'asg-orphan', role_id: 'role-gone', subject_type: 'user_group', subject_id: night.id });
  const held = app.conductor.hold('GET', `${base()}/user-groups/${night.id}/members`);
  const { page } = await openGroups();
  await held.arrived;
  await expect(page.getByTestId('console-header').locator('p')).toHaveText('Loading…');
  held.release();
  await expect(page.getByTestId('console-header').locator('p')).toHaveText('2 members');

  await tab(page, 'Members').click();
  await expect(page.getByTestId('group-member')).toHaveText([/Ada Lovelace\s*ada@example.com/, /^\s*DE\s+dora@example\.com\s*$/]);
  await tab(page, 'Roles').click();
  await expect(page.getByTestId('group-role')).toHaveText([/role-gone/]);
});

test('with every role attached the attach button is disabled and its tooltip can still be reached', async () => {
  for (const role of model.roles) model.assign(role, 'user_group', night.id);
  const { page } = await openGroups();
  await tab(page, 'Roles').click();
  await expect(page.getByTestId('group-role')).toHaveCount(2);
  await expect(page.getByRole('button', { name: 'Attach roles' })).toBeDisabled();
  // The pointer reaches what carries the tooltip (a disabled button takes no pointer events).
  await page.getByTitle('Every role is already attached to this group.').hover({ trial: true });
});

test('adding a member to a group makes the members console fetch that member\'s device rows anew', async () => {
  const desk = model.devices.addDevice({ display_name: 'Front desk' });
  model.grant(desk, 'user_group', night.id);
  org.members.set(ada.id, ['users.manage', 'groups.manage', 'roles.manage', 'devices.manage']);
  const memberDevices = () => app.conductor.requests.filter((r) => r.method === 'GET' && r.path === `${base()}/members/${bob.id}/devices`);
  const opened = await app.open({ signedInAs: ada });
  await opened.goto('/app/admin/users');
  const page = opened.page;
  await page.getByTestId('console-row').filter({ hasText: 'bob@example.com' }).click();
  await tab(page, 'Devices').click();
  await expect(page.getByText('This user has no device access yet.')).toBeVisible();
  expect(memberDevices()).toHaveLength(1);

  await page.getByRole('link', { name: 'Groups', exact: true }).click();
  await expect(page.locator('#group-name')).toHaveValue('Night shift');
  await tab(page, 'Members').click();
  await page.locator('#group-add-member').selectOption({ label: 'bob@example.com' });
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await expect(page.getByTestId('group-member')).toHaveCount(2);

  await page.getByRole('link', { name: 'Users', exact: true }).click();
  await page.getByTestId('console-row').filter({ hasText: 'bob@example.com' }).click();
  await tab(page, 'Devices').click();
  await expect(page.getByTestId('member-device')).toHaveText([/Front desk\s*via Night shift/]);
  expect(memberDevices()).toHaveLength(2);
});
