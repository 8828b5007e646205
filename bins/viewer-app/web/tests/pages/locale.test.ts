// Locale choice and lookups in headless Chromium: the app's start, and the
// catalogue lookups through the page harness.
import { each, expect, test } from './fixtures';
import type { Browser, Page } from '@playwright/test';
import { openHarness, openPage } from './browser';

let browser: Browser;
test.beforeAll(({ browser: shared }) => {
  browser = shared;
});

const lang = (page: Page) => page.locator('html');
const stored = (page: Page) => page.evaluate(() => localStorage.getItem('kestrova.locale'));

test.describe('initial locale of the app', () => {
  each([
    { name: 'stored Czech, English browser', locale: 'en-US', storage: { 'kestrova.locale': 'cs' }, want: 'cs', keeps: 'cs' },
    { name: 'stored English, Czech browser', locale: 'cs-CZ', storage: { 'kestrova.locale': 'en' }, want: 'en', keeps: 'en' },
    { name: 'nothing stored, Czech browser', locale: 'cs-CZ', storage: undefined, want: 'cs', keeps: null },
    { name: 'nothing stored, German browser', locale: 'de-DE', storage: undefined, want: 'en', keeps: null },
    { name: 'unsupported stored value, Czech browser', locale: 'cs-CZ', storage: { 'kestrova.locale': 'fr' }, want: 'cs', keeps: 'fr' }
  ])('$name starts in "$want" and writes nothing back', async ({ locale, storage, want, keeps }) => {
    const { page, goto, context, base } = await openPage(browser, { locale, storage });
    await goto('/');
    await page.waitForURL(`${base}/app/auth`);
    await expect(lang(page)).toHaveAttribute('lang', want);
    await expect.poll(() => stored(page)).toBe(keeps);
    await context.close();
  });
});

test.describe('lookups in the page', () => {
  test('plural forms, fallback, missing keys and raw placeholders', async () => {
    const { page, context } = await openHarness(browser);
    const out = await page.evaluate(async () => {
      const { t, setLocale } = (window as any).harness.i18n;
      const n = (count: number) => t('transfers.n_transfers', { values: { count } });
      const en = [n(1), n(2)];
      await setLocale('cs');
      const cs = [n(1), n(3), n(5)];
      return {
        en,
        cs,
        czechFallsBack: t('devices.badge_updater_stopped'),
        missing: t('no.such_key'),
        missingWithDefault: t('no.such_key', { default: 'Default text' }),
        raw: t('nav.update_available'),
        formatted: t('nav.update_available', { values: { version: '1.2.3' } })
      };
    });
    expect(out).toEqual({
      en: ['1 transfer', '2 transfers'],
      cs: ['1 přenos', '3 přenosy', '5 přenosů'],
      czechFallsBack: 'Updater stopped',
      missing: 'no.such_key',
      missingWithDefault: 'Default text',
      raw: 'K dispozici je aktualizace (v{version})',
      formatted: 'K dispozici je aktualizace (v1.2.3)'
    });
    await context.close();
  });

  test('setLocale switches the document language, remembers the choice, and a reload starts there', async () => {
    const { page, context } = await openHarness(browser, { locale: 'en-US' });
    await expect(lang(page)).toHaveAttribute('lang', 'en');
    await page.evaluate(() => (window as any).harness.i18n.setLocale('cs'));
    await expect(lang(page)).toHaveAttribute('lang', 'cs');
    await expect.poll(() => stored(page)).toBe('cs');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await expect(lang(page)).toHaveAttribute('lang', 'cs');
    await context.close();
  });

  test('an unsupported locale changes nothing and warns', async () => {
    const { page, context } = await openHarness(browser);
    const warnings: string[] = [];
    page.on('console', (msg) => {
      if (msg.type() === 'warning') warnings.push(msg.text());
    });
    await page.evaluate(() => (window as any).harness.i18n.setLocale('de'));
    await expect.poll(() => warnings).toContain('setLocale: unsupported locale de; ignoring');
    await expect(lang(page)).toHaveAttribute('lang', 'en');
    await expect.poll(() => stored(page)).toBeNull();
    await context.close();
  });
});
