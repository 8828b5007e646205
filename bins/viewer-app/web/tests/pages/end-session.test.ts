// The end-session dialog in the page harness: a session store of its own on
// the fake core, and the transfer list the test sets.
import { expect, test } from './fixtures';
import type { Browser, Page } from '@playwright/test';
import { openHarness } from './browser';
import type { FakeCore } from './fake-core';

let browser: Browser;
test.beforeAll(({ browser: shared }) => {
  browser = shared;
});

type Transfer = { id: number; sessionId: string; state: string; name: string; totalBytes: number; transferredBytes: number };

const transfer = (id: number, sessionId: string, state: string, done = 50): Transfer => ({
  id, sessionId, state, name: `t${id}.iso`, totalBytes: 200, transferredBytes: done
});

/** Opens one paired session in the harness's store; answers its id. */
async function withSession(): Promise<{ page: Page; core: FakeCore; id: string }> {
  const { page, core } = await openHarness(browser, { fakeCore: true });
  await page.evaluate(() => (window as any).harness.endSession.listen().ready);
  await page.evaluate(() =>
    (window as any).harness.endSession.store.open({ label: 'Office PC', connect: { mode: 'code', relay_addr: 'r:1', code: '123456789' } })
  );
  const id = (await core!.waitForCall('multi_open')).args.sessionId as string;
  await core!.emit('multi-session-event', { status: 'paired', message: null, path: 'direct', relay: null, session_id: id });
  return { page, core: core!, id };
}

const setTransfers = (page: Page, list: Transfer[]) => page.evaluate((l) => (window as any).harness.endSession.setTransfers(l), list);
const request = (page: Page, id: string) => page.evaluate((s) => (window as any).harness.endSession.request(s), id);
const dialog = (page: Page) => page.getByRole('dialog');

test('only finished transfers: the session closes without asking', async () => {
  const { page, core, id } = await withSession();
  await setTransfers(page, [transfer(1, id, 'completed')]);
  await request(page, id);
  await core.waitForCall('multi_close', { sessionId: id });
  await expect(dialog(page)).toHaveCount(0);
});

test('a paused transfer asks "End session with active transfers?"; "Run in background" sends set_paused true', async () => {
  const { page, core, id } = await withSession();
  await setTransfers(page, [transfer(1, id, 'paused', 150), transfer(2, 'other', 'running')]);
  await request(page, id);
  await expect(dialog(page).getByRole('heading')).toHaveText('End session with active transfers?');
  await expect(dialog(page)).toContainText('1 file transfer is still in progress.');
  await expect(page.getByTestId('end-transfers')).toHaveText('t1.iso 75%', { useInnerText: true });
  await dialog(page).getByRole('button', { name: 'Run in background' }).click();
  await core.waitForCall('multi_host_control', { sessionId: id, cmd: { kind: 'set_paused', paused: true } });
  await expect.poll(() => page.evaluate(() => (window as any).harness.endSession.store.list[0].runningInBackground)).toBe(true);
  // The choice was made (above) without closing the session.
  await expect.poll(() => core.calls('multi_close')).toEqual([]);
});

test('"Cancel and end" cancels every listed transfer before closing', async () => {
  const { page, core, id } = await withSession();
  await setTransfers(page, [transfer(1, id, 'running'), transfer(2, id, 'starting', 0)]);
  await request(page, id);
  await expect(dialog(page)).toContainText('2 file transfers are still in progress.');
  await dialog(page).getByRole('button', { name: 'Cancel and end' }).click();
  await core.waitForCall('multi_close', { sessionId: id });
  await expect.poll(() => page.evaluate(() => (window as any).harness.endSession.cancelled)).toEqual([1, 2]);
});

test('the last transfer finishing leaves an empty list with a count of 0; "Don\'t end" keeps the session', async () => {
  const { page, core, id } = await withSession();
  await setTransfers(page, [transfer(1, id, 'running')]);
  await request(page, id);
  await dialog(page).waitFor();
  await setTransfers(page, [transfer(1, id, 'completed')]);
  await expect(dialog(page)).toContainText('0 file transfers are still in progress.');
  await dialog(page).getByRole('button', { name: "Don't end" }).click();
  await expect(dialog(page)).toHaveCount(0);
  await expect.poll(() => core.calls('multi_close')).toEqual([]);
});
