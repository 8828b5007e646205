// How the devices console reads one device record: its connection class, its
// platform, whether it needs a look, what a save would send, and the grant
// subjects of the access tab.
import type { Device, UpdateMode } from '$lib/devices/records';
import { classifyUpdaterStatus } from '$lib/devices/updater-badge';

/** A heartbeat at most this old counts as fresh. */
export const FRESH_HEARTBEAT_MS = 90_000;

export type ConnectionClass = 'connected' | 'issue' | 'disconnected';

export function heartbeatFresh(device: Pick<Device, 'last_seen_at'>, now: number): boolean {
  if (!device.last_seen_at) return false;
  const seen = Date.parse(device.last_seen_at);
  return Number.isFinite(seen) && now - seen <= FRESH_HEARTBEAT_MS;
}

/** Online; else alive but unreachable (a fresh heartbeat); else gone. */
export function connectionClass(device: Pick<Device, 'is_online' | 'last_seen_at'>, now: number): ConnectionClass {
  if (device.is_online) return 'connected';
  return heartbeatFresh(device, now) ? 'issue' : 'disconnected';
}

export type StatusKey = 'devices.status_in_use' | 'devices.status_online' | 'devices.status_offline';

export function statusKey(device: Pick<Device, 'in_session' | 'is_online'>): StatusKey {
  if (device.in_session) return 'devices.status_in_use';
  return device.is_online ? 'devices.status_online' : 'devices.status_offline';
}

const PLATFORM_LABELS: Record<string, string> = { windows: 'Windows', macos: 'macOS', darwin: 'macOS', linux: 'Linux' };

export function platformLabel(platform: string | null | undefined): string {
  if (!platform) return '—';
  return PLATFORM_LABELS[platform.toLowerCase()] ?? platform;
}

export function isApplePlatform(platform: string | null | undefined): boolean {
  const lower = (platform ?? '').toLowerCase();
  return lower.includes('mac') || lower.includes('darwin');
}

// Only the kind matters here, never the texts.
const kindOnly = (key: string) => key;

export function hasUpdaterProblem(device: Pick<Device, 'updater_status'>): boolean {
  const kind = classifyUpdaterStatus(device.updater_status, kindOnly)?.kind;
  return kind === 'fail' || kind === 'rollback' || kind === 'stopped';
}

export function needsEncoderAttention(device: Pick<Device, 'encoder_diag'>): boolean {
  return device.encoder_diag?.needs_attention === true;
}

/** The roll-up filters; with both on a device must meet both. */
export function filterDevices(devices: readonly Device[], encoderOnly: boolean, updaterOnly: boolean): Device[] {
  return devices.filter((d) => (!encoderOnly || needsEncoderAttention(d)) && (!updaterOnly || hasUpdaterProblem(d)));
}

/** The search: the name and platform ignoring case, the ids as stored. */
export function searchDevices(devices: readonly Device[], text: string): Device[] {
  const needle = text.trim().toLowerCase();
  if (needle === '') return [...devices];
  return devices.filter(
    (d) =>
      d.display_name.toLowerCase().includes(needle) ||
      d.public_id.includes(needle) ||
      (d.public_id_raw ?? '').includes(needle) ||
      (d.platform ?? '').toLowerCase().includes(needle)
  );
}

export interface DeviceEdits {
  name: string;
  policyId: string | null;
  /** The empty text inherits the deployment's mode. */
  mode: UpdateMode | '';
}

export type DeviceChanges = Partial<{ display_name: string; policy_id: string | null; update_mode_override: UpdateMode | null }>;

export function editsOf(device: Device): DeviceEdits {
  return { name: device.display_name, policyId: device.policy_id ?? null, mode: device.update_mode_override ?? '' };
}

/** The record values the edits were filled from; a change of them refills the edits. */
export function editSignature(device: Device): string {
  return [device.id, device.display_name, device.policy_id ?? '', device.update_mode_override ?? ''].join('|');
}

/** Only what differs from the record; a name of blanks is never sent. */
export function deviceChanges(device: Device, edits: DeviceEdits): DeviceChanges {
  const changes: DeviceChanges = {};
  const name = edits.name.trim();
  if (name !== '' && name !== device.display_name) changes.display_name = name;
  if (edits.policyId !== (device.policy_id ?? null)) changes.policy_id = edits.policyId;
  const mode = edits.mode === '' ? null : edits.mode;
  if (mode !== (device.update_mode_override ?? null)) changes.update_mode_override = mode;
  return changes;
}

export type GrantSubject = { subject_type: 'user' | 'user_group'; subject_id: string };

/** "u:<user id>" or "g:<group id>" from the add-grant selector; anything else chooses nobody. */
export function grantSubject(choice: string | null | undefined): GrantSubject | null {
  if (choice?.startsWith('u:') && choice.length > 2) return { subject_type: 'user', subject_id: choice.slice(2) };
  if (choice?.startsWith('g:') && choice.length > 2) return { subject_type: 'user_group', subject_id: choice.slice(2) };
  return null;
}

export type ResultTone = 'destructive' | 'muted' | 'normal';

// A failed check or manifest fetch is not a failed install.
export function updaterResultTone(result: string | null | undefined): ResultTone {
  const text = result ?? '';
  if (text.startsWith('failed:') && !text.startsWith('failed: GET ') && !text.startsWith('failed: non-2xx from manifest')) return 'destructive';
  if (text.startsWith('check-failed:')) return 'muted';
  return 'normal';
}
