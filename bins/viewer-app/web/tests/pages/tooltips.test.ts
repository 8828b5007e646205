// The page's tooltips in the built app: they go with their trigger (pressed,
// removed, its menu opened) and stay inside the window.
import { each, expect, test } from './fixtures';
import type { Locator, Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { accountPages } from './account-pages';
import type { OpenedPage } from './browser';
import type { FakeCore } from './fake-core';

const app = accountPages();
let ada: AccountUser;
let org: AccountOrg;

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: [] });
  app.conductor.route('GET', '/api/v1/relays/pick', { status: 200, body: { relay_addr: 'relay.test:443', relay: { tls_fingerprint: 'ab:cd' } } });
  app.conductor.route('GET', `/api/v1/orgs/${org.id}/sessions/recent`, { status: 200, body: [] });
});

/** The transfer store looks for its manifest, the file browser lists this computer, the canvas asks for the frame server. */
const SHELL = {
  'path.resolve_directory': { result: '/home/ada/.local/share/kestrova' },
  'path.join': (args: Record<string, unknown>) => (args.paths as string[]).join('/'),
  'fs.exists': { result: false },
  'fs.read_dir': { result: [] },
  native_ws_info: { result: { port: 0, token: '' } }
};

type Opened = OpenedPage & { core: FakeCore };

/**
 * The sessions page under a fake clock that runs on its own: the tooltip's delay
 * passes when the test moves the clock, so a tooltip that stays away is proved
 * after that time has passed, not after a sleep.
 */
async function openSessions(): Promise<Opened> {
  const opened = await app.open({ signedInAs: ada, storage: { 'kr-admin-active-org': org.id }, answers: SHELL });
  await opened.page.clock.install();
  await opened.goto('/app/sessions');
  await opened.page.getByTestId('sessions-empty').waitFor();
  return opened as Opened;
}

async function submitCode(page: Page, code: string) {
  await page.getByRole('button', { name: 'Connect by code' }).click();
  await page.locator('#session-code').fill(code);
  await page.locator('#session-password').fill('secret');
  await page.getByRole('dialog').getByRole('button', { name: 'Connect' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
}

/** Opens a session by code and pairs it; answers its id. */
async function connect(opened: Opened, code: string): Promise<string> {
  await submitCode(opened.page, code);
  const id = (await opened.core.waitForCall('multi_open', { targetLabel: `Code ${code.replace(/(\d{3})(?=\d)/g, '$1 ')}` })).args.sessionId as string;
  await opened.core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: null, session_id: id });
  return id;
}

const tooltip = (page: Page) => page.getByRole('tooltip');

/** Rests the pointer on the trigger until its tooltip shows. */
async function hoverUntilShown(page: Page, trigger: Locator, text: string | RegExp): Promise<void> {
  await trigger.hover();
  await page.clock.runFor(1000);
  await expect(tooltip(page)).toHaveText(text);
}

/** The tooltip is gone, and still gone once its delay has passed again with the pointer where it was. */
async function staysGone(page: Page): Promise<void> {
  await expect(tooltip(page)).toHaveCount(0);
  await page.clock.runFor(2000);
  await expect(tooltip(page)).toHaveCount(0);
}

/** Where the tooltip sits against its trigger, and whether the window holds all of it. */
async function placement(page: Page, trigger: Locator) {
  const [tip, button] = [await tooltip(page).boundingBox(), await trigger.boundingBox()];
  if (tip === null || button === null) return null;
  const { width, height } = page.viewportSize()!;
  return {
    inWindow: tip.x >= 0 && tip.y >= 0 && tip.x + tip.width <= width && tip.y + tip.height <= height,
    above: tip.y + tip.height <= button.y,
    rightOfCentre: tip.x + tip.width / 2 > button.x + button.width / 2 + 1
  };
}

test.describe('a tooltip goes with its trigger', () => {
  test('the close control’s tooltip goes when its card goes, though the pointer stays', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    const id = await connect(opened, '111111111');
    await core.emit('multi-session-event', { status: 'reconnecting', message: null, path: null, relay: null, session_id: id, reconnect_remaining_secs: 80 });
    const close = page.getByTestId('session-toolbar').locator('xpath=..').getByRole('button', { name: 'Close session' });
    await hoverUntilShown(page, close, 'Close session');
    // The host is back: the reconnecting card, and the control under the pointer, go.
    await core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: null, session_id: id });
    await expect(close).toHaveCount(0);
    await staysGone(page);
  });

  each([
    { name: 'Actions', menu: 'actions-menu' },
    { name: 'View', menu: 'view-menu' },
    { name: 'Tools', menu: 'tools-menu' }
  ])('the $name menu’s tooltip goes when the menu opens, by pointer or by key', async ({ name, menu }) => {
    const opened = await openSessions();
    const { page } = opened;
    await connect(opened, '111111111');
    const trigger = page.getByTestId('session-toolbar').getByRole('button', { name, exact: true });
    await hoverUntilShown(page, trigger, name);
    await trigger.click();
    await expect(page.getByTestId(menu)).toBeVisible();
    await staysGone(page);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId(menu)).toHaveCount(0);

    await hoverUntilShown(page, page.getByTestId('session-toolbar').getByRole('button', { name: 'Files' }), 'File transfer');
    await trigger.focus();
    await page.keyboard.press('Enter');
    await expect(page.getByTestId(menu)).toBeVisible();
    await staysGone(page);
  });

  test('the Files tooltip goes when the file browser opens over it', async () => {
    const opened = await openSessions();
    const { page } = opened;
    await connect(opened, '111111111');
    const files = page.getByTestId('session-toolbar').getByRole('button', { name: 'Files' });
    await hoverUntilShown(page, files, 'File transfer');
    await files.click();
    await expect(page.getByRole('dialog')).toBeVisible();
    await staysGone(page);
  });

  test('the Sign out tooltip does not follow to the sign-in page', async () => {
    const { page, goto, base } = await app.open({ signedInAs: ada });
    await page.clock.install();
    await goto('/app/devices');
    const signOut = page.getByRole('button', { name: 'Sign out' });
    await hoverUntilShown(page, signOut, 'Sign out');
    await signOut.click();
    await page.waitForURL(`${base}/app/auth`);
    await staysGone(page);
  });
});

test.describe('a tooltip stays inside the window', () => {
  test('Language at the window’s bottom edge shows above its button', async () => {
    const { page, goto } = await app.open({ signedInAs: ada });
    await page.clock.install();
    await goto('/app/devices');
    const language = page.getByRole('button', { name: 'Language' });
    await hoverUntilShown(page, language, 'Language');
    await expect.poll(() => placement(page, language)).toMatchObject({ inWindow: true, above: true });
  });

  test('Expand sidebar at the window’s bottom-left corner shows above its button, slid in from the left edge', async () => {
    const { page, goto } = await app.open({ signedInAs: ada });
    await page.clock.install();
    await goto('/app/devices');
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    const expand = page.getByRole('button', { name: 'Expand sidebar' });
    await hoverUntilShown(page, expand, 'Expand sidebar');
    // Centred over the narrow button it would reach past the left edge, so its centre lies right of the button's.
    await expect.poll(() => placement(page, expand)).toEqual({ inWindow: true, above: true, rightOfCentre: true });
  });
});
