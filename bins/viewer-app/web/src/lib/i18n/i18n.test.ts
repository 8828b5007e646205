import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { chooseInitialLocale, getLocale, initLocale, setLocale, t, tDynamic, type MessageKey } from './index';

describe('before initLocale', () => {
  test('a lookup fails: no initial locale is set', () => {
    expect(() => t('common.ok')).toThrow(/initial locale/);
  });
});

describe('chooseInitialLocale', () => {
  test.each([
    { name: 'stored Czech wins over the browser', stored: 'cs', language: 'en-US', want: 'cs' },
    { name: 'stored English wins over the browser', stored: 'en', language: 'cs-CZ', want: 'en' },
    { name: 'nothing stored, Czech browser', stored: null, language: 'cs-CZ', want: 'cs' },
    { name: 'nothing stored, plain Czech', stored: null, language: 'cs', want: 'cs' },
    { name: 'nothing stored, German browser', stored: null, language: 'de-DE', want: 'en' },
    { name: 'nothing stored, British English', stored: null, language: 'en-GB', want: 'en' },
    { name: 'upper-case language tag', stored: null, language: 'CS-cz', want: 'cs' },
    { name: 'unsupported stored value falls to the browser', stored: 'de', language: 'cs-CZ', want: 'cs' },
    { name: 'stored value is compared exactly', stored: 'CS', language: 'de-DE', want: 'en' },
    { name: 'empty browser language', stored: null, language: '', want: 'en' }
  ])('$name', ({ stored, language, want }) => {
    expect(chooseInitialLocale(stored, language)).toBe(want);
  });
});

describe('translate', () => {
  beforeAll(async () => {
    await initLocale();
  });
  afterEach(async () => {
    vi.restoreAllMocks();
    await setLocale('en');
  });

  test('starts in English without a stored choice or browser language', () => {
    expect(getLocale()).toBe('en');
  });

  test.each([
    { locale: 'en', key: 'transfers.n_transfers', count: 0, want: '0 transfers' },
    { locale: 'en', key: 'transfers.n_transfers', count: 1, want: '1 transfer' },
    { locale: 'en', key: 'transfers.n_transfers', count: 2, want: '2 transfers' },
    { locale: 'cs', key: 'transfers.n_transfers', count: 1, want: '1 přenos' },
    { locale: 'cs', key: 'transfers.n_transfers', count: 3, want: '3 přenosy' },
    { locale: 'cs', key: 'transfers.n_transfers', count: 5, want: '5 přenosů' },
    { locale: 'cs', key: 'transfers.n_transfers', count: 0, want: '0 přenosů' },
    { locale: 'en', key: 'groups.member_count', count: 1, want: '1 member' },
    { locale: 'en', key: 'groups.member_count', count: 7, want: '7 members' },
    { locale: 'cs', key: 'groups.member_count', count: 2, want: '2 členové' },
    { locale: 'cs', key: 'groups.member_count', count: 11, want: '11 členů' },
    { locale: 'en', key: 'groups.attach_roles_action', count: 1, want: 'Attach 1 role' },
    { locale: 'cs', key: 'groups.attach_roles_action', count: 4, want: 'Připojit 4 role' },
    { locale: 'cs', key: 'groups.attach_roles_action', count: 1, want: 'Připojit 1 roli' }
  ] satisfies Array<{ locale: string; key: MessageKey; count: number; want: string }>)('$locale $key with $count', async ({ locale, key, count, want }) => {
    await setLocale(locale);
    expect(t(key, { values: { count } })).toBe(want);
  });

  test('a key missing from Czech falls back to English', async () => {
    await setLocale('cs');
    expect(t('devices.badge_updater_stopped')).toBe('Updater stopped');
    expect(t('common.cancel')).toBe('Zrušit');
  });

  test('the locale option overrides the current locale', async () => {
    await setLocale('cs');
    await setLocale('en');
    expect(t('common.cancel', { locale: 'cs' })).toBe('Zrušit');
  });

  test('a key no catalogue holds gives its default, else the key, without a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(tDynamic('admin_devices.no_such_key')).toBe('admin_devices.no_such_key');
    expect(tDynamic('admin_devices.no_such_key', { default: 'Fallback text' })).toBe('Fallback text');
    expect(warn).not.toHaveBeenCalled();
  });

  test('without values the text is returned raw, placeholders and all', () => {
    expect(t('nav.update_available')).toBe('Update available (v{version})');
    expect(t('nav.update_available', { values: { version: '0.7.0' } })).toBe('Update available (v0.7.0)');
    expect(t('devices.badge_install_failed_tooltip')).toBe('Most recent install attempt failed: {detail}');
  });

  test('a message that cannot be formatted warns with its key and shows its raw text', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(t('nav.update_available', { values: { other: 1 } })).toBe('Update available (v{version})');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('nav.update_available');
  });

  test('markup-like tags stay plain text', async () => {
    const { addMessages } = await import('svelte-i18n');
    addMessages('en', { test_only: { tagged: 'Press <b>{key}</b>' } });
    expect(tDynamic('test_only.tagged', { values: { key: 'Enter' } })).toBe('Press <b>Enter</b>');
  });

  test('an unsupported locale is refused with a warning and changes nothing', async () => {
    await setLocale('cs');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await setLocale('de');
    expect(warn).toHaveBeenCalledWith('setLocale: unsupported locale de; ignoring');
    expect(getLocale()).toBe('cs');
  });
});
