// The main screens in Czech: no text the catalogue translates may show in
// English, as text, tooltip, accessible label, placeholder or alert, whole or in
// the gap of a Czech text with a placeholder.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import en from '../../src/lib/i18n/locales/en';
import cs from '../../src/lib/i18n/locales/cs';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { ConductorDevices } from './conductor-devices';
import { accountPages } from './account-pages';
import type { OpenedPage } from './browser';
import type { FakeCore } from './fake-core';

function flatten(node: unknown, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(path, value);
    else flatten(value, path, out);
  }
  return out;
}

// English texts that Czech says otherwise; texts with placeholders never show as they stand.
const czech = flatten(cs);
const TRANSLATED = new Map(
  [...flatten(en)].filter(([key, text]) => czech.has(key) && czech.get(key) !== text && !text.includes('{')).map(([key, text]) => [text, key])
);

// Texts with simple placeholders ("{n}m ago") as patterns; ones with hardly a letter of
// their own would match anything.
const PLACEHOLDER = /\{\w+\}/g;
const templated = (text: string) => /^[^{}]*(\{\w+\}[^{}]*)+$/.test(text) && text.replace(PLACEHOLDER, '').replace(/[^\p{L}]/gu, '').length >= 3;
const pattern = (text: string) =>
  new RegExp(`^${text.split(PLACEHOLDER).map((part) => part.replace(/[.*+?^$()|[\]\\]/g, '\\$&')).join('(.+?)')}$`, 's');
const ENGLISH_PATTERNS = [...flatten(en)]
  .filter(([key, text]) => templated(text) && czech.has(key) && czech.get(key) !== text)
  .map(([key, text]) => [key, pattern(text)] as const);
const CZECH_PATTERNS = [...czech.values()].filter(templated).map(pattern);

/** The key of the English text or pattern `text` is, or null. */
function englishKey(text: string): string | null {
  return TRANSLATED.get(text) ?? ENGLISH_PATTERNS.find(([, re]) => re.test(text))?.[0] ?? null;
}

/** The English in the texts, whole or filling a Czech text's placeholder, each with its key. */
function englishIn(texts: readonly string[]): string[] {
  const found: string[] = [];
  for (const text of texts) {
    const gaps = [text, ...CZECH_PATTERNS.flatMap((re) => re.exec(text)?.slice(1) ?? [])];
    const key = gaps.map((gap) => englishKey(gap.trim())).find((k) => k !== null);
    if (key) found.push(`${key}: ${text}`);
  }
  return found;
}

/** Every text node, tooltip, accessible label and placeholder on the page. */
const shownTexts = (page: Page) =>
  page.evaluate(() => {
    const out = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim();
      if (text && !node.parentElement?.closest('script, style')) out.add(text);
    }
    for (const el of document.querySelectorAll('[title], [data-tooltip], [aria-label], [placeholder]')) {
      for (const attr of ['title', 'data-tooltip', 'aria-label', 'placeholder']) {
        const value = el.getAttribute(attr)?.trim();
        if (value) out.add(value);
      }
    }
    return [...out];
  });

/** The English texts showing, each with its key. */
async function english(page: Page): Promise<string[]> {
  return englishIn(await shownTexts(page));
}

const app = accountPages();
let ada: AccountUser;
let org: AccountOrg;
let fleet: ConductorDevices;

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com', can_create_org: true });
  org = app.accounts.addOrg('Acme', { [ada.id]: ['groups.manage', 'devices.rename', 'sessions.connect_ad_hoc'] });
  fleet = new ConductorDevices(app.conductor, app.accounts, org);
  const pc = fleet.addDevice({ display_name: 'Reception', last_connected_at: new Date().toISOString() });
  fleet.addDevice({ display_name: 'Lab', last_connected_at: new Date(Date.now() - 5 * 60_000).toISOString() });
  fleet.addGroup('Front desk', [pc]);
  fleet.addSupportRequest(pc, { message: 'printer' });
  app.conductor.route('GET', `/api/v1/orgs/${org.id}/sessions/recent`, {
    status: 200,
    body: [{ id: 'r1', device_id: pc.id, device_name: 'Reception', device_public_id: '111222333', viewer_email: 'ada@example.com', mode: 'ticket', bytes_transferred: 2048, started_at: new Date(Date.now() - 120_000).toISOString(), ended_at: new Date().toISOString() }]
  });
});

/** The page at `path` in Czech; `disk` puts this computer's files on an in-memory disk. */
async function openCzech(path: string, disk?: Record<string, number | string>): Promise<OpenedPage & { core: FakeCore }> {
  const opened = await app.open({
    signedInAs: ada,
    storage: { 'kestrova.locale': 'cs', 'kr-admin-active-org': org.id },
    answers: {
      'path.resolve_directory': { result: '/home/ada' },
      'path.join': (args: Record<string, unknown>) => (args.paths as string[]).join('/'),
      'fs.exists': { result: false },
      'fs.read_dir': { result: [] },
      native_ws_info: { result: { port: 0, token: '' } },
      saved_host_password_store: { result: null }
    }
  });
  if (disk) await opened.page.addInitScript((d) => (window as any).__krInstallFakeFiles(d), disk);
  await opened.goto(path);
  await expect.poll(() => opened.page.evaluate(() => document.documentElement.lang)).toBe('cs');
  return opened as OpenedPage & { core: FakeCore };
}

test('devices with their ages, a saved host without a name, the organisation menu and the new-organisation dialog', async () => {
  const { page } = await openCzech('/app/devices');
  await expect(page.getByTestId('device-table')).toContainText('Reception');
  await expect(page.getByTestId('device-table')).toContainText(cs.devices.age_minutes.replace('{n}', '5'));
  await expect.poll(() => english(page)).toEqual([]);
  await page.getByRole('button', { name: cs.devices.new_device }).first().click();
  await page.locator('#add-code').fill('123 456 789');
  await page.locator('#add-pw').fill('pw');
  await page.locator('form#add-device-form').evaluate((f: HTMLFormElement) => f.requestSubmit());
  await expect(page.locator('[data-row-id^="s:"]').getByTestId('row-name')).toHaveText(cs.devices.saved_host_code_label.replace('{code}', '123456789'));
  await expect.poll(() => english(page)).toEqual([]);
  await page.getByTestId('org-switcher').click();
  await expect(page.getByRole('menu')).toContainText('Acme');
  await expect.poll(() => english(page)).toEqual([]);
  await page.getByRole('menuitem', { name: cs.nav.create_org }).click();
  await expect(page.getByRole('dialog')).toBeVisible();
  await expect.poll(() => english(page)).toEqual([]);
});

test('sessions: recent sessions, then a connected session with its toolbar, menus and connection panel', async () => {
  const { page, core } = await openCzech('/app/sessions');
  await expect(page.getByTestId('recent-row')).toHaveCount(1);
  await expect.poll(() => english(page)).toEqual([]);
  await page.getByRole('button', { name: cs.sessions.connect_by_code }).first().click();
  await page.locator('#session-code').fill('123456789');
  await page.locator('#session-password').fill('pw');
  await expect.poll(() => english(page)).toEqual([]);
  await page.locator('button[form="code-dialog-form"]').click();
  const open = await core.waitForCall('multi_open');
  const id = open.args.sessionId as string;
  await core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: { display_name: 'Frankfurt 1', region: 'eu-central' }, session_id: id });
  await core.emit('multi-encoder-event', { backend: 'h264_nvenc', hardware: true, session_id: id });
  const toolbar = page.getByTestId('session-toolbar');
  await expect(toolbar.getByRole('button', { name: cs.sessions.files })).toBeEnabled();
  await toolbar.getByRole('button', { name: cs.sessions.relay }).click();
  await expect(page.getByText('Frankfurt 1')).toBeVisible();
  await expect.poll(() => english(page)).toEqual([]);
  for (const menu of [cs.sessions.actions, cs.sessions.view, cs.sessions.tools]) {
    await toolbar.getByRole('button', { name: menu }).click();
    await expect(page.getByRole('menu')).toBeVisible();
    await expect.poll(() => english(page), { message: menu }).toEqual([]);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('menu')).toHaveCount(0);
  }
  await toolbar.getByRole('button', { name: cs.sessions.files }).click();
  await expect(page.getByTestId('file-pane')).toHaveCount(2);
  await expect.poll(() => english(page)).toEqual([]);
});

test('support requests, transfers with the file browser, and the profile', async () => {
  const { page, goto } = await openCzech('/app/support');
  await expect(page.getByTestId('support-row')).toHaveCount(1);
  await expect.poll(() => english(page)).toEqual([]);
  await goto('/app/transfers');
  await expect(page.getByTestId('transfers-empty')).toBeVisible();
  await expect.poll(() => english(page)).toEqual([]);
  await page.getByTestId('transfers-empty').getByRole('button', { name: cs.transfers.new_transfer }).click();
  const panes = page.getByTestId('file-pane');
  await expect(panes).toHaveCount(2);
  await expect(panes.first()).toContainText(cs.common.empty_folder);
  await expect(page.getByTestId('transfer-strip')).toContainText(cs.file_dialog.no_transfers);
  await expect.poll(() => english(page)).toEqual([]);
  await page.getByTestId('source-picker').first().click();
  await expect(page.getByRole('menu')).toBeVisible();
  await expect.poll(() => english(page)).toEqual([]);
  await page.keyboard.press('Escape');
  await expect(page.getByRole('menu')).toHaveCount(0);
  await panes.first().getByRole('button', { name: cs.common.new_folder }).click();
  await expect(page.getByTestId('new-folder-strip')).toBeVisible();
  await expect.poll(() => english(page)).toEqual([]);
  await goto('/app/profile');
  await expect(page.locator('main')).toContainText('ada@example.com');
  await expect.poll(() => english(page)).toEqual([]);
});

test("the file browser's alerts", async () => {
  const { page } = await openCzech('/app/transfers', { '/home/user/docs': 'dir' });
  await page.getByTestId('transfers-empty').getByRole('button', { name: cs.transfers.new_transfer }).click();
  const local = page.getByTestId('file-pane').first();
  await local.locator('[data-testid="pane-entry"][data-name="docs"]').click();
  // Both panes show this computer: a folder cannot be copied there yet.
  const alerts: string[] = [];
  page.on('dialog', (dialog) => {
    alerts.push(dialog.message());
    void dialog.dismiss();
  });
  await local.getByRole('button', { name: cs.common.send }).click();
  await expect.poll(() => alerts).toEqual([cs.ui.send_failed.replace('{name}', 'docs').replace('{message}', cs.ui.local_folder_copy)]);
  expect(englishIn(alerts)).toEqual([]);
});
