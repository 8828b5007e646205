// The devices table as data: which rows stand in which bucket, and the small
// rules the rows show.
import type { SavedHost } from '$lib/stores/saved-hosts.svelte';
import type { Device, DeviceGroup } from './records';
import type { Translate } from './updater-badge';

export const RECENT_BUCKET = '_recent';
export const RECENT_LIMIT = 5;

export type Row = { kind: 'device'; id: string; device: Device } | { kind: 'saved'; id: string; host: SavedHost };

export interface Bucket {
  /** "_recent", a device group's id, or null for Ungrouped. */
  id: string | null;
  name: string;
  rows: Row[];
}

export const bucketKey = (bucket: Pick<Bucket, 'id'>) => bucket.id ?? '_ungrouped';

export function buildBuckets(
  devices: readonly Device[],
  groups: readonly DeviceGroup[],
  hosts: readonly SavedHost[],
  names: { recent: string; ungrouped: string }
): Bucket[] {
  const collected = new Map<string, { row: Row; position: number }[]>(groups.map((g) => [g.id, []]));
  const ungrouped: Bucket = { id: null, name: names.ungrouped, rows: [] };
  for (const device of devices) {
    const memberships = device.group_memberships ?? [];
    if (memberships.length === 0) {
      ungrouped.rows.push({ kind: 'device', id: `d:${device.id}`, device });
      continue;
    }
    for (const m of memberships) {
      // A membership of a group the list does not have is dropped.
      collected.get(m.group_id)?.push({ row: { kind: 'device', id: `d:${device.id}:${m.group_id}`, device }, position: m.sort_position });
    }
  }
  for (const host of hosts) ungrouped.rows.push({ kind: 'saved', id: `s:${host.id}`, host });
  const groupBuckets: Bucket[] = groups.map((g) => ({
    id: g.id,
    name: g.name,
    rows: collected
      .get(g.id)!
      .sort((a, b) => a.position - b.position)
      .map((c) => c.row)
  }));
  const recent: Row[] = devices
    .filter((d) => d.last_connected_at != null)
    .slice(0, RECENT_LIMIT)
    .map((device) => ({ kind: 'device', id: `r:${device.id}`, device }));
  const head = recent.length > 0 ? [{ id: RECENT_BUCKET, name: names.recent, rows: recent }] : [];
  return [...head, ...groupBuckets, ungrouped];
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "just now", "5m ago", "3h ago", "12d ago" in the page's language, else the locale date; null without a readable date. */
export function relativeAge(when: string | null | undefined, now: number, t: Translate): string | null {
  if (!when) return null;
  const time = Date.parse(when);
  if (Number.isNaN(time)) return null;
  const age = now - time;
  if (age < MINUTE) return t('devices.age_just_now');
  if (age < HOUR) return t('devices.age_minutes', { values: { n: Math.floor(age / MINUTE) } });
  if (age < DAY) return t('devices.age_hours', { values: { n: Math.floor(age / HOUR) } });
  if (age < 30 * DAY) return t('devices.age_days', { values: { n: Math.floor(age / DAY) } });
  return new Date(time).toLocaleDateString();
}

/** How often the device list is fetched again while something on it is changing. */
export function devicePollPeriod(devices: readonly Device[]): number | null {
  if (devices.some((d) => d.policy_sync_pending || d.update_in_progress)) return 5_000;
  if (devices.some((d) => d.update_available)) return 20_000;
  return null;
}

/** A nine-digit code as "123 456 789"; any other code as it is. */
export function formatCode(code: string): string {
  return /^\d{9}$/.test(code) ? `${code.slice(0, 3)} ${code.slice(3, 6)} ${code.slice(6)}` : code;
}

/** The form rule of both saved-host dialogs and the connect-by-code page. */
export const validCode = (text: string) => /^[0-9]{9}$/.test(text.replace(/\s/g, ''));
export const validPassword = (text: string) => text.trim() !== '';

/** Why a device cannot be connected to now, as a tooltip key; null when nothing stands in the way. */
export function deviceBlockReason(
  device: Device
): 'devices.policy_sync_pending_tooltip' | 'devices.update_in_progress_tooltip' | 'devices.in_session_tooltip' | 'devices.offline_tooltip' | null {
  if (device.policy_sync_pending) return 'devices.policy_sync_pending_tooltip';
  if (device.update_in_progress) return 'devices.update_in_progress_tooltip';
  if (device.in_session) return 'devices.in_session_tooltip';
  if (!device.is_online) return 'devices.offline_tooltip';
  return null;
}
