// The sessions page in the built app: sessions opened through the code dialog
// against the fake conductor's relay pick, paired by the fake core's events.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { each, expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountOrg, AccountUser } from './conductor-accounts';
import { accountPages } from './account-pages';
import { WINDOWS_UA } from './account-session';
import type { OpenedPage } from './browser';
import type { Answer, FakeCore } from './fake-core';

const app = accountPages();
let ada: AccountUser;
let org: AccountOrg;

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com' });
  org = app.accounts.addOrg('Acme', { [ada.id]: [] });
  app.conductor.route('GET', '/api/v1/relays/pick', { status: 200, body: { relay_addr: 'relay.test:443', relay: { tls_fingerprint: 'ab:cd' } } });
  recent([]);
});

function recent(rows: unknown[]) {
  app.conductor.route('GET', `/api/v1/orgs/${org.id}/sessions/recent`, { status: 200, body: rows });
}

/** The transfer store looks for its manifest, the file browser lists this computer, the canvas asks for the frame server. */
const SHELL = {
  'path.resolve_directory': { result: '/home/ada/.local/share/kestrova' },
  'path.join': (args: Record<string, unknown>) => (args.paths as string[]).join('/'),
  'fs.exists': { result: false },
  'fs.read_dir': { result: [] },
  native_ws_info: { result: { port: 0, token: '' } }
};

interface SessionsOptions {
  answers?: Record<string, Answer>;
  userAgent?: string;
  /** Runs on the page before it loads (init scripts, the fake clock). */
  before?: (page: Page) => Promise<void>;
}

async function openSessions(options: SessionsOptions = {}): Promise<OpenedPage & { core: FakeCore }> {
  const opened = await app.open({
    signedInAs: ada,
    storage: { 'kr-admin-active-org': org.id },
    answers: { ...SHELL, ...options.answers },
    userAgent: options.userAgent
  });
  await options.before?.(opened.page);
  await opened.goto('/app/sessions');
  await opened.page.getByTestId('sessions-empty').waitFor();
  return opened as OpenedPage & { core: FakeCore };
}

const dialog = (page: Page) => page.getByRole('dialog');

async function submitCode(page: Page, code: string, password = 'secret') {
  await page.getByRole('button', { name: 'Connect by code' }).click();
  await page.locator('#session-code').fill(code);
  await page.locator('#session-password').fill(password);
  await dialog(page).getByRole('button', { name: 'Connect' }).click();
}

/** Opens a session by code and pairs it; answers its id. */
async function connectByCode(opened: OpenedPage & { core: FakeCore }, code: string, extra: { backend?: string } = {}): Promise<string> {
  const before = (await opened.core.calls('multi_open')).length;
  await submitCode(opened.page, code);
  await expect.poll(async () => (await opened.core.calls('multi_open')).length).toBe(before + 1);
  const id = (await opened.core.calls('multi_open')).at(-1)!.args.sessionId as string;
  await opened.core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: { display_name: 'Frankfurt 1', region: 'eu-central' }, session_id: id });
  if (extra.backend) await opened.core.emit('multi-encoder-event', { backend: extra.backend, hardware: true, session_id: id });
  return id;
}

test.describe('empty state and recent sessions', () => {
  test('"No active sessions." with the recent rows aged "just now" and "1h ago"', async () => {
    const now = Date.now();
    recent([
      { session_id: 'r1', device_id: 'd1', device_display_name: 'Office PC', device_public_id: '111222333', device_is_online: false, host_id_raw: null, host_id_display: null, viewer_email: 'ada@example.com', pairing_mode: 'ticket', bytes_forwarded: 1536, duration_ms: 125_000, ended_at: new Date(now - 30_000).toISOString() },
      { session_id: 'r2', device_id: null, device_display_name: null, device_public_id: null, device_is_online: false, host_id_raw: '987654321', host_id_display: '987 654 321', viewer_email: null, pairing_mode: 'code', bytes_forwarded: 10, duration_ms: null, ended_at: new Date(now - 90 * 60_000).toISOString() }
    ]);
    const { page } = await openSessions();
    await expect(page.getByTestId('sessions-empty')).toContainText('No active sessions.');
    const rows = page.getByTestId('recent-row');
    await expect(rows).toHaveCount(2);
    await expect(rows.nth(0)).toContainText('just now');
    await expect(rows.nth(0).getByRole('button')).toHaveAttribute('title', 'Device is offline');
    await expect(rows.nth(0).getByRole('button')).toBeDisabled();
    await expect(rows.nth(1)).toContainText('1h ago');
    await expect(rows.nth(1)).toContainText('Anonymous host');

    // A code row fills the dialog's code and opens nothing yet.
    await rows.nth(1).getByRole('button').click();
    await expect(page.locator('#session-code')).toHaveValue('987654321');
    await expect(page.locator('#session-password')).toHaveValue('');
  });

  test('a failing recent list shows its error in place of the table', async () => {
    app.conductor.route('GET', `/api/v1/orgs/${org.id}/sessions/recent`, { status: 500, body: { error: 'database unavailable' } });
    const { page } = await openSessions();
    await expect(page.getByTestId('recent-sessions').getByRole('alert')).toHaveText('database unavailable');
  });
});

test.describe('connect-by-code dialog', () => {
  test('"123-456-789" opens a session named "Code 123 456 789"; the password is sent trimmed', async () => {
    const opened = await openSessions();
    await submitCode(opened.page, '123-456-789', ' secret ');
    const call = await opened.core.waitForCall('multi_open');
    expect(call.args.targetLabel).toBe('Code 123 456 789');
    expect(call.args.args).toEqual({
      mode: 'code', relay_addr: 'relay.test:443', code: '123456789', password: 'secret',
      viewer_user_id: ada.id, viewer_org_id: org.id, relay_tls_fingerprint: 'ab:cd'
    });
    await expect(dialog(opened.page)).toHaveCount(0);
  });

  test('8 digits give "Session code must be 9 digits." and the fields stay', async () => {
    const { page, core } = await openSessions();
    await submitCode(page, '12345678');
    await expect(dialog(page).getByRole('alert')).toHaveText('Session code must be 9 digits.');
    await expect(page.locator('#session-code')).toHaveValue('12345678');
    await expect(page.locator('#session-password')).toHaveValue('secret');
    // Refused (above) before anything is opened.
    await expect.poll(() => core.calls('multi_open')).toEqual([]);
  });

  test('a password of spaces keeps Connect disabled', async () => {
    const { page } = await openSessions();
    await page.getByRole('button', { name: 'Connect by code' }).click();
    await page.locator('#session-code').fill('123456789');
    await page.locator('#session-password').fill('   ');
    await expect(dialog(page).getByRole('button', { name: 'Connect' })).toBeDisabled();
  });
});

test.describe('tabs', () => {
  test('the tab strip appears from 2 tabs; Ctrl+] wraps from the last to the first', async () => {
    const opened = await openSessions();
    const { page } = opened;
    await connectByCode(opened, '111111111');
    await page.getByTestId('session-viewer').waitFor();
    await expect(page.getByTestId('tab-strip')).toHaveCount(0);
    await connectByCode(opened, '222222222');
    await connectByCode(opened, '333333333');
    const tabs = page.getByRole('tab');
    await expect(tabs).toHaveCount(3);
    await expect(page.getByRole('tab', { selected: true })).toContainText('Code 333 333 333');
    await page.keyboard.press('Control+BracketRight');
    await expect(page.getByRole('tab', { selected: true })).toContainText('Code 111 111 111');
    await page.keyboard.press('Control+BracketLeft');
    await expect(page.getByRole('tab', { selected: true })).toContainText('Code 333 333 333');
    await expect(page.getByTestId('session-name')).toHaveText('Code 333 333 333');
  });

  test('the close control ends that session without activating it', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    const first = await connectByCode(opened, '111111111');
    await connectByCode(opened, '222222222');
    await page.getByRole('tab').first().getByRole('button', { name: 'Close session' }).click();
    await core.waitForCall('multi_close', { sessionId: first });
    await expect(page.getByTestId('tab-strip')).toHaveCount(0);
    await expect(page.getByTestId('session-name')).toHaveText('Code 222 222 222');
  });
});

test('the sidebar counts the sessions that have connected, and stops counting a closed one', async () => {
  const opened = await openSessions();
  const { page, core } = opened;
  const badge = page.locator('a[href="/app/sessions"]').getByTestId('badge');
  const first = await connectByCode(opened, '111111111');
  await expect(badge).toHaveText('1');
  // A session still waiting for its host is not counted yet.
  await submitCode(page, '222222222');
  await expect(page.getByRole('tab')).toHaveCount(2);
  await expect(badge).toHaveText('1');
  const second = (await core.waitForCall('multi_open', { targetLabel: 'Code 222 222 222' })).args.sessionId as string;
  await core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: { display_name: 'Frankfurt 1', region: 'eu-central' }, session_id: second });
  await expect(badge).toHaveText('2');
  await page.getByRole('tab').first().getByRole('button', { name: 'Close session' }).click();
  await core.waitForCall('multi_close', { sessionId: first });
  await expect(badge).toHaveText('1');
});

test.describe('toolbar menus', () => {
  const actionEntries = (page: Page) => page.getByTestId('actions-menu').getByRole('menuitem');

  test('a Windows host shows 8 actions and a macOS host 6', async () => {
    const opened = await openSessions();
    const { page } = opened;
    await connectByCode(opened, '111111111');
    await page.getByRole('button', { name: 'Actions' }).click();
    await expect(actionEntries(page)).toHaveCount(8);
    await expect(page.getByTestId('actions-menu')).toContainText('Ctrl+Alt+Del');
    await page.keyboard.press('Escape');

    await connectByCode(opened, '222222222', { backend: 'h264_videotoolbox' });
    await page.getByRole('button', { name: 'Actions' }).click();
    await expect(actionEntries(page)).toHaveCount(6);
    await expect(page.getByTestId('actions-menu')).not.toContainText('Privacy mode');
  });

  test('the Task Manager entry sends ctrl, shift, Escape and the releases in order', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    const id = await connectByCode(opened, '111111111');
    await page.getByRole('button', { name: 'Actions' }).click();
    await page.getByRole('menuitem', { name: 'Send keys' }).click();
    await page.getByRole('menuitem', { name: 'Task Manager (Ctrl+Shift+Esc)' }).click();
    await expect.poll(async () => (await core.calls('multi_send_input')).length).toBe(6);
    const sent = (await core.calls('multi_send_input')).map((c) => {
      const e = c.args.event as { key: string; pressed: boolean; mods: Record<string, boolean> };
      expect(c.args.sessionId).toBe(id);
      return `${e.key}${e.pressed ? '↓' : '↑'}${Object.keys(e.mods).filter((m) => e.mods[m]).sort().join('+')}`;
    });
    expect(sent).toEqual(['ControlLeft↓ctrl', 'ShiftLeft↓ctrl+shift', 'Escape↓ctrl+shift', 'Escape↑ctrl+shift', 'ShiftLeft↑ctrl', 'ControlLeft↑']);
  });

  test('"Native (restore)" sends 0 × 0 and the trigger then reads "native"', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    const open = async () => {
      await page.getByRole('button', { name: 'View' }).click();
      await page.getByRole('menuitem', { name: /Host display resolution/ }).click();
    };
    await open();
    await page.getByRole('menuitem', { name: '1280 × 720' }).click();
    await core.waitForCall('multi_host_control', { cmd: { kind: 'set_display_resolution', width: 1280, height: 720 } });
    await page.getByRole('button', { name: 'View' }).click();
    await expect(page.getByRole('menuitem', { name: /Host display resolution/ })).toContainText('1280×720');
    await page.keyboard.press('Escape');
    await open();
    await page.getByRole('menuitem', { name: 'Native (restore)' }).click();
    await core.waitForCall('multi_host_control', { cmd: { kind: 'set_display_resolution', width: 0, height: 0 } });
    await page.getByRole('button', { name: 'View' }).click();
    await expect(page.getByRole('menuitem', { name: /Host display resolution/ })).toContainText('native');
  });
});

test.describe('files', () => {
  test('the Files button opens the file browser on the active session', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    const id = await connectByCode(opened, '111111111');
    await page.getByRole('button', { name: 'Files' }).click();
    await expect(dialog(page).getByRole('heading').first()).toHaveText('File transfer');
    await core.waitForCall('multi_file_op', { sessionId: id });
  });
});

test.describe('connection panel', () => {
  test('shows the relay, region and device id; the path badge toggles it', async () => {
    const opened = await openSessions();
    const { page } = opened;
    await connectByCode(opened, '123456789');
    await page.getByRole('button', { name: 'Relay' }).click();
    const panel = page.getByTestId('connection-panel');
    await expect(panel).toContainText('Frankfurt 1');
    await expect(panel).toContainText('eu-central');
    await expect(panel).toContainText('123456789');
    await expect(panel).toContainText(' Mbps');
    await panel.getByRole('button', { name: 'Close' }).click();
    await expect(panel).toHaveCount(0);
  });
});

test.describe('screenshot', () => {
  // The first access unit (the key frame) of the canvas tests' clip.
  const clip = readFileSync(path.join(import.meta.dirname, 'media', 'clip.h264'));
  const keyFrame = () => {
    const second = clip.indexOf(Buffer.from([0, 0, 0, 1, 9]), 5);
    return clip.subarray(0, second < 0 ? clip.length : second);
  };

  test('is saved as kestrova-Office_PC_Floor_2-<UTC>.png through the save dialog, which starts in the pictures folder', async () => {
    recent([
      { session_id: 'r1', device_id: 'd1', device_display_name: 'Office PC / Floor 2', device_public_id: '111222333', device_is_online: true, host_id_raw: null, host_id_display: null, viewer_email: null, pairing_mode: 'ticket', bytes_forwarded: 0, duration_ms: 1000, ended_at: new Date().toISOString() }
    ]);
    const { page, core } = await openSessions();
    await page.getByTestId('recent-row').getByRole('button').click();
    const open = await core.waitForCall('multi_open');
    expect(open.args.args).toEqual({ mode: 'ticket', org_id: org.id, device_id: 'd1' });
    const id = open.args.sessionId as string;
    await core.emit('multi-session-event', { status: 'paired', message: null, path: 'direct', relay: null, session_id: id });
    await core.answer('dialog.save', { result: '/home/ada/shot.png' });
    await core.answer('path.resolve_directory', (args) => (args.directory === 'picture' ? '/home/ada/Pictures' : '/home/ada/.local/share/kestrova'));
    await core.pushVideo(id, { data_b64: keyFrame().toString('base64'), keyframe: true, pts_us: 1 });
    await expect.poll(() => page.getByTestId('session-canvas').evaluate((c: HTMLCanvasElement) => c.width)).toBeGreaterThan(0);

    const before = new Date().toISOString().slice(0, 19).replaceAll(':', '-');
    await page.getByRole('button', { name: 'Take screenshot' }).click();
    const save = await core.waitForCall('dialog.save');
    const after = new Date().toISOString().slice(0, 19).replaceAll(':', '-');
    const name = save.args.defaultPath as string;
    expect(name).toMatch(/^\/home\/ada\/Pictures\/kestrova-Office_PC_Floor_2-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.png$/);
    const time = name.slice('/home/ada/Pictures/kestrova-Office_PC_Floor_2-'.length, -'.png'.length);
    expect(time >= before && time <= after).toBe(true);
    expect(save.args).toMatchObject({ title: 'Save screenshot', filters: [{ name: 'PNG', extensions: ['png'] }] });
    const write = await core.waitForCall('fs.write_file');
    expect(write.args.path).toBe('/home/ada/shot.png');
    expect(String(write.args.data_b64).startsWith('iVBORw0KGgo')).toBe(true);
  });
});

test.describe('full screen', () => {
  const windowCalls = async (core: FakeCore) =>
    (await core.calls()).filter((c) => c.command.startsWith('window.')).map((c) => (c.command === 'window.set_fullscreen' ? `${c.command}(${c.args.value})` : c.command));
  const viewer = (page: Page) => page.getByTestId('session-viewer');

  test('a maximised window goes full screen with the viewer over it, and is maximised again on leaving', async () => {
    const opened = await openSessions({ answers: { 'window.is_fullscreen': { result: false }, 'window.is_maximized': { result: true } } });
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    await page.getByRole('button', { name: 'Enter full screen' }).click();
    await expect.poll(() => windowCalls(core)).toEqual(['window.is_fullscreen', 'window.is_maximized', 'window.set_fullscreen(true)']);
    // The viewer covers the whole window, sidebar included.
    const size = page.viewportSize()!;
    await expect.poll(() => viewer(page).boundingBox()).toEqual({ x: 0, y: 0, width: size.width, height: size.height });

    await page.getByRole('button', { name: 'Exit full screen' }).click();
    await expect
      .poll(() => windowCalls(core))
      .toEqual(['window.is_fullscreen', 'window.is_maximized', 'window.set_fullscreen(true)', 'window.set_fullscreen(false)', 'window.maximize']);
    await expect(viewer(page)).toHaveAttribute('data-fullscreen', 'false');
    await expect.poll(() => page.evaluate(() => document.fullscreenElement)).toBeNull();
  });

  test('a window already full screen stays so when the page leaves its full screen', async () => {
    const opened = await openSessions({ answers: { 'window.is_fullscreen': { result: true } } });
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    await page.getByRole('button', { name: 'Enter full screen' }).click();
    await expect(viewer(page)).toHaveAttribute('data-fullscreen', 'true');
    await page.getByRole('button', { name: 'Exit full screen' }).click();
    await expect(viewer(page)).toHaveAttribute('data-fullscreen', 'false');
    await expect.poll(() => windowCalls(core)).toEqual(['window.is_fullscreen']);
  });

  test('a window that refuses: the viewer goes full screen in the document; leaving it there clears the flag', async () => {
    const opened = await openSessions({
      answers: {
        'window.is_fullscreen': { result: false },
        'window.is_maximized': { result: false },
        'window.set_fullscreen': { error: 'not allowed' }
      }
    });
    const { page, core } = opened;
    const fullscreenElement = () => page.evaluate(() => (document.fullscreenElement as HTMLElement | null)?.dataset.testid ?? null);
    await connectByCode(opened, '111111111');

    // The button leaves both.
    await page.getByRole('button', { name: 'Enter full screen' }).click();
    await expect.poll(fullscreenElement).toBe('session-viewer');
    await page.getByRole('button', { name: 'Exit full screen' }).click();
    await expect.poll(fullscreenElement).toBeNull();
    await expect(viewer(page)).toHaveAttribute('data-fullscreen', 'false');

    // Full screen ended outside the page (Escape): the flag follows, and the window is not asked again.
    await page.getByRole('button', { name: 'Enter full screen' }).click();
    await expect.poll(fullscreenElement).toBe('session-viewer');
    const asked = (await windowCalls(core)).length;
    await page.evaluate(() => document.exitFullscreen());
    await expect(viewer(page)).toHaveAttribute('data-fullscreen', 'false');
    await expect(page.getByRole('button', { name: 'Enter full screen' })).toHaveCount(1);
    await expect.poll(async () => (await windowCalls(core)).length).toBe(asked);
  });

  each([
    { name: 'a Windows web view leaves full screen when the last session closes', userAgent: WINDOWS_UA, stays: false },
    { name: 'another web view stays full screen for the next session', userAgent: undefined, stays: true }
  ])('$name', async ({ userAgent, stays }) => {
    const opened = await openSessions({
      userAgent,
      answers: {
        'window.is_fullscreen': { result: false },
        'window.is_maximized': { result: false },
        'updater.check': { result: { available: false, version: null, body: null } }
      }
    });
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    await page.getByRole('button', { name: 'Enter full screen' }).click();
    await core.waitForCall('window.set_fullscreen', { value: true });
    await page.getByRole('button', { name: 'End session' }).click();
    await page.getByTestId('sessions-empty').waitFor();

    await connectByCode(opened, '222222222');
    await expect(viewer(page)).toHaveAttribute('data-fullscreen', String(stays));
    const left = (await windowCalls(core)).includes('window.set_fullscreen(false)');
    expect(left).toBe(!stays);
  });
});

test.describe('keyboard capture notices', () => {
  const BANNER = 'Keyboard captured — all shortcuts go to the host. Click the key icon or click outside to release.';
  const REFUSAL = 'Accessibility permission is required to capture the keyboard';

  /**
   * A connected session whose keys the core captures (no Fullscreen interface
   * here), on a clock that stands still until the test moves it.
   */
  async function capturing() {
    const opened = await openSessions({
      before: async (page) => {
        await page.addInitScript(() => delete (Element.prototype as Partial<Element>).requestFullscreen);
        await page.clock.install();
      }
    });
    const id = await connectByCode(opened, '111111111');
    await opened.page.clock.pauseAt(Date.now() + 1000);
    const { page, core } = opened;
    const toggle = async (enabled: boolean, answer: { result: null } | { error: string } = { result: null }) => {
      await core.answer('set_keyboard_capture', answer);
      const before = (await core.calls('set_keyboard_capture')).length;
      await page.getByRole('button', { name: /^(Capture keyboard|Keyboard captured — click to release)$/ }).click();
      await expect.poll(async () => (await core.calls('set_keyboard_capture')).slice(before).map((c) => c.args)).toEqual([{ sessionId: id, enabled }]);
    };
    const banner = page.getByText(BANNER);
    const notice = page.getByTestId('session-viewer').getByRole('alert');
    return { page, toggle, banner, notice, wait: (ms: number) => page.clock.runFor(ms) };
  }

  test('the banner shows for 3 s after capture starts; ending capture hides it at once and stops its timer', async () => {
    const { page, toggle, banner, wait } = await capturing();
    await toggle(true);
    await expect(banner).toHaveCount(1);
    await wait(2999);
    await expect(banner).toHaveCount(1);
    await wait(1);
    await expect(banner).toHaveCount(0);
    await toggle(false);

    // On at 0, off at 1 s, on again at 2 s: shown until 5 s, not hidden by the first timer at 3 s.
    await toggle(true);
    await wait(1000);
    await toggle(false);
    await expect(banner).toHaveCount(0);
    await wait(1000);
    await toggle(true);
    await expect(banner).toHaveCount(1);
    await wait(2999);
    await expect(banner).toHaveCount(1);
    await wait(1);
    await expect(banner).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Keyboard captured — click to release' })).toHaveCount(1);
  });

  test('a refusal shows for 7 s, counted from the latest; a success clears it at once', async () => {
    const { page, toggle, banner, notice, wait } = await capturing();
    await toggle(true, { error: REFUSAL });
    await expect(notice).toHaveText([REFUSAL]);
    // The capture stays off.
    await expect(page.getByRole('button', { name: 'Capture keyboard', exact: true })).toHaveCount(1);
    await wait(5000);
    await toggle(true, { error: 'second refusal' });
    await expect(notice).toHaveText(['second refusal']);
    await wait(6999);
    await expect(notice).toHaveText(['second refusal']);
    await wait(1);
    await expect(notice).toHaveCount(0);

    await toggle(true, { error: REFUSAL });
    await expect(notice).toHaveText([REFUSAL]);
    await wait(1000);
    await toggle(true);
    await expect(notice).toHaveCount(0);
    await expect(banner).toHaveCount(1);
  });
});

test.describe('keyboard capture and full screen', () => {
  each([
    { name: 'capture started outside full screen leaves the full screen it entered', pageFullscreen: false },
    { name: "capture started in the page's own full screen leaves the page full screen", pageFullscreen: true }
  ])('$name', async ({ pageFullscreen }) => {
    const opened = await openSessions({ answers: { 'window.is_fullscreen': { result: false }, 'window.is_maximized': { result: false } } });
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    if (pageFullscreen) {
      await page.getByRole('button', { name: 'Enter full screen' }).click();
      await core.waitForCall('window.set_fullscreen', { value: true });
    }
    const documentFullscreen = () => page.evaluate(() => document.fullscreenElement !== null);
    await page.getByRole('button', { name: 'Capture keyboard', exact: true }).click();
    await expect.poll(documentFullscreen).toBe(true);
    await page.getByRole('button', { name: 'Keyboard captured — click to release' }).click();
    await expect(page.getByRole('button', { name: 'Capture keyboard', exact: true })).toHaveCount(1);
    await expect.poll(documentFullscreen).toBe(pageFullscreen);
    await expect(page.getByTestId('session-viewer')).toHaveAttribute('data-fullscreen', String(pageFullscreen));
  });

  test('a web view with full screen but no keyboard lock: the core captures, and the full-screen button works beside it', async () => {
    const opened = await openSessions({
      before: async (page) => {
        await page.addInitScript(() => delete (Navigator.prototype as { keyboard?: unknown }).keyboard);
      },
      answers: { 'window.is_fullscreen': { result: false }, 'window.is_maximized': { result: false }, 'window.set_fullscreen': { error: 'not allowed' } }
    });
    const { page, core } = opened;
    const id = await connectByCode(opened, '111111111');
    const captureCalls = async () => (await core.calls('set_keyboard_capture')).map((c) => c.args);
    const fullscreenElement = () => page.evaluate(() => (document.fullscreenElement as HTMLElement | null)?.dataset.testid ?? null);
    const captured = page.getByRole('button', { name: 'Keyboard captured — click to release' });

    await page.getByRole('button', { name: 'Capture keyboard', exact: true }).click();
    await expect.poll(captureCalls).toEqual([{ sessionId: id, enabled: true }]);
    await expect(captured).toHaveCount(1);
    await expect.poll(fullscreenElement).toBeNull();

    // The window refuses, so the viewer goes full screen in the document and back; the core's capture stays.
    await page.getByRole('button', { name: 'Enter full screen' }).click();
    await expect.poll(fullscreenElement).toBe('session-viewer');
    await page.getByRole('button', { name: 'Exit full screen' }).click();
    await expect.poll(fullscreenElement).toBeNull();
    await expect(captured).toHaveCount(1);

    await captured.click();
    await expect.poll(captureCalls).toEqual([{ sessionId: id, enabled: true }, { sessionId: id, enabled: false }]);
    await expect(page.getByRole('button', { name: 'Capture keyboard', exact: true })).toHaveCount(1);
  });
});

test.describe('key frame on return', () => {
  const keyframes = async (core: FakeCore) =>
    (await core.calls('multi_host_control')).filter((c) => (c.args.cmd as { kind: string }).kind === 'force_keyframe').map((c) => c.args.sessionId);
  /**
   * One turn of the page's task queue (a message to itself, no timer: the
   * page's clock may be fake). The page asks the core from a listener through
   * promise callbacks only, so after the turn every such request has been made.
   */
  const pageTurn = (page: Page) =>
    page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        })
    );
  /** The document's visibility as the web view reports it when the window is minimised and restored. */
  const setVisibility = async (page: Page, state: 'hidden' | 'visible') => {
    await page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await pageTurn(page);
  };
  /** The requests a change of visibility brought, once those of connecting and tab switches are in. */
  async function requestsOn(page: Page, core: FakeCore, state: 'hidden' | 'visible') {
    await pageTurn(page);
    const before = (await keyframes(core)).length;
    await setVisibility(page, state);
    return (await keyframes(core)).slice(before);
  }
  /** Polls the key frames asked since `before`. */
  const since = (core: FakeCore, before: number) => async () => (await keyframes(core)).slice(before);

  test('becoming visible asks for one key frame, for the active connected session only', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    const second = await connectByCode(opened, '222222222');
    await expect(page.getByRole('tab', { selected: true })).toContainText('Code 222 222 222');
    // Hidden, then visible: the visible change asks; had the hidden one asked too, its request would be first.
    await pageTurn(page);
    const before = (await keyframes(core)).length;
    await setVisibility(page, 'hidden');
    await setVisibility(page, 'visible');
    await expect.poll(since(core, before)).toEqual([second]);

    // A session still connecting gets none.
    await submitCode(page, '333333333');
    await expect(page.getByRole('tab', { selected: true })).toContainText('Code 333 333 333');
    await expect.poll(() => requestsOn(page, core, 'visible')).toEqual([]);
  });

  test('no request after the page is left', async () => {
    const opened = await openSessions();
    const { page, core } = opened;
    await connectByCode(opened, '111111111');
    await page.getByTestId('sidebar').getByRole('link', { name: 'My devices' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe('/app/devices');
    await expect.poll(() => requestsOn(page, core, 'visible')).toEqual([]);
  });

  test('a session paused by the background-tab policy gets no key frame until it runs again', async () => {
    const opened = await openSessions({ before: (page) => page.clock.install() });
    const { page, core } = opened;
    const ids: string[] = [];
    for (const code of ['100000001', '100000002', '100000003', '100000004', '100000005', '100000006']) ids.push(await connectByCode(opened, code));
    const last = ids[5];
    const tab = (n: number) => page.getByRole('tab').nth(n);

    // Left for two minutes among six tabs, the last session is paused; it comes back while reconnecting, so it stays paused.
    await tab(0).click();
    await page.clock.fastForward(120_000);
    await core.waitForCall('multi_host_control', { sessionId: last, cmd: { kind: 'set_paused', paused: true } });
    await core.emit('multi-session-event', { status: 'reconnecting', message: null, path: null, relay: null, session_id: last, reconnect_remaining_secs: 80 });
    await tab(5).click();
    await core.emit('multi-session-event', { status: 'paired', message: null, path: 'relay', relay: null, session_id: last });
    await expect(tab(5)).toContainText('Relay');
    await expect.poll(() => requestsOn(page, core, 'visible')).toEqual([]);

    // Away and back through the tabs resumes it; from then on it gets its key frame.
    await tab(0).click();
    await tab(5).click();
    await core.waitForCall('multi_host_control', { sessionId: last, cmd: { kind: 'set_paused', paused: false } });
    await expect.poll(() => requestsOn(page, core, 'visible')).toEqual([last]);
  });
});

each([
  { name: 'everything allowed', policy: {}, files: true, mute: true, input: true, privacy: true },
  { name: 'no file transfer', policy: { allow_file_transfer: false }, files: false, mute: true, input: true, privacy: true },
  { name: 'no audio', policy: { allow_audio: false }, files: true, mute: false, input: true, privacy: true },
  { name: 'no input blocking', policy: { allow_input_blocking: false }, files: true, mute: true, input: false, privacy: true },
  { name: 'no privacy mode', policy: { allow_blackout: false }, files: true, mute: true, input: true, privacy: false }
])('host policy with $name gates the toolbar', async ({ policy, files, mute, input, privacy }) => {
  const opened = await openSessions();
  const { page, core } = opened;
  const id = await connectByCode(opened, '111111111');
  await core.emit('multi-session-lifecycle', { session_id: id, status: 'connected', target_device_id: null, target_label: null, error: null, effective_policy: policy });
  const toolbar = page.getByTestId('session-toolbar');
  const filesButton = toolbar.getByRole('button', { name: 'Files' });
  await (files ? expect(filesButton).toBeEnabled() : expect(filesButton).toBeDisabled());
  if (!files) await expect(filesButton).toHaveAttribute('data-tooltip', /disabled by host policy/);
  await expect(toolbar.getByRole('button', { name: 'Mute audio' })).toHaveCount(mute ? 1 : 0);
  await toolbar.getByRole('button', { name: 'Actions' }).click();
  const menu = page.getByTestId('actions-menu');
  for (const [label, allowed] of [['Disable remote input', input], ['Privacy mode', privacy]] as const) {
    const item = menu.getByRole('menuitem', { name: label });
    await (allowed ? expect(item).not.toHaveAttribute('data-disabled') : expect(item).toHaveAttribute('data-disabled'));
  }
});
