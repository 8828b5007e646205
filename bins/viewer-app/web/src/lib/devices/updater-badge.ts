// What a host's updater report says at a glance: at most one badge, and the
// text of an update step under way.
import type { MessageKey, TranslateOptions } from '$lib/i18n';
import type { UpdaterStatus } from './records';

export type Translate = (key: MessageKey, options?: TranslateOptions) => string;

export type UpdaterBadgeKind = 'stopped' | 'rollback' | 'fail' | 'pending';

export interface UpdaterBadge {
  kind: UpdaterBadgeKind;
  label: string;
  tooltip: string;
}

// A failed check or manifest download is not a failed install, and says nothing
// about a pending one either.
const QUIET_FAILURES = ['check-failed:', 'failed: GET ', 'failed: non-2xx from manifest'];

export function classifyUpdaterStatus(status: UpdaterStatus | null | undefined, t: Translate): UpdaterBadge | null {
  if (!status) return null;
  if (status.updater_service_running === false) {
    return { kind: 'stopped', label: t('devices.badge_updater_stopped'), tooltip: t('devices.badge_updater_stopped_tooltip') };
  }
  if (status.rollback_attempted === true) {
    return {
      kind: 'rollback',
      label: t('devices.badge_rolled_back'),
      tooltip: t('devices.badge_rolled_back_tooltip', { values: { target: status.rollback_target_version ?? '?' } })
    };
  }
  const result = status.last_check_result ?? '';
  if (QUIET_FAILURES.some((prefix) => result.startsWith(prefix))) return null;
  if (result.startsWith('failed:')) {
    return {
      kind: 'fail',
      label: t('devices.badge_install_failed'),
      tooltip: t('devices.badge_install_failed_tooltip', { values: { detail: result } })
    };
  }
  if (status.pending_install_version) {
    return {
      kind: 'pending',
      label: t('devices.badge_pending'),
      tooltip: t('devices.badge_pending_tooltip', { values: { version: status.pending_install_version } })
    };
  }
  return null;
}

const LIFECYCLE: Record<string, MessageKey> = {
  downloading: 'devices.updater_lifecycle_downloading',
  installing: 'devices.updater_lifecycle_installing',
  restarting: 'devices.updater_lifecycle_restarting'
};

export function updaterLifecycleText(status: UpdaterStatus | null | undefined, t: Translate): string | null {
  const key = status?.lifecycle_state ? LIFECYCLE[status.lifecycle_state] : undefined;
  return key ? t(key) : null;
}
