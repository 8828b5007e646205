import { describe, expect, test } from 'vitest';
import { initials } from './initials';

describe('initials', () => {
  test.each([
    { name: 'two-word name', text: 'jana novak', want: 'JN' },
    { name: 'three words take the first two', text: 'Ada  King Lovelace', want: 'AK' },
    { name: 'e-mail with a dotted local part', text: 'john.smith@example.com', want: 'JS' },
    { name: 'plain e-mail', text: 'ops@example.com', want: 'OE' },
    { name: 'single three-letter word', text: 'bob', want: 'BO' },
    { name: 'single letter', text: 'x', want: 'X' },
    { name: 'blanks only', text: '  \t ', want: '?' },
    { name: 'separators only', text: '@..@', want: '?' },
    { name: 'absent', text: null, want: '?' },
    { name: 'non-Latin letters', text: 'Šárka Čermáková', want: 'ŠČ' }
  ])('$name', ({ text, want }) => {
    expect(initials(text)).toBe(want);
  });
});
