// Support requests as the support page reads them, and their age texts.
import type { Translate } from './updater-badge';

export interface SupportRequest {
  id: string;
  device_id: string;
  device_name: string | null;
  device_public_id: string | null;
  message: string | null;
  status: string;
  created_at: string;
  updated_at: string;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago, in whole units with the remainder dropped; days however many. */
export function supportAge(when: string, now: number, t: Translate): string {
  const age = now - Date.parse(when);
  if (!(age >= MINUTE)) return t('support.time_just_now');
  if (age < HOUR) return t('support.time_min_ago', { values: { n: Math.floor(age / MINUTE) } });
  if (age < DAY) return t('support.time_hour_ago', { values: { n: Math.floor(age / HOUR) } });
  return t('support.time_day_ago', { values: { n: Math.floor(age / DAY) } });
}
