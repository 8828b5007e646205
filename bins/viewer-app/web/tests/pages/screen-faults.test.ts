// Small faults a user meets on screen: a control outside what holds it, a menu
// without its icons, focus lost from the file browser's pane.
import { each, expect, test } from './fixtures';
import type { Locator, Page } from '@playwright/test';
import type { OpenedPage } from './browser';
import type { FakeCore } from './fake-core';
import { ConductorDevices } from './conductor-devices';
import { accountPages } from './account-pages';

const app = accountPages();

/** Whether the outer element's box holds the inner one's from left to right. */
async function holds(outer: Locator, inner: Locator): Promise<boolean> {
  const [a, b] = [await inner.boundingBox(), await outer.boundingBox()];
  return a !== null && b !== null && a.x >= b.x && a.x + a.width <= b.x + b.width;
}

test('at the window’s default size the devices table holds each row’s last button', async () => {
  const ada = app.accounts.addUser({ email: 'ada@example.com' });
  const org = app.accounts.addOrg('Acme', { [ada.id]: ['devices.rename'] });
  new ConductorDevices(app.conductor, app.accounts, org).addDevice({ display_name: 'Reception' });
  const opened = await app.open({ signedInAs: ada });
  await opened.page.setViewportSize({ width: 1280, height: 800 });
  await opened.goto('/app/devices');
  const table = opened.page.getByTestId('device-table');
  await expect(table.getByRole('button', { name: 'Edit device' })).toBeVisible();
  await expect.poll(() => holds(table, table.getByRole('button', { name: 'Edit device' }))).toBe(true);
  await opened.context.close();
});

test.describe('the Tools menu', () => {
  const SHELL = {
    'path.resolve_directory': { result: '/home/ada/.local/share/kestrova' },
    'path.join': (args: Record<string, unknown>) => (args.paths as string[]).join('/'),
    'fs.exists': { result: false },
    native_ws_info: { result: { port: 0, token: '' } }
  };

  each([
    { name: 'a Windows host', backend: 'h264_nvenc', categories: ['Display', 'Network', 'System', 'Management consoles', 'Apps and updates', 'Advanced'] },
    { name: 'a macOS host', backend: 'h264_videotoolbox', categories: ['System Settings', 'Utilities'] }
  ])('for $name shows every category with its icon and its title', async ({ backend, categories }) => {
    const ada = app.accounts.addUser({ email: 'ada@example.com' });
    const org = app.accounts.addOrg('Acme', { [ada.id]: [] });
    app.conductor.route('GET', '/api/v1/relays/pick', { status: 200, body: { relay_addr: 'relay.test:443', relay: { tls_fingerprint: 'ab:cd' } } });
    app.conductor.route('GET', `/api/v1/orgs/${org.id}/sessions/recent`, { status: 200, body: [] });
    const opened = (await app.open({ signedInAs: ada, storage: { 'kr-admin-active-org': org.id }, answers: SHELL })) as OpenedPage & { core: FakeCore };
    const { page, core } = opened;
    await opened.goto('/app/sessions');
    await page.getByRole('button', { name: 'Connect by code' }).click();
    await page.locator('#session-code').fill('111111111');
    await page.locator('#session-password').fill('secret');
    await page.getByRole('dialog').getByRole('button', { name: 'Connect' }).click();
    const id = (await core.waitForCall('multi_open')).args.sessionId as string;
    await core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: null, session_id: id });
    await core.emit('multi-encoder-event', { backend, hardware: true, session_id: id });

    await page.getByRole('button', { name: 'Tools', exact: true }).click();
    const entries = page.getByTestId('tools-menu').getByRole('menuitem');
    await expect(entries).toHaveText(categories);
    for (const entry of await entries.all()) await expect(entry.getByTestId('category-icon')).toHaveCount(1);
    await opened.context.close();
  });
});

test.describe('creating a folder in the file browser', () => {
  const leave = {
    'Enter creates': async (strip: Locator) => strip.getByPlaceholder('New folder name').press('Enter'),
    'the Create button creates': async (strip: Locator) => strip.getByRole('button', { name: 'Create' }).click(),
    'Escape cancels': async (strip: Locator) => strip.getByPlaceholder('New folder name').press('Escape'),
    'the Cancel button cancels': async (strip: Locator) => strip.getByRole('button', { name: 'Cancel' }).click()
  };

  async function openBrowser(): Promise<{ page: Page; pane: Locator; close: () => Promise<void> }> {
    const ada = app.accounts.addUser({ email: 'ada@example.com' });
    const opened = await app.open({ signedInAs: ada });
    await opened.page.addInitScript((d) => (window as any).__krInstallFakeFiles(d), { '/home/user/docs': 'dir' });
    await opened.goto('/app/transfers');
    await opened.page.getByTestId('transfers-empty').getByRole('button', { name: 'New transfer' }).click();
    const pane = opened.page.getByTestId('file-pane').nth(0);
    await expect(pane.getByLabel('Path')).toHaveValue('/home/user');
    return { page: opened.page, pane, close: () => opened.context.close() };
  }

  each(Object.entries(leave).map(([name, close]) => ({ name, close })))('$name: focus goes back to the pane’s New folder button', async ({ name, close }) => {
    const { page, pane, close: done } = await openBrowser();
    await pane.getByRole('button', { name: 'New folder' }).click();
    const strip = pane.getByTestId('new-folder-strip');
    await strip.getByPlaceholder('New folder name').fill('made');
    await close(strip);
    await expect(strip).toHaveCount(0);
    if (name.endsWith('creates')) await expect(pane.locator('[data-name="made"]')).toHaveCount(1);
    await expect(pane.getByRole('button', { name: 'New folder' })).toBeFocused();
    await expect(page.getByRole('dialog')).toBeVisible();
    await done();
  });
});
