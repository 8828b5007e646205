// Value formats shared by the organisation console pages.

/** Shown for a value that is not there. */
export const NO_VALUE = '—';

/**
 * A conductor date-time in the web view's locale. Absent → "—"; text the
 * date parser cannot read is shown as it came, never as "Invalid Date".
 */
export function formatDateTime(value: string | null | undefined): string {
  if (value === null || value === undefined || value === '') return NO_VALUE;
  try {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? value : date.toLocaleString();
  } catch {
    return value;
  }
}

/**
 * Seconds since the epoch, as a host reports them, in the web view's locale.
 * A host may send anything: what is not a number a date can hold is shown as
 * it came.
 */
export function formatUnixSeconds(value: unknown): string {
  if (value === null || value === undefined || value === '') return NO_VALUE;
  if (typeof value === 'number') {
    const date = new Date(value * 1000);
    if (!Number.isNaN(date.getTime())) return date.toLocaleString();
    return String(value);
  }
  return typeof value === 'string' ? value : (JSON.stringify(value) ?? String(value));
}

/** Seconds since a moment as "42s", "3m", "5h" or "2d" (rounded down past the first unit, never negative). */
export function formatAge(sinceMs: number, nowMs: number): string {
  const seconds = Math.max(0, Math.round((nowMs - sinceMs) / 1000));
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)}h`;
  return `${Math.floor(seconds / 86_400)}d`;
}

/** A duration in milliseconds as "42s", "3m 7s" or "1h 2m"; absent → "—". */
export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NO_VALUE;
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}
