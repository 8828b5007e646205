import { expect, test } from 'vitest';
import { supportAge } from './support';

test.each([
  [30_000, 'support.time_just_now'],
  [59 * 60_000, 'support.time_min_ago {"n":59}'],
  [3_600_000, 'support.time_hour_ago {"n":1}'],
  [3 * 86_400_000 + 5_000, 'support.time_day_ago {"n":3}'],
  [400 * 86_400_000, 'support.time_day_ago {"n":400}']
])('supportAge %i ms', (age, text) => {
  const now = Date.UTC(2026, 5, 1);
  const t = (key: string, o?: { values?: object }) => (o?.values ? `${key} ${JSON.stringify(o.values)}` : key);
  expect(supportAge(new Date(now - age).toISOString(), now, t as never)).toBe(text);
});
