import { describe, expect, test } from 'vitest';
import { classifyUpdaterStatus, updaterLifecycleText, type Translate } from './updater-badge';
import type { UpdaterStatus } from './records';

// Keys with their values, so the test sees which text and which placeholder.
const t: Translate = (key, options) => (options?.values ? `${key} ${JSON.stringify(options.values)}` : key);

describe('classifyUpdaterStatus', () => {
  const running = { updater_service_running: true };
  test.each<[string, UpdaterStatus | null, string | null, string?]>([
    ['no report', null, null],
    ['a stopped service wins over a rollback', { updater_service_running: false, rollback_attempted: true }, 'stopped', 'devices.badge_updater_stopped_tooltip'],
    ['a service not reported is not stopped', { pending_install_version: '2.0' }, 'pending', 'devices.badge_pending_tooltip {"version":"2.0"}'],
    ['rollback names its target', { ...running, rollback_attempted: true, rollback_target_version: '1.4' }, 'rollback', 'devices.badge_rolled_back_tooltip {"target":"1.4"}'],
    ['rollback without a target', { ...running, rollback_attempted: true, rollback_target_version: null }, 'rollback', 'devices.badge_rolled_back_tooltip {"target":"?"}'],
    ['a failed manifest GET hides a pending install', { ...running, last_check_result: 'failed: GET https://x 503', pending_install_version: '2.0' }, null],
    ['a failed check', { ...running, last_check_result: 'check-failed: dns' }, null],
    ['a manifest answer not 2xx', { ...running, last_check_result: 'failed: non-2xx from manifest (404)' }, null],
    ['a failed install carries the whole text', { ...running, last_check_result: 'failed: signature mismatch' }, 'fail', 'devices.badge_install_failed_tooltip {"detail":"failed: signature mismatch"}'],
    ['a pending install', { ...running, last_check_result: 'ok', pending_install_version: '2.1' }, 'pending', 'devices.badge_pending_tooltip {"version":"2.1"}'],
    ['nothing to say', { ...running, last_check_result: 'ok' }, null]
  ])('%s', (_name, status, kind, tooltip) => {
    const badge = classifyUpdaterStatus(status, t);
    expect(badge?.kind ?? null).toBe(kind);
    if (tooltip) expect(badge?.tooltip).toBe(tooltip);
  });
});

test('updaterLifecycleText knows three states', () => {
  expect(updaterLifecycleText({ lifecycle_state: 'installing' }, t)).toBe('devices.updater_lifecycle_installing');
  expect(updaterLifecycleText({ lifecycle_state: 'downloading' }, t)).toBe('devices.updater_lifecycle_downloading');
  expect(updaterLifecycleText({ lifecycle_state: 'restarting' }, t)).toBe('devices.updater_lifecycle_restarting');
  expect(updaterLifecycleText({ lifecycle_state: 'idle' }, t)).toBeNull();
  expect(updaterLifecycleText(null, t)).toBeNull();
});
