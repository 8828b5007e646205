import { describe, expect, it } from 'vitest';
import { pageCode, readDialogCode } from './session-code';

describe('session codes', () => {
  it('the dialog drops separators and names the session by the grouped code', () => {
    expect(readDialogCode('123-456-789')).toEqual({ ok: true, digits: '123456789', label: 'Code 123 456 789' });
    expect(readDialogCode('12345678')).toEqual({ ok: false, error: 'Session code must be 9 digits.' });
    expect(readDialogCode('1234567890')).toEqual({ ok: false, error: 'Session code must be 9 digits.' });
  });

  it('the anonymous page drops only white space', () => {
    expect(pageCode(' 123 456 789 ')).toBe('123456789');
    expect(pageCode('123-456-789')).toBeNull();
    expect(pageCode('12345678')).toBeNull();
    expect(pageCode('１２３４５６７８９')).toBeNull();
  });
});
