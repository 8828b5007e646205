// The transfers page and its file browser over the fake core's in-memory disks.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import { accountPages } from './account-pages';

const pages = accountPages();

const LOCAL_DISK: Record<string, number | string> = {
  '/home/user/docs': 'dir',
  '/home/user/b.txt': 1536,
  '/home/user/A.txt': 10,
  '/home/user/.profile': 5,
  '/home/user/zeta': 'dir'
};

async function openTransfers(disk: Record<string, number | string> = LOCAL_DISK) {
  const ada = pages.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada' });
  const opened = await pages.open({ signedInAs: ada, answers: { delete_to_trash: { result: 1 } } });
  await opened.page.addInitScript((d) => (window as any).__krInstallFakeFiles(d), disk);
  await opened.goto('/app/transfers');
  return opened;
}

const paneNames = (page: Page, index: number) =>
  page.getByTestId('file-pane').nth(index).getByTestId('pane-entry').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-name')));

test('with no transfers the page shows the empty state, and the browser opens on the home folder with folders first', async () => {
  const { page, core, context } = await openTransfers();
  await expect(page.getByTestId('transfers-empty')).toContainText('No file transfers yet');
  await page.getByTestId('transfers-empty').getByRole('button', { name: 'New transfer' }).click();

  const left = page.getByTestId('file-pane').nth(0);
  await expect(left.getByLabel('Path')).toHaveValue('/home/user');
  await expect.poll(() => paneNames(page, 0)).toEqual(['docs', 'zeta', 'A.txt', 'b.txt']);
  await expect(left.locator('[data-name="b.txt"]').getByTestId('entry-size')).toHaveText('1.5 KB');
  await expect(page.getByTestId('transfer-strip')).toContainText('No transfers.');

  // Sorting by size descending keeps the folders on top (equal sizes by name, reversed too).
  await left.getByRole('button', { name: 'Size' }).click();
  await left.getByRole('button', { name: 'Size' }).click();
  await expect.poll(() => paneNames(page, 0)).toEqual(['zeta', 'docs', 'b.txt', 'A.txt']);

  // A name with a slash is refused; a plain one is created and listed.
  await left.getByRole('button', { name: 'New folder' }).click();
  const strip = left.getByTestId('new-folder-strip');
  await strip.getByPlaceholder('New folder name').fill('x/y');
  await strip.getByRole('button', { name: 'Create' }).click();
  await expect(strip.getByRole('alert')).toHaveText("Name can't contain slashes or backslashes.");
  await strip.getByPlaceholder('New folder name').fill('  new  ');
  await strip.getByPlaceholder('New folder name').press('Enter');
  await expect(strip).toHaveCount(0);
  await expect.poll(() => paneNames(page, 0)).toContain('new');

  // Deletes go to the Trash with full paths.
  await left.locator('[data-name="A.txt"]').click();
  await left.locator('[data-name="docs"]').click({ modifiers: ['Control'] });
  await left.getByRole('button', { name: 'Delete' }).click();
  await expect(left.getByTestId('delete-strip')).toContainText('Delete 2 item(s) to the Recycle Bin?');
  await left.getByTestId('delete-strip').getByRole('button', { name: 'Delete' }).click();
  await expect(left.getByTestId('delete-strip')).toHaveCount(0);
  await expect.poll(async () => (await core!.calls('delete_to_trash')).map((c) => c.args)).toEqual([{ paths: ['/home/user/docs', '/home/user/A.txt'] }]);

  // Into a folder and Up again.
  await left.locator('[data-name="zeta"]').dblclick();
  await expect(left.getByLabel('Path')).toHaveValue('/home/user/zeta');
  await expect(left).toContainText('Empty folder');
  await left.getByRole('button', { name: 'Up' }).click();
  await expect(left.getByLabel('Path')).toHaveValue('/home/user');
  await context.close();
});

test('a local copy between the panes lands in the other pane', async () => {
  const { page, context } = await openTransfers();
  await page.getByRole('button', { name: 'New transfer' }).first().click();
  const [left, right] = [page.getByTestId('file-pane').nth(0), page.getByTestId('file-pane').nth(1)];
  await expect.poll(() => paneNames(page, 1)).toContain('zeta');
  await right.locator('[data-name="zeta"]').dblclick();
  await expect(right).toContainText('Empty folder');
  await left.locator('[data-name="b.txt"]').click();
  await left.getByRole('button', { name: 'Send' }).click();
  await expect.poll(() => paneNames(page, 1)).toEqual(['b.txt']);
  await expect.poll(() => page.evaluate(() => (window as any).__krFakeFiles.local.get('/home/user/zeta/b.txt')?.length)).toBe(1536);
  await context.close();
});

test('a transfer kept from before a restart is active, paused, and names its closed session by device', async () => {
  const restored = {
    id: 7, sessionId: 'gone-session', targetDeviceId: 'abcd1234-5678-90ef', direction: 'upload', srcPath: '/home/user/b.txt',
    destPath: '/home/host/b.txt', name: 'b.txt', totalBytes: 1536, transferredBytes: 0, state: 'running', startedAt: 1, ackedOffset: 0, pressureLevel: 0
  };
  const { page, context } = await openTransfers({ ...LOCAL_DISK, '/data/app/transfers.json': JSON.stringify({ version: 1, entries: [restored] }) });
  const active = page.getByTestId('transfers-active');
  await expect(active).toContainText('Active');
  await expect(active).toContainText('1 transfer');
  const row = active.getByTestId('transfer-row');
  await expect(row.getByTestId('transfer-route')).toHaveText('→ (closed) abcd1234… · /home/user/b.txt');
  await expect(row.getByTestId('transfer-sizes')).toHaveText('0 B / 2 KB');
  await expect(row.getByTestId('transfer-percent')).toHaveText('0%');
  await expect(row.getByRole('button', { name: 'Resume' })).toBeVisible();
  await expect(row.getByRole('button', { name: 'Cancel' })).toBeVisible();
  await expect(page.getByTestId('transfers-recent')).toHaveCount(0);

  // The sidebar counts it, in the paused colour, until it is no longer active.
  const badge = page.locator('a[href="/app/transfers"]').getByTestId('badge');
  await expect(badge).toHaveText('1');
  await expect(badge).toHaveAttribute('data-warn', 'true');
  await row.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByTestId('transfers-recent').getByTestId('transfer-row')).toHaveCount(1);
  await expect(badge).toHaveCount(0);
  await context.close();
});
