import { describe, expect, test } from 'vitest';
import { formatAge, formatDateTime, formatDuration, formatUnixSeconds } from './format';
import { firstError, matchesSearch } from './search';
import { groupPermissions, type PermissionEntry } from './permission-catalogue';

describe('console formats', () => {
  test.each([
    [null, '—'],
    [undefined, '—'],
    ['', '—'],
    ['yesterday-ish', 'yesterday-ish'],
    ['2026-13-45T99:00:00Z', '2026-13-45T99:00:00Z']
  ])('date-time %s shows %s', (value, shown) => {
    expect(formatDateTime(value)).toBe(shown);
  });

  test('a readable date-time is shown in the locale, not as its raw text', () => {
    const shown = formatDateTime('2026-03-04T05:06:07Z');
    expect(shown).toBe(new Date('2026-03-04T05:06:07Z').toLocaleString());
    expect(shown).not.toContain('Invalid');
  });

  test.each([
    [null, '—'],
    ['soon', 'soon'],
    ['1767225600', '1767225600'],
    [1e20, '100000000000000000000'],
    [Number.NaN, 'NaN'],
    [{ at: 1 }, '{"at":1}']
  ])('seconds since the epoch %s that are no usable date show %s', (value, shown) => {
    expect(formatUnixSeconds(value)).toBe(shown);
  });

  test('seconds since the epoch are a date, not their raw number', () => {
    // Noon UTC on 1 January 2026: the same year in every time zone.
    const shown = formatUnixSeconds(1_767_268_800);
    expect(shown).toContain('2026');
    expect(shown).not.toContain('1767268800');
  });

  test.each([
    [59_400, '59s'],
    [59_600, '1m 0s'],
    [187_000, '3m 7s'],
    [3_599_000, '59m 59s'],
    [3_720_000, '1h 2m'],
    [null, '—']
  ])('duration %s ms is %s', (ms, shown) => {
    expect(formatDuration(ms)).toBe(shown);
  });

  test.each([
    [-5_000, '0s'],
    [59_000, '59s'],
    [60_000, '1m'],
    [3_599_000, '59m'],
    [3_600_000, '1h'],
    [86_399_000, '23h'],
    [86_400_000, '1d']
  ])('age of %s ms is %s', (ago, shown) => {
    expect(formatAge(1_000_000_000 - ago, 1_000_000_000)).toBe(shown);
  });
});

describe('console search', () => {
  test('trims and ignores case, and an absent field never matches a real search', () => {
    expect(matchesSearch('  ADMIN ', 'Administrators')).toBe(true);
    expect(matchesSearch('x', null, undefined, 'abc')).toBe(false);
    expect(matchesSearch('   ', null)).toBe(true);
  });

  test('the first present error wins', () => {
    expect(firstError(null, '', 'second', 'third')).toBe('second');
    expect(firstError(null, undefined)).toBeNull();
  });
});

describe('permission catalogue view', () => {
  const texts: Record<string, string> = {
    'permissions.categories.admin': 'Administration',
    'permissions.descriptions.org_manage': 'Edit organization settings'
  };
  const lookup = (key: string) => texts[key] ?? key;
  const entry = (id: string, name: string, category: string, description: string | null = null): PermissionEntry => ({ id, name, category, description });

  test('groups by category in key order, keeps the conductor’s order within a group, falls back to the record', () => {
    const groups = groupPermissions(
      [
        entry('p3', 'zeta.run', 'session', 'Run things'),
        entry('p1', 'org.manage', 'admin', 'server text'),
        entry('p2', 'audit.view', 'admin', ''),
        entry('p4', 'alpha.x', 'session', null)
      ],
      lookup,
      'en'
    );
    expect(groups.map((g) => [g.category, g.heading])).toEqual([
      ['admin', 'Administration'],
      ['session', 'session']
    ]);
    expect(groups[0].entries.map((e) => [e.entry.id, e.description])).toEqual([
      ['p1', 'Edit organization settings'],
      ['p2', '']
    ]);
    expect(groups[1].entries.map((e) => [e.entry.id, e.description])).toEqual([
      ['p3', 'Run things'],
      ['p4', '']
    ]);
  });
});
