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

async function answers(): Promise<boolean[]> {
  const { page } = opened;
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  return page.evaluate(() => (window as any).confirmAnswers.splice(0));
}

test.describe('requestConfirm', () => {
  test('shows the default title and buttons, and the confirm button resolves true', async () => {
    const { page } = opened;
    await ask({ message: 'Remove the saved host?' });
    const dialog = page.getByRole('dialog');
    expect(await dialog.getByRole('heading').textContent()).toBe('Are you sure?');
    expect(await dialog.textContent()).toContain('Remove the saved host?');
    expect(await page.getByTestId('confirm-cancel').textContent()).toContain('Cancel');
    expect(await page.getByTestId('confirm-ok').getAttribute('class')).toContain('bg-destructive');
    await page.getByTestId('confirm-ok').click();
    expect(await answers()).toEqual([true]);
  });

  each([
    { name: 'the Escape key', close: (o: OpenedPage) => o.page.keyboard.press('Escape') },
    { name: 'the cancel button', close: (o: OpenedPage) => o.page.getByTestId('confirm-cancel').click() },
    { name: 'the close button', close: (o: OpenedPage) => o.page.getByRole('dialog').getByRole('button', { name: 'Close' }).click() },
    { name: 'a click outside', close: (o: OpenedPage) => o.page.mouse.click(5, 5) }
  ])('closing with $name resolves false', async ({ close }) => {
    await ask({ message: 'Delete?', title: 'Custom title', confirmLabel: 'Yes, delete', destructive: false });
    expect(await opened.page.getByTestId('confirm-ok').textContent()).toContain('Yes, delete');
    await close(opened);
    expect(await answers()).toEqual([false]);
  });

  test('a second request settles the first with false', async () => {
    const { page } = opened;
    await ask({ message: 'First' });
    await ask({ message: 'Second' });
    expect(await page.evaluate(() => (window as any).confirmAnswers)).toEqual([false]);
    expect(await page.getByRole('dialog').textContent()).toContain('Second');
    await page.getByTestId('confirm-ok').click();
    expect(await answers()).toEqual([false, true]);
  });
});

test.describe('form controls', () => {
  test('a number field binds a number, and null (not 0) when emptied; a text field binds text', async () => {
    const { page } = opened;
    await page.locator('#amount').fill('42');
    expect(await page.locator('#amount-value').textContent()).toBe('42');
    await page.locator('#amount').fill('');
    expect(await page.locator('#amount-value').textContent()).toBe('null');
    await page.locator('#name').fill('12');
    expect(await page.locator('#name-value').textContent()).toBe('"12"');
  });

  test('a checkbox toggles, reports each change and shows its state; a disabled one ignores clicks', async () => {
    const { page } = opened;
    const box = page.locator('#check');
    expect(await box.getAttribute('role')).toBe('checkbox');
    await box.click();
    expect(await box.getAttribute('aria-checked')).toBe('true');
    await box.click();
    expect(JSON.parse((await page.locator('#check-value').textContent())!)).toEqual({ checked: false, changes: [true, false] });
    await page.locator('#check-disabled').click({ force: true });
    expect(await page.locator('#check-disabled').getAttribute('aria-checked')).toBe('false');
  });

  test('a tab click selects it', async () => {
    const { page } = opened;
    await page.getByRole('tab', { name: 'Beta' }).click();
    expect(await page.locator('#tab-value').textContent()).toBe('b');
    expect(await page.getByRole('tab', { name: 'Beta' }).getAttribute('aria-selected')).toBe('true');
    expect(await page.getByRole('tab', { name: 'Alpha' }).getAttribute('aria-selected')).toBe('false');
  });

  each([
    { id: 'dot-error-online', state: 'error' },
    { id: 'dot-busy-online', state: 'busy' },
    { id: 'dot-online', state: 'online' },
    { id: 'dot-offline', state: 'offline' }
  ])('status dot $id is drawn as $state', async ({ id, state }) => {
    expect(await opened.page.locator(`#${id} [data-state]`).getAttribute('data-state')).toBe(state);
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
    await expect.poll(() => page.locator('#dnd-order').textContent()).toBe('2,3,1');
  });
});
