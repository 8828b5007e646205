import { describe, expect, test } from 'vitest';
import type { Device } from '$lib/devices/records';
import {
  connectionClass,
  deviceChanges,
  filterDevices,
  grantSubject,
  hasUpdaterProblem,
  platformLabel,
  searchDevices,
  updaterResultTone
} from './device-rules';

const NOW = Date.parse('2026-06-01T12:00:00Z');
const device = (fields: Partial<Device> = {}): Device => ({
  id: 'd1',
  display_name: 'Reception',
  public_id: '123456789',
  is_online: false,
  in_session: false,
  ...fields
});
const seenAgo = (ms: number) => new Date(NOW - ms).toISOString();

describe('devices console rules', () => {
  test.each([
    [{ is_online: true, last_seen_at: null }, 'connected'],
    [{ last_seen_at: seenAgo(90_000) }, 'issue'],
    [{ last_seen_at: seenAgo(91_000) }, 'disconnected'],
    [{ last_seen_at: seenAgo(-30_000) }, 'issue'],
    [{ last_seen_at: null }, 'disconnected'],
    [{ last_seen_at: 'not a date' }, 'disconnected']
  ])('%o is %s', (fields, expected) => {
    expect(connectionClass(device(fields), NOW)).toBe(expected);
  });

  test.each([
    ['windows', 'Windows'],
    ['Darwin', 'macOS'],
    ['MACOS', 'macOS'],
    ['linux', 'Linux'],
    ['freebsd', 'freebsd'],
    [null, '—']
  ])('platform %s reads %s', (platform, label) => {
    expect(platformLabel(platform)).toBe(label);
  });

  test.each([
    ['failed: installer exited 1', 'destructive', true],
    ['failed: GET https://updates.invalid/manifest', 'normal', false],
    ['failed: non-2xx from manifest (503)', 'normal', false],
    ['check-failed: dns', 'muted', false],
    ['ok: up to date', 'normal', false]
  ])('last result %s is %s, a problem: %s', (result, tone, problem) => {
    expect(updaterResultTone(result)).toBe(tone);
    expect(hasUpdaterProblem(device({ updater_status: { last_check_result: result } }))).toBe(problem);
  });

  test('a stopped service or a rollback is a problem, a pending install is not', () => {
    expect(hasUpdaterProblem(device({ updater_status: { updater_service_running: false } }))).toBe(true);
    expect(hasUpdaterProblem(device({ updater_status: { rollback_attempted: true } }))).toBe(true);
    expect(hasUpdaterProblem(device({ updater_status: { pending_install_version: '2.0.0' } }))).toBe(false);
    expect(hasUpdaterProblem(device({ updater_status: null }))).toBe(false);
  });

  test.each([
    [{ name: '   ' }, {}],
    [{ name: ' Reception ' }, {}],
    [{ name: ' Front desk ' }, { display_name: 'Front desk' }],
    [{ policyId: null }, { policy_id: null }],
    [{ policyId: 'p2' }, { policy_id: 'p2' }],
    [{ mode: '' as const }, { update_mode_override: null }],
    [{ mode: 'auto' as const, name: '' }, { update_mode_override: 'auto' }]
  ])('edits %o send %o', (edits, body) => {
    const record = device({ policy_id: 'p1', update_mode_override: 'manual' });
    expect(deviceChanges(record, { name: 'Reception', policyId: 'p1', mode: 'manual', ...edits })).toEqual(body);
  });

  test('a record without an override or policy compares as null', () => {
    expect(deviceChanges(device(), { name: 'Reception', policyId: null, mode: '' })).toEqual({});
  });

  test.each([
    ['u:42', { subject_type: 'user', subject_id: '42' }],
    ['g:g-7', { subject_type: 'user_group', subject_id: 'g-7' }],
    ['u:', null],
    ['x:1', null],
    ['', null],
    [null, null]
  ])('choice %s grants %o', (choice, subject) => {
    expect(grantSubject(choice)).toEqual(subject);
  });

  test('filters combine, and the search matches names and platforms in any case, ids as stored', () => {
    const attention = { needs_attention: true, hardware: false, selected: null, verdict: '' };
    const list = [
      device({ id: 'a', display_name: 'Alpha', encoder_diag: attention }),
      device({ id: 'b', display_name: 'Beta', updater_status: { rollback_attempted: true }, platform: 'Windows' }),
      device({ id: 'c', display_name: 'Gamma', encoder_diag: attention, updater_status: { rollback_attempted: true } }),
      device({ id: 'd', display_name: 'Delta', public_id: '987654321', public_id_raw: 'abc-987' }),
      device({ id: 'e', display_name: 'Epsilon', public_id_raw: 'XYZ-1' })
    ];
    const ids = (ds: Device[]) => ds.map((d) => d.id);
    expect(ids(filterDevices(list, true, false))).toEqual(['a', 'c']);
    expect(ids(filterDevices(list, false, true))).toEqual(['b', 'c']);
    expect(ids(filterDevices(list, true, true))).toEqual(['c']);
    expect(ids(searchDevices(list, '  WINDOWS '))).toEqual(['b']);
    expect(ids(searchDevices(list, '654'))).toEqual(['d']);
    // The text is lower-cased, the ids are not.
    expect(ids(searchDevices(list, 'ABC'))).toEqual(['d']);
    expect(ids(searchDevices(list, 'XYZ'))).toEqual([]);
    expect(ids(searchDevices(list, ' '))).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});
