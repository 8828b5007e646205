// Formats and filters of the audit log.
import type { AuditFilters } from '$lib/api/records';
import { NO_VALUE } from './format';

export const DEFAULT_AUDIT_LIMIT = 100;
export const MAX_AUDIT_LIMIT = 500;

/**
 * The limit field as sent: not a number or 0 gives 100; a fraction is cut to
 * its whole part (the conductor takes whole rows only); then 1 to 500.
 */
export function auditLimit(text: string): number {
  const n = Number(text);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_AUDIT_LIMIT;
  return Math.min(MAX_AUDIT_LIMIT, Math.max(1, Math.trunc(n)));
}

/** A local date-and-time field's value as the UTC instant, or undefined when empty or unreadable. */
export function localToUtc(value: string): string | undefined {
  if (value === '') return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

/** A moment as a local date-and-time field value, to the minute. */
export function utcToLocalField(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

/**
 * The until field as sent: the end of its minute. The field holds minutes only,
 * and a log opened at 10:15:40 must still show what happened at 10:15:20.
 */
export function untilToUtc(value: string): string | undefined {
  const start = localToUtc(value);
  return start === undefined ? undefined : new Date(Date.parse(start) + 59_999).toISOString();
}

export interface AuditForm {
  since: string;
  until: string;
  kind: string;
  orgId: string;
  userId: string;
  limit: string;
}

export function auditFilters(form: AuditForm): AuditFilters {
  const filters: AuditFilters = { kind: form.kind, limit: auditLimit(form.limit) };
  const since = localToUtc(form.since);
  const until = untilToUtc(form.until);
  if (since !== undefined) filters.since = since;
  if (until !== undefined) filters.until = until;
  if (form.orgId !== '') filters.org_id = form.orgId;
  if (form.userId !== '') filters.user_id = form.userId;
  return filters;
}

/** Milliseconds as "59s", "1m 0s" or "1h 0m", whole seconds rounded down; absent → "—". */
export function auditDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NO_VALUE;
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

export function auditBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return NO_VALUE;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export interface AuditEntry {
  recorded_at: string;
  kind: string;
  auth_event: string | null;
  ok: boolean;
  user_email: string | null;
  device_display_name: string | null;
  device_public_id: string | null;
  ip_addr: string | null;
  organization_name: string | null;
  duration_ms: number | null;
  bytes_forwarded: number | null;
}

export function auditTarget(entry: AuditEntry): string {
  const { device_display_name: name, device_public_id: id } = entry;
  if (name && id) return `${name} (${id})`;
  return name || id || entry.ip_addr || NO_VALUE;
}

export type AuditBadge = 'default' | 'success' | 'destructive' | 'outline';

export function auditBadge(entry: AuditEntry): AuditBadge {
  if (entry.kind === 'session_ended') return 'default';
  if (entry.kind === 'session_started') return 'success';
  if (entry.kind === 'auth' && entry.ok === false) return 'destructive';
  return 'outline';
}

/** The event's label: its catalogue text where there is one, else the raw event or kind. */
export function auditLabel(entry: AuditEntry, lookup: (key: string) => string): string {
  if (entry.kind === 'session_started') return lookup('audit.kind_session_started');
  if (entry.kind === 'session_ended') return lookup('audit.kind_session_ended');
  if (entry.auth_event) {
    const key = `audit.auth_event_${entry.auth_event}`;
    const text = lookup(key);
    return text === key ? entry.auth_event : text;
  }
  return entry.kind;
}
