// The policies console in the built app against the fake conductor's console model.
import { each, expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole } from './conductor-console';
import type { FakePolicy } from './conductor-devices';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;
let helpdesk: FakePolicy;
let kiosk: FakePolicy;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['policies.manage', 'deployments.manage'] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
  helpdesk = model.addPolicy({ name: 'Helpdesk', description: 'For <i>walk-ins</i>', is_default: true, rotate_code_on_disconnect: true, password_min_length: 12 });
  // Stored by an older conductor: only a few of the fields.
  kiosk = model.addPolicy({ name: 'Kiosk', allow_audio: false }, false);
});

async function openPolicies(user: AccountUser = ada) {
  const opened = await app.open({ signedInAs: user });
  await opened.goto('/app/admin/policies');
  await expect(opened.page.getByTestId('console-row').first()).toBeVisible();
  return opened;
}

const row = (page: Page, name: string) => page.getByTestId('console-row').filter({ hasText: name });
const save = (page: Page) => page.getByTestId('console-header').getByRole('button', { name: 'Save' });
const tab = (page: Page, name: string) => page.getByRole('tab', { name });
const patches = () => app.conductor.requests.filter((r) => r.method === 'PATCH' && r.path.startsWith(`/api/v1/orgs/${org.id}/policies/`));

test('the list marks the default policy; the first is selected and its stored values fill the tabs', async () => {
  const { page } = await openPolicies();
  await expect(page.getByTestId('console-row')).toHaveText([/^Helpdesk\s*Default$/, /^Kiosk\s*$/]);
  await expect(page.getByTestId('console-count')).toHaveText('2');
  await expect(page.locator('#policy-name')).toHaveValue('Helpdesk');
  await expect(page.locator('#policy-description')).toHaveValue('For <i>walk-ins</i>');
  await expect(page.locator('#policy-is_default')).toBeChecked();
  await expect(page.locator('#policy-show_remote_cursor')).toBeChecked();

  await tab(page, 'Access').click();
  await expect(page.locator('#policy-password_min_length')).toHaveValue('12');
  await expect(page.getByText('Classic helpdesk flow')).toBeVisible();
  await page.locator('#policy-code_mode_access').selectOption('disabled');
  await expect(page.getByText('Code + password joins are rejected.')).toBeVisible();

  // The tab stays when another policy is selected; its absent fields show their defaults.
  await row(page, 'Kiosk').click();
  await expect(page.locator('#policy-name')).toHaveValue('Kiosk');
  await expect(page.locator('#policy-password_min_length')).toHaveValue('8');
  await expect(page.locator('#policy-code_mode_access')).toHaveValue('anonymous');
  await tab(page, 'Session').click();
  await expect(page.locator('#policy-allow_audio')).not.toBeChecked();
  await expect(page.locator('#policy-allow_clipboard')).toBeChecked();
});

test('save sends the working copy as it stands: absent fields left out, an emptied blackout list as null, the rest unchanged', async () => {
  const { page } = await openPolicies();
  await row(page, 'Kiosk').click();
  await page.locator('#policy-name').fill('  Kiosk 2 ');
  await tab(page, 'Privacy').click();
  await page.locator('#policy-blackout_window_classes').fill('PayrollMainWindow');
  await page.locator('#policy-blackout_window_classes').fill('');
  await save(page).click();
  await expect.poll(() => patches().map((r) => r.body)).toEqual([{ name: '  Kiosk 2 ', allow_audio: false, blackout_window_classes: null }]);
  await expect(row(page, 'Kiosk 2')).toBeVisible();

  await row(page, 'Helpdesk').click();
  await page.locator('#policy-description').fill('');
  await tab(page, 'Session').click();
  await page.locator('#policy-lock_host_on_disconnect').click();
  await save(page).click();
  await expect.poll(() => patches().length).toBe(2);
  const sent = patches()[1].body as Record<string, unknown>;
  expect(Object.keys(sent).sort()).toHaveLength(21);
  expect(sent).toMatchObject({ description: '', lock_host_on_disconnect: true, rotate_code_on_disconnect: true, password_min_length: 12, blackout_title_patterns: null });
});

test('numbers outside the ranges the fields offer go to the conductor, whose refusal shows', async () => {
  const { page } = await openPolicies();
  const banner = page.getByTestId('console-error');
  const cases = [
    { tab: 'Access', field: 'password_min_length', typed: '3', sent: 3, mended: '32' },
    { tab: 'Access', field: 'password_min_length', typed: '33', sent: 33, mended: '32' },
    // An emptied field is 0.
    { tab: 'Access', field: 'password_min_length', typed: '', sent: 0, mended: '32' },
    { tab: 'Access', field: 'ad_hoc_password_rotation_seconds', typed: '-5', sent: -5, mended: '0' },
    { tab: 'Session', field: 'idle_disconnect_seconds', typed: '-1', sent: -1, mended: '0' }
  ];
  for (const c of cases) {
    const sentBefore = patches().length;
    await tab(page, c.tab).click();
    await page.locator(`#policy-${c.field}`).fill(c.typed);
    await save(page).click();
    await expect(banner, `${c.field} = "${c.typed}"`).toHaveText(`invalid field ${c.field}`);
    expect((patches()[sentBefore].body as Record<string, unknown>)[c.field]).toBe(c.sent);
    // Mended, the same save goes through and the refusal goes away.
    await page.locator(`#policy-${c.field}`).fill(c.mended);
    await save(page).click();
    await expect(banner).toHaveCount(0);
    await expect.poll(() => patches().length).toBe(sentBefore + 2);
  }
  expect(model.policies[0]).toMatchObject({ password_min_length: 32, ad_hoc_password_rotation_seconds: 0, idle_disconnect_seconds: 0 });
});

each([
  {
    lang: 'en',
    tabs: ['Access', 'Session'],
    saveText: 'Save',
    reasons: ['Minimum length: enter a whole number.', 'Disconnect after idle (seconds): enter a whole number.']
  },
  {
    lang: 'cs',
    tabs: ['Přístup', 'Relace'],
    saveText: 'Uložit',
    reasons: ['Minimální délka: zadejte celé číslo.', 'Odpojit po nečinnosti (sekund): zadejte celé číslo.']
  }
])('[$lang] a number field holding a fraction is refused on the page, one reason a line, and nothing is sent', async ({ lang, tabs, saveText, reasons }) => {
  const { page, goto } = await app.open({ signedInAs: ada, storage: { 'kestrova.locale': lang } });
  await goto('/app/admin/policies');
  await expect(page.locator('#policy-name')).toHaveValue('Helpdesk');
  const saveButton = page.getByTestId('console-header').getByRole('button', { name: saveText });
  await tab(page, tabs[0]).click();
  await page.locator('#policy-password_min_length').fill('8.5');
  await tab(page, tabs[1]).click();
  await page.locator('#policy-idle_disconnect_seconds').fill('0.5');
  await saveButton.click();
  const banner = page.getByTestId('console-error');
  await expect.poll(() => banner.innerText()).toBe(reasons.join('\n'));
  expect(patches()).toHaveLength(0);

  await page.locator('#policy-idle_disconnect_seconds').fill('30');
  await tab(page, tabs[0]).click();
  await page.locator('#policy-password_min_length').fill('9');
  await saveButton.click();
  await expect(banner).toHaveCount(0);
  await expect.poll(() => patches().map((r) => (r.body as Record<string, unknown>).idle_disconnect_seconds)).toEqual([30]);
});

test('edits are dropped when another policy is selected, and a failed save shows the conductor’s text', async () => {
  const { page } = await openPolicies();
  await page.locator('#policy-name').fill('Unsaved name');
  await row(page, 'Kiosk').click();
  await expect(page.locator('#policy-name')).toHaveValue('Kiosk');
  await row(page, 'Helpdesk').click();
  await expect(page.locator('#policy-name')).toHaveValue('Helpdesk');

  app.conductor.route('PATCH', `/api/v1/orgs/${org.id}/policies/${helpdesk.id}`, { status: 409, body: { error: 'policy is being rolled out' } });
  await save(page).click();
  await expect(page.getByTestId('console-error')).toHaveText('policy is being rolled out');
  await expect(save(page)).toBeEnabled();
});

test('after a save the device list is fetched anew when next shown', async () => {
  model.devices.addDevice({ display_name: 'Front desk', policy_id: helpdesk.id });
  const { page, goto } = await app.open({ signedInAs: ada });
  await goto('/app/devices');
  const deviceLists = () => app.conductor.requests.filter((r) => r.method === 'GET' && r.path === `/api/v1/orgs/${org.id}/devices`).length;
  await expect.poll(deviceLists).toBe(1);
  await page.getByTestId('sidebar').locator('a[href="/app/admin/policies"]').click();
  await expect(page.locator('#policy-name')).toHaveValue('Helpdesk');
  await save(page).click();
  await expect.poll(() => patches().length).toBe(1);
  await expect(save(page)).toHaveText('Save');
  await page.getByTestId('sidebar').locator('a[href="/app/devices"]').click();
  await expect.poll(deviceLists).toBe(2);
});

test('delete asks first; the first remaining policy is selected, and after the last one the prompt shows', async () => {
  const { page } = await openPolicies();
  await page.getByTestId('console-header').getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByRole('dialog')).toContainText('Delete policy "Helpdesk"?');
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('console-row')).toHaveText([/Kiosk/]);
  await expect(page.locator('#policy-name')).toHaveValue('Kiosk');

  await page.getByTestId('console-header').getByRole('button', { name: 'Delete' }).click();
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('console-prompt')).toHaveText('Select or create a policy.');
  await expect(page.getByTestId('console-list-empty')).toHaveText('Select or create a policy.');
  expect(model.policies).toEqual([]);
});

test('create sends the trimmed name, selects the new policy, and a refusal stays in the dialog', async () => {
  const { page } = await openPolicies();
  await page.getByRole('button', { name: 'New policy' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('#policy-new-name').fill('  ');
  await expect(dialog.getByRole('button', { name: 'Create' })).toBeDisabled();
  app.conductor.route('POST', `/api/v1/orgs/${org.id}/policies`, { status: 403, body: { error: 'missing permission policies.manage' } });
  await dialog.locator('#policy-new-name').fill('  Night ');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('missing permission policies.manage');
  await expect(dialog.locator('#policy-new-name')).toHaveValue('  Night ');
});

test('a created policy is selected with the settings the conductor stored for it', async () => {
  const { page } = await openPolicies();
  await page.getByRole('button', { name: 'New policy' }).click();
  await page.locator('#policy-new-name').fill('  Night ');
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect(page.locator('#policy-name')).toHaveValue('Night');
  await expect(page.getByTestId('console-row')).toHaveText([/Helpdesk/, /Kiosk/, /Night/]);
});

test('without policies.manage the fields can be changed on screen, but there is no create, delete or save', async () => {
  const viewer = app.accounts.addUser({ email: 'viewer@example.com' });
  org.members.set(viewer.id, ['deployments.manage']);
  const { page } = await openPolicies(viewer);
  // The rights are in once a key held shows: deployments.manage offers this page in the sidebar.
  await expect(page.getByTestId('sidebar').locator('a[href="/app/admin/policies"]')).toBeVisible();
  await page.locator('#policy-name').fill('Changed');
  await expect(page.locator('#policy-name')).toHaveValue('Changed');
  await expect(page.getByRole('button', { name: /New policy|Delete|Save/ })).toHaveCount(0);
});
