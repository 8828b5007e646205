import { each, expect, expectPageErrors, test } from './fixtures';
import type { Browser } from '@playwright/test';
import { openPage } from './browser';

let browser: Browser;
test.beforeAll(({ browser: shared }) => {
  browser = shared;
});

test.describe('route tree', () => {
  each([
    { name: 'unknown top-level path', path: '/no/such/page' },
    { name: 'unknown path under /app', path: '/app/nowhere' },
    { name: 'unknown path under a gated group', path: '/app/admin/nothing' }
  ])('$name shows the 404 page', async ({ path }) => {
    expectPageErrors(/Not found: /);
    const { page, goto, context } = await openPage(browser);
    await goto(path);
    await expect(page.locator('h1')).toHaveText('404');
    await expect(page.locator('p').first()).toHaveText('Not Found');
    await context.close();
  });

  test('"/" signed out replaces itself with the sign-in route', async () => {
    const { page, goto, context, base } = await openPage(browser);
    await page.goto('about:blank');
    await goto('/');
    await page.waitForURL(`${base}/app/auth`);
    await page.goBack();
    // The start redirect replaced its entry: Back leaves the app entirely.
    expect(page.url()).toBe('about:blank');
    await context.close();
  });

  each([
    { name: 'the application redirect', path: '/app' },
    { name: 'a gated page', path: '/app/devices' },
    { name: 'a gated page with a parameter', path: '/app/sessions/abc' }
  ])('$name signed out goes to sign-in', async ({ path }) => {
    const { page, goto, context, base } = await openPage(browser);
    await goto(path);
    await page.waitForURL(`${base}/app/auth`);
    await context.close();
  });
});

test.describe('root layout', () => {
  test('a catalogue that fails to load shows why the page could not start', async () => {
    expectPageErrors(/^console error: \[start\] the texts could not be loaded/);
    const { page, goto, context } = await openPage(browser);
    await page.route('**/_app/immutable/**/*.js', async (route) => {
      const response = await route.fetch();
      if ((await response.text()).includes('Czech (Čeština)')) await route.abort();
      else await route.fulfill({ response });
    });
    await goto('/app/auth');
    const alert = page.getByRole('alert');
    await expect(alert.locator('h1')).toHaveText('Kestrova Viewer could not start');
    await expect(alert.locator('p')).toHaveText(/^the texts could not be loaded: /);
    await context.close();
  });

  test('the theme starts dark, and a mode the user chose earlier wins', async () => {
    for (const [storage, dark] of [[undefined, true], [{ 'mode-watcher-mode': 'light' }, false]] as const) {
      const { page, goto, context } = await openPage(browser, { storage });
      await goto('/app/auth');
      await expect.poll(() => page.evaluate(() => document.documentElement.style.colorScheme)).toBe(dark ? 'dark' : 'light');
      if (dark) await expect(page.locator('html')).toContainClass('dark');
      else await expect(page.locator('html')).not.toContainClass('dark');
      await context.close();
    }
  });
});
