// Shared components in headless Chromium through the page harness.
import { each, expect, test } from './fixtures';
import type { Browser } from '@playwright/test';
import { openHarness, type OpenedPage } from './browser';

let browser: Browser;
let opened: OpenedPage;
test.beforeAll(async ({ browser: shared }) => {
  browser = shared;
  opened = await openHarness(browser);
});

/** Starts a confirmation request in the page; its answer lands in window.confirmAnswers. */
async function ask(options: Record<string, unknown>): Promise<void> {
  await opened.page.evaluate((o) => {
    const w = window as any;
    w.confirmAnswers ??= [];
    void w.harness.requestConfirm(o).then((answer: boolean) => w.confirmAnswers.push(answer));
  }, options);
  await opened.page.getByRole('dialog').waitFor();
}

/** Waits for the dialog to close with these answers given since the last call, then forgets them. */
async function expectAnswers(expected: boolean[]): Promise<void> {
  const { page } = opened;
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect.poll(() => page.evaluate(() => (window as any).confirmAnswers)).toEqual(expected);
  await page.evaluate(() => void ((window as any).confirmAnswers.length = 0));
}

test.describe('requestConfirm', () => {
  test('shows the default title and buttons, and the confirm button resolves true', async () => {
    const { page } = opened;
    await ask({ message: 'Remove the saved host?' });
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByRole('heading')).toHaveText('Are you sure?');
    await expect(dialog).toContainText('Remove the saved host?');
    await expect(page.getByTestId('confirm-cancel')).toContainText('Cancel');
    await expect(page.getByTestId('confirm-ok')).toHaveAttribute('class', /bg-destructive/);
    await page.getByTestId('confirm-ok').click();
    await expectAnswers([true]);
  });

  each([
    { name: 'the Escape key', close: (o: OpenedPage) => o.page.keyboard.press('Escape') },
    { name: 'the cancel button', close: (o: OpenedPage) => o.page.getByTestId('confirm-cancel').click() },
    { name: 'the close button', close: (o: OpenedPage) => o.page.getByRole('dialog').getByRole('button', { name: 'Close' }).click() },
    { name: 'a click outside', close: (o: OpenedPage) => o.page.mouse.click(5, 5) }
  ])('closing with $name resolves false', async ({ close }) => {
    await ask({ message: 'Delete?', title: 'Custom title', confirmLabel: 'Yes, delete', destructive: false });
    await expect(opened.page.getByTestId('confirm-ok')).toContainText('Yes, delete');
    await close(opened);
    await expectAnswers([false]);
  });

  test('a second request settles the first with false', async () => {
    const { page } = opened;
    await ask({ message: 'First' });
    await ask({ message: 'Second' });
    await expect.poll(() => page.evaluate(() => (window as any).confirmAnswers)).toEqual([false]);
    await expect(page.getByRole('dialog')).toContainText('Second');
    await page.getByTestId('confirm-ok').click();
    await expectAnswers([false, true]);
  });
});

test.describe('form controls', () => {
  test('a number field binds a number, and null (not 0) when emptied; a text field binds text', async () => {
    const { page } = opened;
    await page.locator('#amount').fill('42');
    await expect(page.locator('#amount-value')).toHaveText('42');
    await page.locator('#amount').fill('');
    await expect(page.locator('#amount-value')).toHaveText('null');
    await page.locator('#name').fill('12');
    await expect(page.locator('#name-value')).toHaveText('"12"');
  });

  test('a checkbox toggles, reports each change and shows its state; a disabled one ignores clicks', async () => {
    const { page } = opened;
    const box = page.locator('#check');
    await expect(box).toHaveAttribute('role', 'checkbox');
    await box.click();
    await expect(box).toHaveAttribute('aria-checked', 'true');
    await box.click();
    await expect.poll(async () => JSON.parse((await page.locator('#check-value').textContent())!)).toEqual({ checked: false, changes: [true, false] });
    await page.locator('#check-disabled').click({ force: true });
    await expect(page.locator('#check-disabled')).toHaveAttribute('aria-checked', 'false');
  });

  test('a tab click selects it', async () => {
    const { page } = opened;
    await page.getByRole('tab', { name: 'Beta' }).click();
    await expect(page.locator('#tab-value')).toHaveText('b');
    await expect(page.getByRole('tab', { name: 'Beta' })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByRole('tab', { name: 'Alpha' })).toHaveAttribute('aria-selected', 'false');
  });

  each([
    { id: 'dot-error-online', state: 'error' },
    { id: 'dot-busy-online', state: 'busy' },
    { id: 'dot-online', state: 'online' },
    { id: 'dot-offline', state: 'offline' }
  ])('status dot $id is drawn as $state', async ({ id, state }) => {
    await expect(opened.page.locator(`#${id} [data-state]`)).toHaveAttribute('data-state', state);
  });
});

test.describe('drag and drop list', () => {
  test('dragging the first row below the last reorders the list', async () => {
    const { page } = opened;
    const from = (await page.locator('#dnd li[data-id="1"]').boundingBox())!;
    const to = (await page.locator('#dnd li[data-id="3"]').boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 10, { steps: 5 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height - 2, { steps: 10 });
    await page.mouse.up();
    await expect(page.locator('#dnd-order')).toHaveText('2,3,1');
  });
});
