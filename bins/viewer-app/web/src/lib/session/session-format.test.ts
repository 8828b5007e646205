import { describe, expect, it } from 'vitest';
import { ageText, durationText, sizeText, tabLabel } from './session-format';

describe('session texts', () => {
  it.each([
    [999, '<1s'],
    [59_999, '59s'],
    [125_000, '2m 5s'],
    [3_720_000, '1h 2m']
  ])('duration of %d ms is %s', (ms, text) => expect(durationText(ms)).toBe(text));

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3 * 1024 ** 3, '3.00 GB']
  ])('size of %d bytes is %s', (n, text) => expect(sizeText(n)).toBe(text));

  it('ages: seconds are "just now", then minutes and hours, then the local date', () => {
    const now = Date.parse('2026-03-01T12:00:00Z');
    const t = ((key: string, o?: { values?: object }) => (o?.values ? `${key} ${JSON.stringify(o.values)}` : key)) as never;
    expect(ageText('2026-03-01T11:59:30Z', now, t)).toBe('support.time_just_now');
    expect(ageText('2026-03-01T11:45:00Z', now, t)).toBe('support.time_min_ago {"n":15}');
    expect(ageText('2026-03-01T10:30:00Z', now, t)).toBe('support.time_hour_ago {"n":1}');
    expect(ageText('2026-02-27T12:00:00Z', now, t)).toBe(new Date('2026-02-27T12:00:00Z').toLocaleString());
    expect(ageText('yesterday-ish', now, t)).toBe('yesterday-ish');
  });

  it('names a tab by label, device id, public id, then "Untitled"', () => {
    const t = ((key: string) => (key === 'ui.untitled' ? 'Untitled' : key)) as never;
    expect(tabLabel({ targetLabel: '', targetDeviceId: 'dev-1', publicId: '123' }, t)).toBe('dev-1');
    expect(tabLabel({ targetLabel: '', targetDeviceId: null, publicId: '123' }, t)).toBe('123');
    expect(tabLabel({ targetLabel: '', targetDeviceId: null, publicId: null }, t)).toBe('Untitled');
  });
});
