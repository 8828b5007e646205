import { describe, expect, test } from 'vitest';
import { copyOf, notWholeNumbers, shown, typedNumber } from './policy-fields';

describe('policy working copy', () => {
  test('copies only the fields the stored policy holds; controls show defaults for absent and null ones', () => {
    const copy = copyOf({ id: 'p1', updated_at: null, name: 'Kiosk', allow_audio: false, description: null });
    expect(copy).toEqual({ name: 'Kiosk', allow_audio: false, description: null });
    expect([shown(copy, 'password_min_length'), shown(copy, 'allow_audio'), shown(copy, 'show_remote_cursor'), shown(copy, 'code_mode_access')]).toEqual([
      8,
      false,
      true,
      'anonymous'
    ]);
  });

  test.each([
    ['12', 12],
    ['', 0],
    ['  ', 0],
    ['-5', -5],
    ['2.5', 2.5]
  ])('typed number "%s" is stored as %s', (text, stored) => {
    expect(typedNumber(text)).toBe(stored);
  });

  test.each([
    [{ password_min_length: 4, ad_hoc_password_rotation_seconds: 0, idle_disconnect_seconds: 3600 }, []],
    // Ranges are the conductor's to enforce.
    [{ password_min_length: 3, ad_hoc_password_rotation_seconds: -1, idle_disconnect_seconds: -5 }, []],
    [{ password_min_length: 33 }, []],
    [{}, []],
    [{ password_min_length: null }, []],
    [{ password_min_length: 8.5 }, ['password_min_length']],
    [{ password_min_length: Number.NaN }, ['password_min_length']],
    [{ ad_hoc_password_rotation_seconds: 1.5, idle_disconnect_seconds: 0.5 }, ['ad_hoc_password_rotation_seconds', 'idle_disconnect_seconds']]
  ])('numbers %o that are no whole numbers: %o', (copy, fields) => {
    expect(notWholeNumbers(copy)).toEqual(fields);
  });
});
