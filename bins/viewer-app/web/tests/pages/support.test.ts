// The support requests page in the built app against the fake conductor.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorDevices } from './conductor-devices';
import { accountPages } from './account-pages';
import { rurevaravOrigin } from '../../src/lib/api/build-settings';

const app = accountPages();
let ada: AccountUser;
let org: AccountOrg;
let fleet: ConductorDevices;

test.beforeEach(() => {
  app.conductor.requests.length = 0;
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: [] });
  fleet = new ConductorDevices(app.conductor, app.accounts, org);
});

async function openSupport() {
  const opened = await app.open({ signedInAs: ada });
  await opened.goto('/app/support');
  await opened.page.getByTestId('support-pending').waitFor();
  return opened;
}

const request = (page: Page, id: string) => page.locator(`[data-testid="support-row"][data-id="${id}"]`);
/**
 * A request the page sends now and waits for at the conductor: whatever the page sent
 * before it has arrived by then.
 */
async function flushed(page: Page): Promise<void> {
  const marker = `/api/v1/test-marker/${Math.random()}`;
  await page.evaluate((url) => void fetch(url).catch(() => {}), `${rurevaravOrigin}${marker}`);
  await expect.poll(() => app.conductor.requests.some((r) => r.path === marker)).toBe(true);
}

const calls = (suffix: string) => app.conductor.requests.filter((r) => r.method === 'POST' && r.path.endsWith(suffix));

test('acknowledge moves a request to the recent section, where it can be resolved', async () => {
  const pc = fleet.addDevice({ display_name: 'Reception' });
  const asked = fleet.addSupportRequest(pc, { message: 'printer is on fire' });
  const { page } = await openSupport();
  const pending = page.getByTestId('support-pending');
  await expect(pending.locator('h2')).toHaveText('Pending (1)');
  await expect(request(page, asked.id)).toContainText('"printer is on fire"');
  await expect(request(page, asked.id)).toContainText('2m ago');

  await request(page, asked.id).getByRole('button', { name: 'Ack' }).click();
  await expect(page.getByTestId('support-recent').locator(`[data-id="${asked.id}"]`)).toContainText('acknowledged');
  await expect(pending.locator('h2')).toHaveText('Pending (0)');
  await expect(pending).toContainText('No pending support requests.');

  await request(page, asked.id).getByRole('button', { name: 'Mark resolved' }).click();
  await expect(request(page, asked.id).getByRole('button')).toHaveCount(0);
  await expect.poll(() => asked.status).toBe('resolved');
  await expect(request(page, asked.id)).toContainText('resolved');
});

test('a refused acknowledge shows the conductor’s text and keeps the row', async () => {
  const asked = fleet.addSupportRequest(fleet.addDevice({ display_name: 'PC' }));
  const { page } = await openSupport();
  app.conductor.route('POST', `/api/v1/orgs/${org.id}/support-requests/${asked.id}/acknowledge`, { status: 409, body: { error: 'request is cancelled' } });
  await request(page, asked.id).getByRole('button', { name: 'Ack' }).click();
  await expect(page.getByRole('alert').filter({ hasText: /./ })).toHaveText('request is cancelled');
  await expect(page.getByTestId('support-pending').locator(`[data-id="${asked.id}"]`)).toHaveCount(1);
});

test('connect opens a ticket session first and acknowledges only once it has opened', async () => {
  const pc = fleet.addDevice({ display_name: 'Reception' });
  const asked = fleet.addSupportRequest(pc);
  const { page, core } = await openSupport();
  await core!.hold('multi_open');
  await request(page, asked.id).getByRole('button', { name: 'Connect' }).click();
  const open = await core!.waitForCall('multi_open');
  expect(open.args.args).toEqual({ mode: 'ticket', org_id: org.id, device_id: pc.id });
  await flushed(page);
  await expect.poll(() => calls('/acknowledge')).toHaveLength(0);

  await core!.release('multi_open', { result: null });
  await expect.poll(() => calls('/acknowledge').length).toBe(1);
  await expect.poll(() => asked.status).toBe('acknowledged');
});

test('a request whose device is not listed cannot be connected', async () => {
  const orphan = fleet.addSupportRequest(null, { device_id: 'dev-gone' });
  const { page, core } = await openSupport();
  await expect(request(page, orphan.id)).toContainText('dev-gone');
  await request(page, orphan.id).getByRole('button', { name: 'Connect' }).click();
  await flushed(page);
  await expect.poll(() => core!.calls('multi_open')).toHaveLength(0);
  await expect.poll(() => calls('/acknowledge')).toHaveLength(0);
});

test('the recent section shows the first 50 of the others in the conductor’s order; an unknown status has no badge text', async () => {
  const pc = fleet.addDevice({ display_name: 'PC' });
  const done = Array.from({ length: 60 }, (_, i) => fleet.addSupportRequest(pc, { status: i % 2 ? 'resolved' : 'cancelled' }));
  fleet.support.unshift(fleet.support.pop()!);
  const odd = fleet.addSupportRequest(pc, { status: 'escalated' });
  fleet.support.splice(fleet.support.indexOf(odd), 1);
  fleet.support.unshift(odd);
  const { page } = await openSupport();
  const rows = page.getByTestId('support-recent').getByTestId('support-row');
  await expect(rows).toHaveCount(50);
  await expect.poll(() => rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))).toEqual(fleet.support.slice(0, 50).map((r) => r.id));
  await expect(request(page, odd.id).getByRole('button')).toHaveCount(0);
  const badge = (id: string) => request(page, id).locator(':scope > div').nth(2);
  await expect(badge(odd.id)).toHaveText('');
  await expect(badge(done[59].id)).toHaveText('resolved');
  await expect(badge(done[0].id)).toHaveText('cancelled');
});
