// Texts the sessions page shows for a session: its name, how long, how much,
// and how long ago.
import type { MessageKey } from '$lib/i18n/keys';
import type { Translate } from '$lib/devices/updater-badge';
import type { SessionTab } from '$lib/stores/session.svelte';

type Named = Pick<SessionTab, 'targetLabel' | 'targetDeviceId' | 'publicId'>;

export function tabLabel(tab: Named, t: Translate): string {
  return tab.targetLabel || tab.targetDeviceId || tab.publicId || t('ui.untitled');
}

export function durationText(ms: number): string {
  if (ms < 1000) return '<1s';
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

export function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function statusKey(status: string | undefined): MessageKey {
  switch (status) {
    case 'connecting':
      return 'common.connecting';
    case 'reconnecting':
      return 'common.reconnecting';
    case 'connected':
      return 'common.connected';
    case 'disconnected':
      return 'common.disconnected';
    case 'error':
      return 'common.error';
    default:
      return 'common.idle';
  }
}

/** How long ago a conductor time stamp was; an unreadable one is shown as it came. */
export function ageText(endedAt: string, now: number, t: Translate): string {
  const at = Date.parse(endedAt);
  if (Number.isNaN(at)) return endedAt;
  const age = now - at;
  if (age < 60_000) return t('support.time_just_now');
  if (age < 3_600_000) return t('support.time_min_ago', { values: { n: Math.floor(age / 60_000) } });
  if (age < 86_400_000) return t('support.time_hour_ago', { values: { n: Math.floor(age / 3_600_000) } });
  return new Date(at).toLocaleString();
}
