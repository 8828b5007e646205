import { beforeAll, describe, expect, test } from 'vitest';
import { initLocale, setLocale, t } from '$lib/i18n';
import { buildBuckets, devicePollPeriod, formatCode, relativeAge, validCode } from './device-table';
import type { Device } from './records';
import type { SavedHost } from '$lib/stores/saved-hosts.svelte';

const device = (id: string, fields: Partial<Device> = {}): Device => ({
  id,
  display_name: id.toUpperCase(),
  public_id: '111222333',
  is_online: true,
  in_session: false,
  ...fields
});
const host: SavedHost = { id: 'h1', label: 'Home', code: '123456789', password: 'p', description: null, created_at: 'x' };
const NAMES = { recent: 'Recent', ungrouped: 'Ungrouped' };
const ids = (buckets: ReturnType<typeof buildBuckets>) => buckets.map((b) => [b.id, b.rows.map((r) => r.id)]);

describe('buildBuckets', () => {
  test('recent first, then groups in list order by position, then Ungrouped with the saved hosts', () => {
    const devices = [
      device('a', { group_memberships: [{ group_id: 'g2', sort_position: 2 }, { group_id: 'g1', sort_position: 0 }] }),
      device('b', { group_memberships: [{ group_id: 'g2', sort_position: 1 }], last_connected_at: '2026-01-01T00:00:00Z' }),
      device('c', { group_memberships: [] }),
      device('d'),
      device('e', { group_memberships: [{ group_id: 'gone', sort_position: 0 }], last_connected_at: '2026-01-01T00:00:00Z' })
    ];
    const buckets = buildBuckets(devices, [{ id: 'g1', name: 'One' }, { id: 'g2', name: 'Two' }], [host], NAMES);
    expect(ids(buckets)).toEqual([
      ['_recent', ['r:b', 'r:e']],
      ['g1', ['d:a:g1']],
      ['g2', ['d:b:g2', 'd:a:g2']],
      [null, ['d:c', 'd:d', 's:h1']]
    ]);
  });

  test('recent connections: the first five in list order, and no bucket without any', () => {
    const connected = ['f', 'a', 'e', 'b', 'd', 'c'].map((id, i) => device(id, { last_connected_at: `2026-01-0${i + 1}T00:00:00Z` }));
    expect(ids(buildBuckets(connected, [], [], NAMES))[0]).toEqual(['_recent', ['r:f', 'r:a', 'r:e', 'r:b', 'r:d']]);
    expect(buildBuckets([device('x')], [], [], NAMES).map((b) => b.id)).toEqual([null]);
  });
});

beforeAll(() => initLocale());

test.each([
  ['in the future', 5_000, 'just now'],
  ['59 s', -59_000, 'just now'],
  ['5 min', -5 * 60_000 - 30_000, '5m ago'],
  ['exactly 60 min', -3_600_000, '1h ago'],
  ['29 days', -29 * 86_400_000, '29d ago']
])('relativeAge: %s', (_name, offset, text) => {
  const now = Date.UTC(2026, 5, 1);
  expect(relativeAge(new Date(now + offset).toISOString(), now, t)).toBe(text);
});

test('relativeAge: 30 days shows the date; nothing or an unreadable date gives no line', () => {
  const now = Date.UTC(2026, 5, 1);
  const old = new Date(now - 30 * 86_400_000);
  expect(relativeAge(old.toISOString(), now, t)).toBe(old.toLocaleDateString());
  expect(relativeAge(null, now, t)).toBeNull();
  expect(relativeAge('yesterday-ish', now, t)).toBeNull();
});

test('relativeAge speaks the page language', async () => {
  const now = Date.UTC(2026, 5, 1);
  await setLocale('cs');
  try {
    expect([-5_000, -5 * 60_000, -3 * 3_600_000, -2 * 86_400_000].map((ago) => relativeAge(new Date(now + ago).toISOString(), now, t))).toEqual([
      'právě teď',
      'před 5 min',
      'před 3 h',
      'před 2 d'
    ]);
  } finally {
    await setLocale('en');
  }
});

test('devicePollPeriod', () => {
  expect(devicePollPeriod([device('a')])).toBeNull();
  expect(devicePollPeriod([device('a', { update_available: true })])).toBe(20_000);
  expect(devicePollPeriod([device('a', { update_available: true }), device('b', { policy_sync_pending: true })])).toBe(5_000);
  expect(devicePollPeriod([device('a', { update_in_progress: true })])).toBe(5_000);
});

test('codes: shown in groups of three, typed with spaces but not hyphens', () => {
  expect(formatCode('123456789')).toBe('123 456 789');
  expect(formatCode('12345')).toBe('12345');
  expect(validCode(' 123 456 789 ')).toBe(true);
  expect(validCode('123-456-789')).toBe(false);
  expect(validCode('12345678')).toBe(false);
});
