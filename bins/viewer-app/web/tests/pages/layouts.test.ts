// The layouts' connection-failure dialog and connecting overlay, through the
// page harness with a stand-in session store.
import { each, expect, test } from './fixtures';
import type { Browser } from '@playwright/test';
import { openHarness, type OpenedPage } from './browser';

let browser: Browser;
let opened: OpenedPage;
test.beforeAll(async ({ browser: shared }) => {
  browser = shared;
  opened = await openHarness(browser);
  // A stand-in session store; each change is linked again, as the real store's state would update.
  await opened.page.evaluate(() => {
    const w = window as any;
    const { linkSessionStore } = w.harness.layout;
    w.sessionCalls = [];
    w.setSessionState = (state: { connectError?: unknown; connecting?: unknown }) => {
      const store = {
        connectError: null,
        connecting: null,
        tabs: [],
        sink: {},
        ...state,
        dismissConnectError: () => {
          w.sessionCalls.push('dismiss');
          w.setSessionState({ ...state, connectError: null });
        },
        cancelConnecting: () => {
          w.sessionCalls.push('cancel');
          w.setSessionState({ ...state, connecting: null });
        }
      };
      linkSessionStore(store);
    };
  });
});

const setState = (state: Record<string, unknown>) =>
  opened.page.evaluate((s) => (window as any).setSessionState(s), state);
/** Waits for these session-store calls since the last check, then forgets them. */
async function expectCalls(expected: string[]): Promise<void> {
  await expect.poll(() => opened.page.evaluate(() => (window as any).sessionCalls)).toEqual(expected);
  await opened.page.evaluate(() => void ((window as any).sessionCalls.length = 0));
}

test.describe('connection-failure dialog', () => {
  each([
    { label: 'Desk PC', message: '502 Bad Gateway: relay error: host offline', first: 'We couldn’t connect to “Desk PC”.', second: 'host offline' },
    { label: '', message: 'RELAY ERROR:   wrong password ', first: 'We couldn’t establish the connection.', second: 'wrong password' }
  ])('$message', async ({ label, message, first, second }) => {
    const { page } = opened;
    await setState({ connectError: { label, message } });
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByRole('heading')).toHaveText("Couldn't connect");
    await expect(dialog.getByTestId('connect-failed').locator('p')).toHaveText([first, second]);
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expectCalls(['dismiss']);
  });

  test('escape counts as dismissing', async () => {
    const { page } = opened;
    await setState({ connectError: { label: 'x', message: 'y' } });
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await expectCalls(['dismiss']);
  });
});

test.describe('connecting overlay', () => {
  test('shows the attempt and cancels it', async () => {
    const { page } = opened;
    await setState({ connecting: { id: 's1', label: 'Desk PC' } });
    const overlay = page.getByTestId('connecting-overlay');
    await expect(overlay).toContainText('Connecting to Desk PC…');
    await overlay.getByRole('button', { name: 'Cancel' }).click();
    await overlay.waitFor({ state: 'detached' });
    await expectCalls(['cancel']);
  });
});
