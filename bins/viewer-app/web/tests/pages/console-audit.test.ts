// The audit log in the built app against the fake conductor's console model.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorConsole, type ConsoleAuditEntry } from './conductor-console';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;
let org: AccountOrg;
let model: ConductorConsole;

// An hour ago: inside the seven days the page opens with.
const entry = (fields: Partial<ConsoleAuditEntry>): ConsoleAuditEntry => ({
  recorded_at: new Date(Date.now() - 3_600_000).toISOString(),
  kind: 'auth',
  auth_event: null,
  ok: true,
  user_email: null,
  device_display_name: null,
  device_public_id: null,
  ip_addr: null,
  organization_name: null,
  duration_ms: null,
  bytes_forwarded: null,
  ...fields
});

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['audit.view'] });
  model = new ConductorConsole(app.conductor, app.accounts, org);
  model.audit.push(
    entry({ kind: 'session_started', user_email: 'ada@example.com', device_display_name: 'Front desk', device_public_id: '123456789', organization_name: 'Acme' }),
    entry({ kind: 'session_ended', device_display_name: 'Front desk', duration_ms: 3_725_000, bytes_forwarded: 1536, organization_name: 'Acme' }),
    entry({ auth_event: 'login_fail', ok: false, user_email: '<script>x</script>', ip_addr: '203.0.113.5' }),
    entry({ auth_event: 'sso_magic', ip_addr: null })
  );
});

const lists = () => app.conductor.requests.filter((r) => r.method === 'GET' && r.path === '/api/v1/admin/audit-log');

async function openAudit(options: { timezoneId?: string } = {}) {
  const opened = await app.open({ signedInAs: ada, ...options });
  await opened.goto('/app/admin/audit');
  await expect(opened.page.getByTestId('audit-row')).toHaveCount(4);
  return opened;
}

const cells = (page: Page, row: number) => page.getByTestId('audit-row').nth(row).locator('td');

test('opens with the last seven days and shows each event with its label, target, duration and bytes', async () => {
  const { page } = await openAudit();
  const first = lists()[0].query;
  expect([...first.keys()]).toEqual(['since', 'until', 'limit']);
  expect(first.get('limit')).toBe('100');
  // Seven days, the until field taken to the end of its minute.
  expect(Date.parse(first.get('until')!) - Date.parse(first.get('since')!)).toBe(604_800_000 + 59_999);

  await expect(cells(page, 0)).toHaveText([/./, 'Session start', 'ada@example.com', 'Front desk (123456789)', 'Acme', '—', '—']);
  await expect(cells(page, 1)).toHaveText([/./, 'Session end', '—', 'Front desk', 'Acme', '1h 2m', '1.5 KB']);
  await expect(cells(page, 2)).toHaveText([/./, 'Login failed', '<script>x</script>', '203.0.113.5', '—', '—', '—']);
  await expect(cells(page, 3)).toHaveText([/./, 'sso_magic', '—', '—', '—', '—', '—']);
  await expect(page.getByTestId('audit-count')).toHaveText('Showing 4 event(s).');
});

test('the filters become the query; the limit takes whole numbers from 1 to 500, and 100 for nothing usable', async () => {
  const { page } = await openAudit();
  await page.locator('#audit-since').fill('');
  await page.locator('#audit-kind').selectOption('auth');
  await page.locator('#audit-org').selectOption({ label: 'Acme' });
  await page.locator('#audit-user').fill(' u-1 ');
  const cases = [
    ['0', '100'],
    ['', '100'],
    ['1000', '500'],
    ['-5', '1'],
    ['2.5', '2']
  ];
  for (const [typed, sent] of cases) {
    const before = lists().length;
    await page.locator('#audit-limit').fill(typed);
    await page.getByRole('button', { name: 'Apply filters' }).click();
    await expect.poll(() => lists().length).toBe(before + 1);
    const query = lists()[before].query;
    expect([...query.keys()], typed).toEqual(['until', 'kind', 'org_id', 'user_id', 'limit']);
    expect([query.get('kind'), query.get('org_id'), query.get('user_id'), query.get('limit')], typed).toEqual(['auth', org.id, ' u-1 ', sent]);
  }
  await expect(page.getByTestId('audit-row')).toHaveCount(2);
});

test('the date fields are local times sent as their UTC instants, and only that window is listed', async () => {
  // Prague is an hour ahead of UTC in winter and two in summer.
  model.audit.push(
    entry({ recorded_at: '2026-03-04T04:05:59Z', auth_event: 'too_early' }),
    entry({ recorded_at: '2026-03-04T04:06:00Z', auth_event: 'first_in' }),
    entry({ recorded_at: '2026-06-30T22:30:59Z', auth_event: 'last_in' }),
    entry({ recorded_at: '2026-06-30T22:31:00Z', auth_event: 'too_late' })
  );
  const { page } = await openAudit({ timezoneId: 'Europe/Prague' });
  await page.locator('#audit-since').fill('2026-03-04T05:06');
  await page.locator('#audit-until').fill('2026-07-01T00:30');
  await page.getByRole('button', { name: 'Apply filters' }).click();
  await expect(page.getByTestId('audit-row').locator('td:nth-child(2)')).toHaveText(['first_in', 'last_in']);
  const query = lists()[1].query;
  expect([query.get('since'), query.get('until')]).toEqual(['2026-03-04T04:06:00.000Z', '2026-06-30T22:30:59.999Z']);
});

test('an export after a failed load keeps the load’s message over the empty table', async () => {
  const { page, core } = await openAudit();
  app.conductor.route('GET', '/api/v1/admin/audit-log', { status: 503, body: { error: 'audit store is resting' } });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-error')).toHaveText('audit store is resting');
  await core!.answer('dialog.save', { result: '/home/ada/audit.csv' });
  await page.getByRole('button', { name: 'Export TSV' }).click();
  await core!.waitForCall('fs.write_file');
  await expect(page.getByRole('button', { name: 'Export TSV' })).toBeEnabled();
  await expect(page.getByTestId('console-error')).toHaveText('audit store is resting');
  await expect(page.getByTestId('audit-state')).toHaveText('No events in this window.');
});

test('a refused load shows the conductor’s text and an empty table', async () => {
  const { page } = await openAudit();
  org.members.set(ada.id, []);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.getByTestId('console-error')).toHaveText('missing permission audit.view');
  await expect(page.getByTestId('audit-state')).toHaveText('No events in this window.');
  await expect(page.getByTestId('audit-count')).toHaveText('Showing 0 event(s).');
});

test('the export fetches the same selection once with the token and writes it through the save dialog', async () => {
  const { page, core } = await openAudit();
  await page.locator('#audit-kind').selectOption('session');
  await core!.answer('dialog.save', { result: '/home/ada/audit.csv' });
  await page.getByRole('button', { name: 'Export TSV' }).click();
  const write = await core!.waitForCall('fs.write_file');
  expect(write.args.path).toBe('/home/ada/audit.csv');
  const text = Buffer.from(String(write.args.data_b64), 'base64').toString('utf8');
  expect(text.split('\n').filter(Boolean)).toHaveLength(3);
  const exports = app.conductor.requests.filter((r) => r.path === '/api/v1/admin/audit-log.csv');
  expect(exports).toHaveLength(1);
  expect(exports[0].headers.authorization).toMatch(/^Bearer tok-/);
  expect(exports[0].query.get('kind')).toBe('session');
  expect([...exports[0].query.keys()].some((k) => /token/i.test(k))).toBe(false);
  const save = await core!.waitForCall('dialog.save');
  expect(save.args.defaultPath).toBe('audit-log.csv');
});
