import { describe, expect, it } from 'vitest';
import { BandwidthMeter } from './bandwidth';

describe('bandwidth meter', () => {
  it('1,250,000 bytes in a second is 10.0 Mbps; a switched tab starts at 0', () => {
    const meter = new BandwidthMeter();
    const a = (bytes: number) => ({ id: 'a', connected: true, bytes });
    expect(meter.tick(a(0))).toBe(0);
    expect(meter.tick(a(1_250_000)).toFixed(1)).toBe('10.0');
    expect(meter.tick({ id: 'b', connected: true, bytes: 9_000_000 })).toBe(0);
    expect(meter.tick({ id: 'b', connected: true, bytes: 9_125_000 }).toFixed(1)).toBe('1.0');
  });

  it('counts from the bytes seen while still connecting; a count going back reads 0', () => {
    const meter = new BandwidthMeter();
    expect(meter.tick({ id: 'a', connected: false, bytes: 500_000 })).toBe(0);
    expect(meter.tick({ id: 'a', connected: true, bytes: 625_000 }).toFixed(1)).toBe('1.0');
    expect(meter.tick({ id: 'a', connected: true, bytes: 0 })).toBe(0);
  });
});
