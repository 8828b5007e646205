import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { auditBytes, auditDuration, auditFilters, auditLabel, auditLimit, auditTarget, utcToLocalField, type AuditEntry } from './audit-format';

const entry = (fields: Partial<AuditEntry>): AuditEntry => ({
  recorded_at: '2026-01-02T03:04:05Z',
  kind: 'auth',
  auth_event: null,
  ok: true,
  user_email: null,
  device_display_name: null,
  device_public_id: null,
  ip_addr: null,
  organization_name: null,
  duration_ms: null,
  bytes_forwarded: null,
  ...fields
});

describe('audit log formats', () => {
  test.each([
    ['0', 100],
    ['', 100],
    ['   ', 100],
    ['lots', 100],
    ['1000', 500],
    ['-5', 1],
    ['2.5', 2],
    ['499.9', 499],
    ['100', 100]
  ])('limit "%s" is sent as %s', (typed, sent) => {
    expect(auditLimit(typed)).toBe(sent);
  });

  test('empty or unreadable dates, the "all" kind and empty ids are left out; the user id is not trimmed', () => {
    expect(auditFilters({ since: '', until: 'not a date', kind: 'all', orgId: '', userId: ' u1 ', limit: '7' })).toEqual({
      kind: 'all',
      limit: 7,
      user_id: ' u1 '
    });
  });

  describe('in a zone an hour ahead of UTC in winter and two in summer', () => {
    const machineZone = process.env.TZ;
    beforeAll(() => {
      process.env.TZ = 'Europe/Prague';
    });
    afterAll(() => {
      if (machineZone === undefined) delete process.env.TZ;
      else process.env.TZ = machineZone;
    });

    test('the date fields are sent as the UTC instants of their local times; until reaches the end of its minute', () => {
      expect(auditFilters({ since: '2026-03-04T05:06', until: '', kind: 'auth', orgId: 'o1', userId: '', limit: '' })).toEqual({
        kind: 'auth',
        limit: 100,
        since: '2026-03-04T04:06:00.000Z',
        org_id: 'o1'
      });
      // What happened in the minute the log was opened still shows.
      expect(auditFilters({ since: '', until: '2026-07-01T00:30', kind: 'all', orgId: '', userId: '', limit: '' }).until).toBe(
        '2026-06-30T22:30:59.999Z'
      );
    });

    test('the week the page opens with ends at the local minute it was opened in', () => {
      expect(utcToLocalField(Date.parse('2026-06-30T22:30:59Z'))).toBe('2026-07-01T00:30');
    });
  });

  test.each([
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [3_600_000, '1h 0m'],
    [null, '—']
  ])('duration %s ms is %s', (ms, shown) => {
    expect(auditDuration(ms)).toBe(shown);
  });

  test.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [1_073_741_824, '1.00 GB'],
    [null, '—']
  ])('%s bytes are %s', (bytes, shown) => {
    expect(auditBytes(bytes)).toBe(shown);
  });

  test('targets and labels fall back in order', () => {
    expect(auditTarget(entry({ device_display_name: 'PC', device_public_id: '123' }))).toBe('PC (123)');
    expect(auditTarget(entry({ device_display_name: 'PC' }))).toBe('PC');
    expect(auditTarget(entry({ ip_addr: '203.0.113.5' }))).toBe('203.0.113.5');
    expect(auditTarget(entry({}))).toBe('—');
    const texts: Record<string, string> = { 'audit.auth_event_login_ok': 'Login', 'audit.kind_session_ended': 'Session end' };
    const lookup = (key: string) => texts[key] ?? key;
    expect(auditLabel(entry({ auth_event: 'login_ok' }), lookup)).toBe('Login');
    expect(auditLabel(entry({ auth_event: 'sso_magic' }), lookup)).toBe('sso_magic');
    expect(auditLabel(entry({ kind: 'session_ended' }), lookup)).toBe('Session end');
    expect(auditLabel(entry({ kind: 'device_moved' }), lookup)).toBe('device_moved');
  });
});
