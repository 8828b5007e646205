// The organisation devices console in the built app against the fake
// conductor's console model.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole } from './conductor-console';
import type { FakeDevice } from './conductor-devices';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let bob: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada Lovelace' });
  bob = app.accounts.addUser({ email: 'bob@example.com', display_name: 'Bob Byte' });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['devices.manage'], [bob.id]: [] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
});

const base = () => `/api/v1/orgs/${org.id}`;
const addDevice = (fields: Partial<FakeDevice> & { display_name: string }) => model.devices.addDevice(fields);
const row = (page: Page, device: FakeDevice) => page.locator(`[data-testid="console-row"][data-id="${device.id}"]`);
const dot = (page: Page, device: FakeDevice) => row(page, device).locator('[data-state]');
const rowUpdate = (page: Page, device: FakeDevice) => row(page, device).locator('..').getByTestId('row-update-now');
const tab = (page: Page, name: string) => page.getByRole('tab', { name });
const header = (page: Page) => page.getByTestId('console-header');
const save = (page: Page) => header(page).getByRole('button', { name: /^Sav/ });
const listFetches = () => app.conductor.requests.filter((r) => r.method === 'GET' && r.path === `${base()}/devices`).length;
const sent = (method: string, tail: string) => app.conductor.requests.filter((r) => r.method === method && r.path.endsWith(tail));

async function openConsole(options: { user?: AccountUser; beforeLoad?: (page: Page) => Promise<void> } = {}) {
  const opened = await app.open({ signedInAs: options.user ?? ada });
  await options.beforeLoad?.(opened.page);
  await opened.goto('/app/admin/devices');
  await expect(opened.page.locator('main h1')).toHaveText('All devices');
  await opened.page.locator('[data-testid="console-row"], [data-testid="console-list-empty"]').first().waitFor();
  return opened;
}

/** Far enough ahead that opening the page on a loaded machine never passes it (the clock cannot go back). */
const CLOCK_HEADROOM_MS = 60_000;

/** A clock that stands still at `at` from before the page loads; it moves only as the test moves it. */
const stoppedAt = (at: number) => async (page: Page) => {
  await page.clock.install();
  await page.clock.pauseAt(at);
};

async function setHidden(page: Page, hidden: boolean) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

test('a heartbeat 90 s old is an issue with its tooltip, at 91 s the device is offline', async () => {
  const at = Math.ceil(Date.now() / 1000) * 1000 + CLOCK_HEADROOM_MS;
  const kiosk = addDevice({ display_name: 'Kiosk', is_online: false, last_seen_at: new Date(at - 90_000).toISOString() });
  const desk = addDevice({ display_name: 'Desk', is_online: true, last_seen_at: new Date(at).toISOString() });
  const { page } = await openConsole({ beforeLoad: stoppedAt(at) });

  await expect(dot(page, kiosk)).toHaveAttribute('data-state', 'error');
  await expect(row(page, kiosk)).toHaveAttribute('title', 'Host is alive but not reachable via any relay — click to expand for details');
  await expect(dot(page, desk)).toHaveAttribute('data-state', 'online');
  await tab(page, 'Status').click();
  const hostRow = page.locator('[data-row="host"]');
  await expect(hostRow.getByTestId('status-detail')).toHaveText('Last heartbeat: 1m ago');
  await expect(hostRow.locator('[data-state]')).toHaveAttribute('data-state', 'online');
  await expect(page.locator('[data-row="relay"] [data-state]')).toHaveAttribute('data-state', 'error');

  await page.clock.runFor(1_000);
  await expect(dot(page, kiosk)).toHaveAttribute('data-state', 'offline');
  await expect(row(page, kiosk)).not.toHaveAttribute('title', /./);
  await expect(hostRow.locator('[data-state]')).toHaveAttribute('data-state', 'offline');
  await expect(page.locator('[data-row="relay"] [data-state]')).toHaveAttribute('data-state', 'offline');
});

test('an available update polls every 20 s; update now sends one request, then 5 s polls for 3 minutes, and none while hidden', async () => {
  const at = Math.ceil(Date.now() / 1000) * 1000 + CLOCK_HEADROOM_MS;
  const lab = addDevice({ display_name: 'Lab', host_version: '1.2.0', update_available: true, latest_host_version: '1.3.0' });
  const { page } = await openConsole({ beforeLoad: stoppedAt(at) });
  await expect(row(page, lab).getByTestId('row-version')).toHaveText('v1.2.0 → v1.3.0');
  // Each step waits until the page has the answer: a tick while a fetch is out joins it.
  const advance = async (ms: number, fetches: number) => {
    await page.clock.runFor(ms);
    await expect.poll(listFetches).toBe(fetches);
    await expect(page.getByRole('button', { name: 'Refresh' })).toBeEnabled();
  };
  await advance(0, 1);
  await advance(19_000, 1);
  await advance(1_000, 2);

  // Hidden, the ticks come and go without a request.
  await setHidden(page, true);
  await advance(60_000, 2);
  await setHidden(page, false);
  await advance(20_000, 3);

  await rowUpdate(page, lab).click();
  await expect.poll(() => sent('POST', '/update-now').length).toBe(1);
  // The list is fetched again at once, then every 5 s.
  await advance(0, 4);
  await expect(rowUpdate(page, lab)).toBeEnabled();
  await advance(4_999, 4);
  await advance(1, 5);
  for (let fetches = 6; fetches <= 39; fetches++) await advance(5_000, fetches);
  // The window closes at 180 s; from then on every 20 s.
  await advance(24_000, 39);
  await advance(1_000, 40);
  expect(sent('POST', '/update-now')).toHaveLength(1);
  expect(model.devices.updateRequests).toEqual([lab.id]);
});

test('one device answering its update does not free another whose update is still in flight', async () => {
  const a = addDevice({ display_name: 'Alpha', update_available: true, latest_host_version: '2.0.0' });
  const b = addDevice({ display_name: 'Beta box', update_available: true, latest_host_version: '2.0.0' });
  const { page } = await openConsole();
  const heldA = app.conductor.hold('POST', `${base()}/devices/${a.id}/update-now`);
  const heldB = app.conductor.hold('POST', `${base()}/devices/${b.id}/update-now`);
  await rowUpdate(page, a).click();
  await heldA.arrived;
  await rowUpdate(page, b).click();
  await heldB.arrived;
  await expect(rowUpdate(page, a)).toBeDisabled();
  await expect(rowUpdate(page, b)).toBeDisabled();

  heldA.release();
  // A's answer brings a fresh list; B's request is still out.
  await expect(rowUpdate(page, a)).toBeEnabled();
  await expect(rowUpdate(page, b)).toBeDisabled();
  heldB.release();
  await expect(rowUpdate(page, b)).toBeEnabled();
  expect(sent('POST', '/update-now').map((r) => r.path)).toEqual([a.id, b.id].map((id) => `${base()}/devices/${id}/update-now`));
});

test('a refused update shows its error and stops saying an update is being requested', async () => {
  const lab = addDevice({ display_name: 'Lab', host_version: '1.2.0', update_available: true, latest_host_version: '1.3.0' });
  const { page } = await openConsole();
  const refused = app.conductor.hold('POST', `${base()}/devices/${lab.id}/update-now`);
  app.conductor.route('POST', `${base()}/devices/${lab.id}/update-now`, { status: 409, body: { error: 'host is busy' } });
  await header(page).getByRole('button', { name: 'Update now' }).click();
  await refused.arrived;
  await expect(page.getByTestId('version-progress')).toHaveText('Requesting update…');
  refused.release();
  await expect(page.getByTestId('console-error')).toHaveText('host is busy');
  await expect(page.getByTestId('version-progress')).toHaveCount(0);
  await expect(header(page).getByRole('button', { name: 'Update now' })).toBeEnabled();
});

test('save sends only what changed; blanks are no name, "no policy" is null, and the answer updates the row without a refetch', async () => {
  const standard = model.addPolicy({ name: 'Standard', is_default: true });
  const strict = model.addPolicy({ name: 'Strict' });
  const reception = addDevice({ display_name: 'Reception', policy_id: standard.id });
  const { page } = await openConsole();
  const name = page.locator('#device-name');
  await expect(name).toHaveValue('Reception');
  await expect(page.locator('#device-policy')).toHaveValue(standard.id);
  await expect(page.locator('#device-policy option')).toHaveText(['— No policy —', 'Standard (default)', 'Strict']);
  const fetched = listFetches();

  for (const typed of ['   ', '  Reception  ']) {
    await name.fill(typed);
    await expect(save(page)).toBeDisabled();
  }
  await page.locator('#device-policy').selectOption('');
  await save(page).click();
  await expect.poll(() => reception.policy_id).toBeNull();
  expect(sent('PATCH', `/devices/${reception.id}`).map((r) => r.body)).toEqual([{ policy_id: null }]);
  await expect(save(page)).toBeDisabled();

  await name.fill('Front desk');
  await page.locator('#device-policy').selectOption({ label: 'Strict' });
  await tab(page, 'Updater').click();
  await page.locator('#device-update-mode').selectOption('manual');
  await save(page).click();
  await expect(row(page, reception)).toContainText('Front desk');
  await expect(header(page).locator('h2')).toHaveText('Front desk');
  await expect(save(page)).toBeDisabled();
  await page.locator('#device-update-mode').selectOption('');
  await save(page).click();
  await expect.poll(() => reception.update_mode_override).toBeNull();
  await expect(save(page)).toBeDisabled();

  expect(sent('PATCH', `/devices/${reception.id}`).map((r) => r.body)).toEqual([
    { policy_id: null },
    { display_name: 'Front desk', policy_id: strict.id, update_mode_override: 'manual' },
    { update_mode_override: null }
  ]);
  expect(listFetches()).toBe(fetched);
});

test('a refused save shows the conductor\'s text and keeps the edits', async () => {
  const gone = model.addPolicy({ name: 'Retired' });
  addDevice({ display_name: 'Reception' });
  const { page } = await openConsole();
  await expect(page.locator('#device-policy option')).toHaveCount(2);
  model.policies.splice(model.policies.indexOf(gone), 1);
  await page.locator('#device-policy').selectOption({ label: 'Retired' });
  await save(page).click();
  await expect(page.getByTestId('console-error')).toHaveText('policy not found');
  await expect(save(page)).toHaveText('Save');
  await expect(save(page)).toBeEnabled();
  await expect(page.locator('#device-policy')).toHaveValue(gone.id);
});

test('without devices.manage nothing can be changed and no session history is asked for', async () => {
  org.members.set(ada.id, ['org.manage', 'devices.rename']);
  const standard = model.addPolicy({ name: 'Standard' });
  const lab = addDevice({ display_name: 'Lab', update_available: true, latest_host_version: '2.0.0', policy_id: standard.id });
  model.devices.addSession(lab, { viewer_email: 'bob@example.com' });
  model.grant(lab, 'user', bob.id);
  const { page } = await openConsole();
  // The rights are in once a key held shows: org.manage offers the console in the sidebar.
  await expect(page.getByTestId('sidebar').locator('a[href="/app/admin/devices"]')).toBeVisible();
  await expect(header(page).locator('h2')).toHaveText('Lab');
  await expect(page.getByTestId('policy-cell')).toContainText('Standard');

  await tab(page, 'Access').click();
  await expect(page.getByTestId('device-grant')).toHaveText([/Bob Byte/]);
  await expect(page.getByTestId('device-grant').getByRole('button')).toHaveCount(0);
  await expect(page.locator('#device-grant-subject')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Grant access' })).toHaveCount(0);
  await tab(page, 'Updater').click();
  await expect(page.locator('#device-update-mode')).toHaveCount(0);
  await tab(page, 'Sessions').click();
  await expect(page.getByTestId('console-section')).toHaveText('Viewing session history requires the devices.manage permission.');
  await tab(page, 'Details').click();
  await expect(page.locator('#device-name')).toHaveCount(0);
  await expect(header(page).getByRole('button')).toHaveCount(0);
  await expect(rowUpdate(page, lab)).toHaveCount(0);
  expect(sent('GET', '/sessions')).toHaveLength(0);
});

test('sessions list the viewer, or a code session, with end time, duration and pairing mode', async () => {
  const lab = addDevice({ display_name: 'Lab' });
  model.devices.addSession(lab, { viewer_email: null, duration_ms: 3_600_000, pairing_mode: 'code' });
  model.devices.addSession(lab, { viewer_email: 'bob@example.com', duration_ms: 59_499 });
  const { page } = await openConsole();
  await tab(page, 'Sessions').click();
  await expect(page.getByTestId('device-session')).toHaveText([/bob@example\.com.*· 59s\s*device/, /Code session.*· 1h 0m\s*code/]);
  expect(sent('GET', `/devices/${lab.id}/sessions`)[0].query.get('limit')).toBe('50');
});

test('access: a grant adds the chosen subject and resets the choice; revoking asks first; a departed subject shows its id', async () => {
  const night = model.addGroup({ name: 'Night shift' });
  const lab = addDevice({ display_name: 'Lab' });
  model.grant(lab, 'user', 'user-who-left');
  const { page } = await openConsole();
  await tab(page, 'Access').click();
  await expect(page.getByTestId('device-grant')).toHaveText([/user-who-left/]);
  const chooser = page.locator('#device-grant-subject');
  await expect(chooser.locator('optgroup[label="Users"] option')).toHaveText(['Ada Lovelace (ada@example.com)', 'Bob Byte (bob@example.com)']);
  await expect(chooser.locator('optgroup[label="Groups"] option')).toHaveText(['Night shift']);

  await chooser.selectOption(`g:${night.id}`);
  await page.getByRole('button', { name: 'Grant access' }).click();
  await expect(page.getByTestId('device-grant')).toHaveText([/user-who-left/, /Night shift/]);
  await expect(chooser).toHaveValue('');
  await expect(page.getByRole('button', { name: 'Grant access' })).toBeDisabled();
  await chooser.selectOption(`u:${bob.id}`);
  await page.getByRole('button', { name: 'Grant access' }).click();
  await expect(page.getByTestId('device-grant').nth(2)).toHaveText(/Bob Byte\s*bob@example\.com/);
  expect(sent('POST', '/grants').map((r) => r.body)).toEqual([
    { subject_type: 'user_group', subject_id: night.id },
    { subject_type: 'user', subject_id: bob.id }
  ]);

  const nightRow = page.getByTestId('device-grant').filter({ hasText: 'Night shift' });
  await nightRow.getByRole('button').click();
  await expect(page.getByRole('dialog')).toContainText("Revoke Night shift's access to this device?");
  await page.getByTestId('confirm-cancel').click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  expect(sent('DELETE', '')).toHaveLength(0);
  await nightRow.getByRole('button').click();
  await page.getByTestId('confirm-ok').click();
  await expect(page.getByTestId('device-grant')).toHaveText([/user-who-left/, /Bob Byte/]);
  expect(model.grants.map((g) => g.subject_id)).toEqual(['user-who-left', bob.id]);
});

test('a failed grant load says so until a refresh loads them', async () => {
  addDevice({ display_name: 'Lab' });
  const other = addDevice({ display_name: 'Other' });
  app.conductor.route('GET', `${base()}/devices/${other.id}/grants`, { status: 500, body: { error: 'grants are down' } });
  const { page } = await openConsole();
  await tab(page, 'Access').click();
  await expect(page.getByTestId('console-section')).toContainText('No one has been granted access yet.');
  await row(page, other).click();
  await expect(page.getByTestId('console-section')).toContainText('Could not load grants.');
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-section')).toContainText('Could not load grants.');
  app.conductor.route('GET', `${base()}/devices/${other.id}/grants`, { body: [] });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-section')).toContainText('No one has been granted access yet.');
});

test('answers that come after a switch of organisation change nothing there; a save lands in its own organisation', async () => {
  const other = app.accounts.addOrg('Beta', { [ada.id]: ['devices.manage'] });
  new ConductorConsole(app.conductor, app.accounts, other).devices.addDevice({ display_name: 'Beta host' });
  const reception = addDevice({ display_name: 'Reception', update_available: true, latest_host_version: '2.0.0' });
  const { page } = await openConsole();
  await page.locator('#device-name').fill('Front desk');
  const heldSave = app.conductor.hold('PATCH', `${base()}/devices/${reception.id}`);
  await save(page).click();
  await heldSave.arrived;
  reception.update_available = false;
  // The update is refused: its failure must not reach Beta's page.
  app.conductor.route('POST', `${base()}/devices/${reception.id}/update-now`, { status: 409, body: { error: 'host is busy' } });
  const heldUpdate = app.conductor.hold('POST', `${base()}/devices/${reception.id}/update-now`);
  await header(page).getByRole('button', { name: 'Update now' }).click();
  await heldUpdate.arrived;

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Beta host/]);
  const landed = [`/devices/${reception.id}/update-now`, `/devices/${reception.id}`].map((tail) =>
    page.waitForResponse((r) => r.url().endsWith(`${base()}${tail}`))
  );
  heldUpdate.release();
  heldSave.release();
  for (const answer of landed) await (await answer).finished();
  // Beta's lists are fetched after both answers landed: once they are in, those answers have been handled.
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByRole('button', { name: 'Refresh' })).toBeEnabled();
  await expect(page.getByTestId('console-row')).toHaveText([/Beta host/]);
  await expect(header(page).locator('h2')).toHaveText('Beta host');
  await expect(page.getByTestId('console-error')).toHaveCount(0);

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Acme' }).click();
  await expect(page.getByTestId('console-row')).toHaveText([/Front desk/]);
});

test('after a switch with the sessions tab open no request names the former organisation\'s device', async () => {
  const other = app.accounts.addOrg('Beta', { [ada.id]: ['devices.manage'] });
  new ConductorConsole(app.conductor, app.accounts, other).devices.addDevice({ display_name: 'Beta host' });
  // Device ids count per organisation here: Beta's only device shares its id with Acme's first.
  addDevice({ display_name: 'Spare' });
  const reception = addDevice({ display_name: 'Reception' });
  const { page } = await openConsole();
  await row(page, reception).click();
  await tab(page, 'Sessions').click();
  await expect(page.getByTestId('console-section')).toHaveText('No sessions recorded for this device yet.');

  await page.getByTestId('org-switcher').click();
  await page.getByRole('menuitem', { name: 'Beta' }).click();
  await expect(header(page).locator('h2')).toHaveText('Beta host');
  await expect(page.getByTestId('console-section')).toHaveText('No sessions recorded for this device yet.');
  await tab(page, 'Access').click();
  await expect(page.getByTestId('console-section')).toContainText('No one has been granted access yet.');
  const askedBeta = app.conductor.requests.filter((r) => r.path.startsWith(`/api/v1/orgs/${other.id}/`)).map((r) => r.path);
  expect(askedBeta.filter((path) => path.includes(`/devices/${reception.id}/`))).toEqual([]);
});

test('a save under way for one device leaves another device\'s Save alone', async () => {
  const lab = addDevice({ display_name: 'Lab' });
  const kiosk = addDevice({ display_name: 'Kiosk' });
  const { page } = await openConsole();
  await page.locator('#device-name').fill('Lab 1');
  const held = app.conductor.hold('PATCH', `${base()}/devices/${lab.id}`);
  await save(page).click();
  await held.arrived;
  await expect(save(page)).toHaveText('Saving…');

  await row(page, kiosk).click();
  await expect(page.locator('#device-name')).toHaveValue('Kiosk');
  await page.locator('#device-name').fill('Kiosk 2');
  await expect(save(page)).toHaveText('Save');
  await expect(save(page)).toBeEnabled();
  // Still under way (a request given up after 15 s would also free the button, with an error).
  await expect(page.getByTestId('console-error')).toHaveCount(0);
  held.release();
  await expect(row(page, lab)).toContainText('Lab 1');
  await save(page).click();
  await expect(row(page, kiosk)).toContainText('Kiosk 2');
});

test('roll-ups count the devices that need a look; their filters combine, and the search comes after them', async () => {
  const attention = { needs_attention: true, hardware: false, selected: 'x264', verdict: 'Software fallback' };
  const failed = { updater_service_running: true, last_check_result: 'failed: installer exited 1' };
  addDevice({ display_name: 'Calm' });
  addDevice({ display_name: 'Encoder only', encoder_diag: attention });
  addDevice({ display_name: 'Updater only', updater_status: failed });
  addDevice({ display_name: 'Both', encoder_diag: attention, updater_status: { updater_service_running: false } });
  addDevice({ display_name: 'Manifest glitch', updater_status: { last_check_result: 'failed: GET https://updates.invalid/manifest' } });
  const { page } = await openConsole();
  await expect(page.getByTestId('encoder-rollup')).toContainText('2 of 5 devices may need a GPU driver update.');
  await expect(page.getByTestId('updater-rollup')).toContainText('2 of 5 devices have an update problem (failed install or rollback).');
  await expect(page.getByTestId('console-row')).toHaveCount(5);

  await page.getByTestId('encoder-rollup').getByRole('checkbox').click();
  await expect(page.getByTestId('console-row')).toHaveText([/Encoder only/, /Both/]);
  await page.getByTestId('updater-rollup').getByRole('checkbox').click();
  await expect(page.getByTestId('console-row')).toHaveText([/Both/]);
  await page.getByTestId('updater-rollup').getByRole('checkbox').click();
  await page.getByRole('searchbox').fill('  ONLY ');
  await expect(page.getByTestId('console-row')).toHaveText([/Encoder only/]);
  // The first device was chosen before any filter, and stays chosen.
  await expect(header(page).locator('h2')).toHaveText('Calm');
});

test('what the host reports is shown as text, with the diagnostics block, the updater rows and their colours', async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  addDevice({
    display_name: 'Render node',
    host_version: '1.4.0',
    encoder_diag_at: '2026-02-03T04:05:06Z',
    encoder_diag: {
      needs_attention: true,
      hardware: false,
      selected: `x264 ${hostile}`,
      verdict: `Verdict ${hostile}`,
      driver_hint: `Update the driver ${hostile}`,
      gpus: [{ name: `GPU ${hostile}`, driver_version: '31.0', driver_date: '2025-01-01' }, { name: 'Bare GPU' }],
      encoders: [
        { name: 'nvenc', opened: false, hardware: true, detail: `init failed ${hostile}` },
        { name: 'x264', opened: true, hardware: false, detail: 'ok' }
      ]
    },
    updater_status: {
      updater_service_running: false,
      rollback_attempted: true,
      rollback_target_version: '1.3.9',
      last_check_result: `failed: ${hostile}`,
      last_check_unix: 1_767_225_600,
      pending_install_version: '1.5.0',
      current_version: '1.4.1',
      lifecycle_state: `installing ${hostile}`
    }
  });
  const { page } = await openConsole();
  await tab(page, 'Encoder').click();
  await expect(page.getByTestId('field-encoder-in-use')).toHaveText(`Encoder in use Software (x264 ${hostile}) may need attention`);
  const block = page.getByTestId('encoder-diagnostics');
  await block.locator('summary').click();
  await expect(page.getByTestId('diag-verdict')).toHaveText(`Verdict ${hostile}`);
  await expect(page.getByTestId('diag-driver-hint')).toHaveText(`Update the driver ${hostile}`);
  await expect(page.getByTestId('diag-gpus').locator('li')).toHaveText([`GPU ${hostile} — driver 31.0 (2025-01-01)`, 'Bare GPU']);
  await expect(page.getByTestId('diag-encoders').locator('li')).toHaveText([`✗ nvenc (Hardware) — init failed ${hostile}`, '✓ x264 (Software)']);
  await expect(block).toContainText(`Reported at ${new Date('2026-02-03T04:05:06Z').toLocaleString('en-US')}`);

  await tab(page, 'Updater').click();
  await expect(page.getByTestId('field-updater-installed')).toContainText('1.4.1');
  await expect(page.getByTestId('field-updater-last-result').locator('[data-tone]')).toHaveAttribute('data-tone', 'destructive');
  await expect(page.getByTestId('field-updater-last-result')).toContainText(`failed: ${hostile}`);
  await expect(page.getByTestId('field-updater-service')).toHaveText('Service stopped — auto-update disabled');
  await expect(page.getByTestId('field-updater-pending')).toHaveText('Pending install 1.5.0');
  await expect(page.getByTestId('field-updater-rollback')).toHaveText('Rolled back to 1.3.9');
  await expect(page.getByTestId('field-updater-lifecycle')).toHaveText(`Currently installing ${hostile}`);
  await expect(page.locator('main img[src="x"]')).toHaveCount(0);
  await expect.poll(() => page.evaluate(() => (window as { __owned?: number }).__owned)).toBeUndefined();
});

test('a last check the host reports as no usable number shows as it came, and the updater tab still renders', async () => {
  const cases = [
    { value: 'soon', shown: 'soon' },
    { value: '1767268800', shown: '1767268800' },
    // Past the last date a date-time can hold.
    { value: 1e20, shown: '100000000000000000000' },
    { value: 1_767_268_800, shown: new Date(1_767_268_800_000).toLocaleString('en-US') }
  ];
  const devices = cases.map(({ value }, n) =>
    addDevice({ display_name: `Host ${n}`, updater_status: { last_check_unix: value, lifecycle_state: `idle ${n}` } })
  );
  const { page } = await openConsole();
  await tab(page, 'Updater').click();
  for (const [n, { shown }] of cases.entries()) {
    await row(page, devices[n]).click();
    await expect(page.getByTestId('field-updater-lifecycle')).toHaveText(`Currently idle ${n}`);
    await expect(page.getByTestId('field-updater-last-check')).toHaveText(`Last check ${shown}`);
  }
});
