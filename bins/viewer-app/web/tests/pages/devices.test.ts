// The devices page in the built app against the fake conductor and the fake core,
// whose keychain is a map in the test.
import { each, expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorDevices } from './conductor-devices';
import { accountPages } from './account-pages';

const EVERY = ['groups.manage', 'devices.rename', 'sessions.connect_ad_hoc'];

const app = accountPages();
let ada: AccountUser;
let keychain: Map<string, string>;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  keychain = new Map();
});

function organisation(keys: string[] = EVERY): { org: AccountOrg; fleet: ConductorDevices } {
  const org = app.accounts.addOrg('Acme', { [ada.id]: keys });
  return { org, fleet: new ConductorDevices(app.conductor, app.accounts, org) };
}

const keychainAnswers = {
  saved_host_password_store: (args: Record<string, unknown>) => (keychain.set(args.id as string, args.password as string), null),
  saved_host_password_read: (args: Record<string, unknown>) => keychain.get(args.id as string) ?? null,
  saved_host_password_delete: (args: Record<string, unknown>) => (keychain.delete(args.id as string), null)
};

async function openDevices(
  options: { storage?: Record<string, string>; beforeLoad?: (page: Page) => Promise<void>; refuseKeychain?: boolean } = {}
) {
  const answers = options.refuseKeychain
    ? {
        ...keychainAnswers,
        saved_host_password_store: () => {
          throw new Error('write saved-host password to keychain');
        }
      }
    : keychainAnswers;
  const opened = await app.open({ signedInAs: ada, answers, storage: options.storage });
  await options.beforeLoad?.(opened.page);
  await opened.goto('/app/devices');
  await opened.page.locator('[data-testid="device-table"], [data-testid="no-devices"]').first().waitFor();
  return opened;
}

/**
 * A fake clock that stands still from before the page loads: the page's timers
 * start at a known time, however long loading takes, and run only as the test
 * moves the clock. (Dialogs that close on a timer never close on it.)
 */
const stoppedClock = async (page: Page) => {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1_000);
};

const bucketIds = (page: Page) => page.getByTestId('bucket').evaluateAll((els) => els.map((e) => e.getAttribute('data-bucket')));
const rowIds = (page: Page, bucket: string) =>
  page.locator(`[data-bucket="${bucket}"] [data-testid="device-row"]`).evaluateAll((els) => els.map((e) => e.getAttribute('data-row-id')));
const row = (page: Page, id: string) => page.locator(`[data-row-id="${id}"]`);
const savedKey = (org: AccountOrg) => `kr-saved-hosts:${ada.id}:${org.id}`;
const webStorage = (page: Page) => page.evaluate(() => JSON.stringify({ ...localStorage }));

async function drag(page: Page, from: string, to: string) {
  const handle = page.locator(from);
  const target = page.locator(to);
  const a = (await handle.boundingBox())!;
  const b = (await target.boundingBox())!;
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 10, { steps: 5 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 20 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + 2, { steps: 5 });
  await page.mouse.up();
}

test('recent connections, then the groups, then Ungrouped with the saved hosts; an offline device cannot be reached', async () => {
  const { org, fleet } = organisation();
  const connected = Array.from({ length: 6 }, (_, i) => fleet.addDevice({ display_name: `PC ${i}`, last_connected_at: new Date(Date.now() - i * 60_000).toISOString() }));
  const front = fleet.addGroup('Front desk', [connected[0]]);
  const lab = fleet.addGroup('Lab', [connected[1], connected[0]]);
  const offline = fleet.addDevice({ display_name: 'Cellar', is_online: false });
  const entry = { id: 'h1', label: 'Home', code: '123456789', description: null, created_at: '2026-01-01T00:00:00.000Z' };
  const { page } = await openDevices({ storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries: [entry] }) } });

  await expect.poll(() => bucketIds(page)).toEqual(['_recent', front.id, lab.id, '_ungrouped']);
  await expect.poll(() => rowIds(page, '_recent')).toEqual(connected.slice(0, 5).map((d) => `r:${d.id}`));
  await expect.poll(() => rowIds(page, lab.id)).toEqual([`d:${connected[1].id}:${lab.id}`, `d:${connected[0].id}:${lab.id}`]);
  await expect.poll(async () => (await rowIds(page, '_ungrouped')).at(-1)).toBe('s:h1');
  await expect.poll(() => rowIds(page, '_ungrouped')).toContain(`d:${offline.id}`);
  await expect(page.locator('[data-bucket="_recent"] [data-testid="bucket-name"]')).toHaveText('Recent connections');

  const cellar = row(page, `d:${offline.id}`);
  await expect(cellar.getByRole('button', { name: 'Connect' })).toBeDisabled();
  await expect(cellar.locator('[title="Device is offline"]')).toHaveCount(1);
  await expect(row(page, 's:h1').getByTestId('row-code')).toHaveText('123 456 789');
});

test('connect by ticket through the session store', async () => {
  const { org, fleet } = organisation();
  const pc = fleet.addDevice({ display_name: 'Reception' });
  const { page, core } = await openDevices();
  await row(page, `d:${pc.id}`).getByRole('button', { name: 'Connect' }).click();
  const open = await core!.waitForCall('multi_open');
  expect(open.args.targetDeviceId).toBe(pc.id);
  expect(open.args.args).toEqual({ mode: 'ticket', org_id: org.id, device_id: pc.id });
});

test.describe('drag and drop', () => {
  test('moving a device from group A to group B adds it to B, orders B and removes it from A', async () => {
    const { fleet } = organisation();
    const [x, y, z] = ['X', 'Y', 'Z'].map((n) => fleet.addDevice({ display_name: n }));
    const a = fleet.addGroup('A', [x, y]);
    const b = fleet.addGroup('B', [z]);
    const { page } = await openDevices();
    await expect.poll(() => rowIds(page, b.id)).toEqual([`d:${z.id}:${b.id}`]);

    await drag(page, `[data-row-id="d:${x.id}:${a.id}"] .cursor-grab`, `[data-row-id="d:${z.id}:${b.id}"]`);

    const membership = () =>
      app.conductor.requests.filter((r) => r.path.includes('/device-groups/') && r.method !== 'GET').map((r) => `${r.method} ${r.path.split('/device-groups/')[1]}`);
    await expect.poll(() => membership().length).toBeGreaterThanOrEqual(4);
    const log = membership();
    const add = log.indexOf(`POST ${b.id}/members`);
    const order = log.indexOf(`PUT ${b.id}/order`);
    expect(add).toBeGreaterThanOrEqual(0);
    expect(order).toBeGreaterThan(add);
    expect(log).toContain(`DELETE ${a.id}/members/${x.id}`);
    expect(log).toContain(`PUT ${a.id}/order`);
    expect(new Set(b.members)).toEqual(new Set([x.id, z.id]));
    expect(a.members).toEqual([y.id]);
    await expect(page.locator(`[data-row-id="d:${x.id}:${b.id}"]`)).toHaveCount(1);
  });

  test('a refused drop shows the conductor’s error above the table and keeps the table', async () => {
    const { fleet } = organisation();
    const [x, z] = ['X', 'Z'].map((n) => fleet.addDevice({ display_name: n }));
    const a = fleet.addGroup('A', [x]);
    const b = fleet.addGroup('B', [z]);
    const { page } = await openDevices();
    app.conductor.route('POST', `/api/v1/orgs/${[...app.accounts.orgs.keys()][0]}/device-groups/${b.id}/members`, { status: 409, body: { error: 'group is locked' } });

    await drag(page, `[data-row-id="d:${x.id}:${a.id}"] .cursor-grab`, `[data-row-id="d:${z.id}:${b.id}"]`);

    await expect(page.getByTestId('page-error')).toHaveText('group is locked');
    await expect(page.getByTestId('device-table')).toBeVisible();
    // The lists are fetched again and the table shows the conductor's state.
    await expect.poll(() => rowIds(page, b.id)).toEqual([`d:${z.id}:${b.id}`]);
    await expect.poll(() => app.conductor.requests.some((r) => r.method === 'PUT' && r.path.endsWith(`${b.id}/order`))).toBe(false);
  });

  test('a refused drop stays shown while the lists fail to load as well', async () => {
    const { org, fleet } = organisation();
    const [x, z] = ['X', 'Z'].map((n) => fleet.addDevice({ display_name: n }));
    const a = fleet.addGroup('A', [x]);
    const b = fleet.addGroup('B', [z]);
    const { page } = await openDevices();
    await expect(page.locator(`[data-row-id="d:${z.id}:${b.id}"]`)).toHaveCount(1);
    app.conductor.route('POST', `/api/v1/orgs/${org.id}/device-groups/${b.id}/members`, { status: 409, body: { error: 'group is locked' } });
    app.conductor.route('GET', `/api/v1/orgs/${org.id}/devices`, { status: 503, body: { error: 'device list unavailable' } });

    await drag(page, `[data-row-id="d:${x.id}:${a.id}"] .cursor-grab`, `[data-row-id="d:${z.id}:${b.id}"]`);

    await expect(page.getByRole('alert').filter({ hasText: 'device list unavailable' })).toBeVisible();
    await expect(page.getByTestId('page-error')).toHaveText('group is locked');
  });

  test('reordering groups sends the group ids only, without the recent and Ungrouped buckets', async () => {
    const { fleet } = organisation();
    const [x, y] = ['X', 'Y'].map((n) => fleet.addDevice({ display_name: n, last_connected_at: new Date().toISOString() }));
    fleet.addDevice({ display_name: 'Loose' });
    const a = fleet.addGroup('A', [x]);
    const b = fleet.addGroup('B', [y]);
    const { page } = await openDevices();
    await expect.poll(() => bucketIds(page)).toEqual(['_recent', a.id, b.id, '_ungrouped']);

    // Within one zone the kit settles the new place on its own timer: hold until it has.
    const handle = (await page.locator(`[data-bucket="${a.id}"] [title="Drag to reorder groups"]`).boundingBox())!;
    const below = (await page.locator(`[data-bucket="${b.id}"] [data-testid="device-row"]`).boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2, below.y, { steps: 20 });
    const tableIds = () =>
      page.locator('[data-testid="device-table"] [data-testid="bucket"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-bucket')));
    await expect.poll(tableIds).toEqual(['_recent', b.id, a.id, '_ungrouped']);
    await page.mouse.up();

    const orders = () => app.conductor.requests.filter((r) => r.method === 'PUT' && r.path.endsWith('/device-groups/order'));
    await expect.poll(() => orders().map((r) => r.body)).toEqual([{ ordered_group_ids: [b.id, a.id] }]);
    await expect.poll(() => bucketIds(page)).toEqual(['_recent', b.id, a.id, '_ungrouped']);
    expect(fleet.groups.map((g) => g.id)).toEqual([b.id, a.id]);
    await expect(page.getByTestId('page-error')).toHaveCount(0);
  });

  test('without groups.manage nothing can be dragged and there is no new-group button', async () => {
    const { fleet } = organisation(['devices.rename']);
    const x = fleet.addDevice({ display_name: 'X' });
    fleet.addGroup('A', [x]);
    const { page } = await openDevices();
    await page.getByTestId('row-name').first().waitFor();
    await expect(page.locator('[data-testid="device-table"] .cursor-grab')).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'New group' })).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Add device' })).toHaveCount(0);
  });
});

test.describe('saved hosts', () => {
  async function addHost(page: Page, fields: { label: string; code: string; password: string }) {
    await page.getByRole('button', { name: 'Add device' }).click();
    await page.locator('#add-label').fill(fields.label);
    await page.locator('#add-code').fill(fields.code);
    await page.locator('#add-pw').fill(fields.password);
    await page.locator('form#add-device-form').evaluate((f: HTMLFormElement) => f.requestSubmit());
    await page.locator('#add-label').waitFor({ state: 'detached' });
  }

  test('the same code replaces the older entry; passwords live in the keychain only', async () => {
    const { org } = organisation();
    const { page } = await openDevices();
    await addHost(page, { label: 'Office', code: '123 456 789', password: 'first-pw' });
    await addHost(page, { label: 'Office 2', code: '123456789', password: ' second-pw ' });

    await expect(page.locator('[data-row-id^="s:"]')).toHaveCount(1);
    await expect(page.locator('[data-row-id^="s:"]').getByTestId('row-name')).toHaveText('Office 2');
    expect([...keychain.values()]).toEqual([' second-pw ']);
    // The second entry is stored, and neither password with it.
    await expect.poll(() => webStorage(page)).toContain('Office 2');
    await expect.poll(() => webStorage(page)).toContain(savedKey(org));
    await expect.poll(() => webStorage(page)).not.toMatch(/first-pw|second-pw|"password"/);
  });

  test('a password an older build left in web storage moves to the keychain and is stripped', async () => {
    const { org, fleet } = organisation();
    fleet.online = new Set(['123456789']);
    const entry = { id: 'h1', label: 'Home', code: '123456789', description: null, created_at: '2026-01-01T00:00:00.000Z' };
    const { page, core } = await openDevices({ storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries: [{ ...entry, password: 'legacy-pw' }] }) } });
    await expect.poll(() => keychain.get('h1')).toBe('legacy-pw');
    await expect.poll(() => webStorage(page)).not.toContain('legacy-pw');
    // Connecting uses the password all the same.
    await row(page, 's:h1').getByRole('button', { name: 'Connect' }).click();
    const open = await core!.waitForCall('multi_open');
    expect(open.args.args).toMatchObject({ mode: 'code', code: '123456789', password: 'legacy-pw', relay_addr: '203.0.113.9:7000', viewer_org_id: org.id });
  });

  test('a left-over password the keychain refuses leaves web storage and is asked for at the next connect', async () => {
    const { org, fleet } = organisation();
    fleet.online = new Set(['123456789']);
    const entry = { id: 'h1', label: 'Home', code: '123456789', description: null, created_at: '2026-01-01T00:00:00.000Z' };
    const { page, core } = await openDevices({
      refuseKeychain: true,
      storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries: [{ ...entry, password: 'legacy-pw' }] }) }
    });
    await expect.poll(() => webStorage(page)).not.toContain('legacy-pw');
    await expect(row(page, 's:h1').getByRole('button', { name: 'Connect' })).toBeEnabled();
    await row(page, 's:h1').getByRole('button', { name: 'Connect' }).click();
    await expect(page.locator('#edit-pw')).toHaveValue('');
    await expect(page.locator('#edit-code')).toHaveValue('123456789');
    // The edit dialog (above) came instead of a session.
    await expect.poll(() => core!.calls('multi_open')).toEqual([]);
  });

  test('presence is asked when the page opens and every 10 s; an offline host cannot be connected', async () => {
    const { org, fleet } = organisation();
    const entries = [
      { id: 'h1', label: 'Up', code: '111111111', description: null, created_at: 'x' },
      { id: 'h2', label: 'Down', code: '222222222', description: null, created_at: 'x' }
    ];
    fleet.online = new Set(['111111111']);
    const { page } = await openDevices({
      storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries }) },
      beforeLoad: stoppedClock
    });
    const probes = () => app.conductor.requests.filter((r) => r.path === '/api/v1/relays/codes/exists');
    await expect.poll(() => probes().length).toBeGreaterThanOrEqual(1);
    expect(probes()[0].body).toEqual({ codes: ['111111111', '222222222'] });
    await expect(row(page, 's:h2').getByRole('button', { name: 'Connect' })).toBeDisabled();
    await expect(row(page, 's:h1').getByRole('button', { name: 'Connect' })).toBeEnabled();

    const before = probes().length;
    await page.clock.runFor(9_000);
    await expect.poll(() => probes().length).toBe(before);
    await page.clock.runFor(1_500);
    await expect.poll(() => probes().length).toBe(before + 1);
    await page.clock.runFor(10_000);
    await expect.poll(() => probes().length).toBe(before + 2);
  });

  test('the edit dialog opens filled from the entry; saving moves the entry last with its new password', async () => {
    const { org } = organisation();
    const entries = [
      { id: 'h1', label: 'Home', code: '111111111', description: 'attic', created_at: 'x' },
      { id: 'h2', label: 'Work', code: '222222222', description: null, created_at: 'y' }
    ];
    keychain.set('h1', 'pw1');
    keychain.set('h2', 'pw2');
    const { page } = await openDevices({ storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries }) } });
    await row(page, 's:h1').getByRole('button', { name: 'Edit saved host' }).click();
    await expect(page.locator('#edit-label')).toHaveValue('Home');
    await expect(page.locator('#edit-code')).toHaveValue('111111111');
    await expect(page.locator('#edit-pw')).toHaveValue('pw1');
    await expect(page.locator('#edit-desc')).toHaveValue('attic');
    await page.locator('#edit-pw').fill('new-pw');
    await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
    await page.locator('#edit-label').waitFor({ state: 'detached' });
    await expect.poll(() => rowIds(page, '_ungrouped')).toEqual(['s:h2', 's:h1']);
    await expect.poll(() => keychain.get('h1')).toBe('new-pw');
    await expect.poll(() => webStorage(page)).not.toContain('new-pw');
  });

  for (const typed of [null, 'mine']) {
    test(`a keychain answer after the edit dialog opened ${typed === null ? 'fills the empty field' : 'leaves a typed password alone'}`, async () => {
      const { org } = organisation();
      const entries = [
        { id: 'h1', label: 'Home', code: '111111111', description: null, created_at: 'x' },
        { id: 'h2', label: 'Work', code: '222222222', description: null, created_at: 'y' }
      ];
      keychain.set('h1', 'pw1');
      let answer!: () => void;
      const answered = new Promise<void>((resolve) => (answer = resolve));
      const { page, goto, core } = await app.open({
        signedInAs: ada,
        storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries }) },
        answers: { ...keychainAnswers, saved_host_password_read: async (args) => (await answered, keychain.get(args.id as string) ?? null) }
      });
      await goto('/app/devices');
      await row(page, 's:h1').getByRole('button', { name: 'Edit saved host' }).click();
      await expect(page.locator('#edit-code')).toHaveValue('111111111');
      await expect(page.locator('#edit-pw')).toHaveValue('');
      if (typed !== null) await page.locator('#edit-pw').fill(typed);
      answer();
      // Passwords are read one after another: the second read means the first has landed.
      await core!.waitForCall('saved_host_password_read', { id: 'h2' });
      await expect(page.locator('#edit-pw')).toHaveValue(typed ?? 'pw1');
    });
  }

  test('removing asks first, with the label in the question', async () => {
    const { org } = organisation();
    const entry = { id: 'h1', label: 'Home', code: '123456789', description: null, created_at: 'x' };
    keychain.set('h1', 'pw');
    const { page } = await openDevices({ storage: { [savedKey(org)]: JSON.stringify({ v: 1, entries: [entry] }) } });
    const asked: string[] = [];
    page.once('dialog', (d) => (asked.push(d.message()), void d.dismiss()));
    await row(page, 's:h1').getByRole('button', { name: 'Remove saved host' }).click();
    await expect.poll(() => asked).toEqual(['Remove saved host "Home"?']);
    await expect(row(page, 's:h1')).toHaveCount(1);
    page.once('dialog', (d) => void d.accept());
    await row(page, 's:h1').getByRole('button', { name: 'Remove saved host' }).click();
    await expect(row(page, 's:h1')).toHaveCount(0);
    await expect.poll(() => keychain.has('h1')).toBe(false);
  });
});

test.describe('dialogs', () => {
  test('a rename sends the trimmed name and shows the returned device; an unchanged name sends nothing', async () => {
    const { fleet } = organisation();
    const pc = fleet.addDevice({ display_name: 'Old name' });
    const { page } = await openDevices();
    const patches = () => app.conductor.requests.filter((r) => r.method === 'PATCH');

    await row(page, `d:${pc.id}`).getByRole('button', { name: 'Edit device' }).click();
    await expect(page.locator('#edit-dev-id')).toHaveValue(pc.public_id);
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#edit-dev-name').waitFor({ state: 'detached' });
    await expect.poll(patches).toHaveLength(0);

    await row(page, `d:${pc.id}`).getByRole('button', { name: 'Edit device' }).click();
    await page.locator('#edit-dev-name').fill('  New name  ');
    await page.getByRole('button', { name: 'Save' }).click();
    await expect(row(page, `d:${pc.id}`).getByTestId('row-name')).toHaveText('New name');
    expect(patches().map((r) => r.body)).toEqual([{ display_name: 'New name' }]);
  });

  test('the rename dialog closes when its device leaves the list', async () => {
    const { fleet } = organisation();
    const gone = fleet.addDevice({ display_name: 'Gone' });
    fleet.addDevice({ display_name: 'Syncing', policy_sync_pending: true });
    const { page } = await openDevices({ beforeLoad: (p) => p.clock.install() });
    await row(page, `d:${gone.id}`).getByRole('button', { name: 'Edit device' }).click();
    await expect(page.locator('#edit-dev-name')).toHaveValue('Gone');
    fleet.devices.splice(fleet.devices.indexOf(gone), 1);
    await page.clock.runFor(5_000);
    await expect(row(page, `d:${gone.id}`)).toHaveCount(0);
    await expect(page.getByRole('dialog')).toHaveCount(0);
  });

  test('a refused group creation keeps the dialog open with the name and the conductor’s text', async () => {
    const { org, fleet } = organisation();
    fleet.addDevice({ display_name: 'PC' });
    const { page } = await openDevices();
    app.conductor.route('POST', `/api/v1/orgs/${org.id}/device-groups`, { status: 409, body: { error: 'a group with this name exists' } });
    await page.getByRole('button', { name: 'New group' }).click();
    await page.locator('#group-name').fill(' Lab ');
    await page.getByRole('button', { name: 'Create' }).click();
    await expect(page.getByRole('dialog').getByRole('alert')).toHaveText('a group with this name exists');
    await expect(page.locator('#group-name')).toHaveValue(' Lab ');
    expect(app.conductor.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/device-groups')).map((r) => r.body)).toEqual([{ name: 'Lab' }]);
  });
});

each([
  { name: 'a policy sync under way', fields: { policy_sync_pending: true }, period: 5_000 },
  { name: 'an update under way', fields: { update_in_progress: true }, period: 5_000 },
  { name: 'an update available', fields: { update_available: true }, period: 20_000 }
])('with $name the device list is fetched again every $period ms', async ({ fields, period }) => {
  const { org, fleet } = organisation();
  fleet.addDevice({ display_name: 'PC', ...fields });
  const { page } = await openDevices({ beforeLoad: stoppedClock });
  const fetches = () => app.conductor.requests.filter((r) => r.method === 'GET' && r.path === `/api/v1/orgs/${org.id}/devices`).length;
  await expect(page.getByTestId('row-name')).toHaveCount(1);
  const before = fetches();
  await page.clock.runFor(period - 500);
  await page.clock.runFor(1_000);
  // Exactly one more: a shorter period would have fetched more often, a longer one not yet.
  await expect.poll(fetches).toBe(before + 1);
  await page.clock.runFor(period);
  await expect.poll(fetches).toBe(before + 2);
});

test('a list with nothing under way is not polled', async () => {
  const { org, fleet } = organisation();
  fleet.addDevice({ display_name: 'PC' });
  const { page } = await openDevices({ beforeLoad: (p) => p.clock.install() });
  const fetches = () => app.conductor.requests.filter((r) => r.method === 'GET' && r.path === `/api/v1/orgs/${org.id}/devices`).length;
  await expect(page.getByTestId('row-name')).toHaveCount(1);
  const before = fetches();
  await page.clock.runFor(60_000);
  await page.getByRole('button', { name: 'Refresh' }).click();
  // The refresh's own fetch is the only one.
  await expect.poll(fetches).toBe(before + 1);
  await expect(page.getByRole('button', { name: 'Refresh' })).toBeEnabled();
  await expect.poll(fetches).toBe(before + 1);
});
