import { describe, expect, it } from 'vitest';
import { IntlMessageFormat } from 'intl-messageformat';
import en from '$lib/i18n/locales/en';
import type { Translate } from '$lib/devices/updater-badge';
import { pageCode, readDialogCode } from './session-code';

const english: Translate = (key, options) =>
  String(new IntlMessageFormat((en.ui as Record<string, string>)[key.replace('ui.', '')], 'en').format(options?.values as never));

describe('session codes', () => {
  it('the dialog drops separators and names the session by the grouped code', () => {
    expect(readDialogCode('123-456-789', english)).toEqual({ ok: true, digits: '123456789', label: 'Code 123 456 789' });
    expect(readDialogCode('12345678', english)).toEqual({ ok: false, error: 'Session code must be 9 digits.' });
    expect(readDialogCode('1234567890', english)).toEqual({ ok: false, error: 'Session code must be 9 digits.' });
  });

  it('the anonymous page drops only white space', () => {
    expect(pageCode(' 123 456 789 ')).toBe('123456789');
    expect(pageCode('123-456-789')).toBeNull();
    expect(pageCode('12345678')).toBeNull();
    expect(pageCode('１２３４５６７８９')).toBeNull();
  });
});
