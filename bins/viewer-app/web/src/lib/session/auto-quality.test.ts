import { describe, expect, test } from 'vitest';
import { judgeSample, newAutoQualityState, stepAutoQuality, type AutoQualityState } from './auto-quality';

/** Runs samples from a state and tier; returns the tier after each sample. */
function run(samples: Array<[number, number]>, state: AutoQualityState, tier: string | undefined) {
  const tiers: string[] = [];
  for (const [rtt, loss] of samples) {
    const next = stepAutoQuality(state, tier, rtt, loss);
    state = next.state;
    tier = next.tier;
    tiers.push(tier);
  }
  return { tiers, state };
}

describe('judging a sample against the floor', () => {
  test.each([
    { baseline: 20, rtt: 20, loss: 3, want: 'bad' },
    { baseline: 20, rtt: 71, loss: 0, want: 'bad' },
    { baseline: 20, rtt: 70, loss: 0, want: 'neutral' },
    { baseline: 20, rtt: 49, loss: 0.4, want: 'good' },
    { baseline: 20, rtt: 50, loss: 0, want: 'neutral' },
    { baseline: 20, rtt: 20, loss: 0.5, want: 'neutral' },
    { baseline: 20, rtt: 20, loss: 2, want: 'neutral' }
  ])('rtt $rtt, loss $loss over $baseline ms → $want', ({ baseline, rtt, loss, want }) => {
    expect(judgeSample(baseline, rtt, loss)).toBe(want);
  });
});

describe('stepping tiers', () => {
  test('two bad samples step down; a neutral one between them forgives one', () => {
    const bad: [number, number] = [20, 3];
    const neutral: [number, number] = [20, 1];
    expect(run([bad, bad], newAutoQualityState(20), 'high').tiers).toEqual(['high', 'medium']);
    expect(run([bad, neutral, bad], newAutoQualityState(20), 'high').tiers).toEqual(['high', 'high', 'high']);
    expect(run([bad, bad, bad, bad, bad, bad], newAutoQualityState(20), 'high').tiers.at(-1)).toBe('low');
  });

  test('eight good samples step up; at "high" the tier stays', () => {
    const good = Array.from({ length: 16 }, (): [number, number] => [20, 0]);
    const { tiers } = run(good, newAutoQualityState(20), 'low');
    expect(tiers[6]).toBe('low');
    expect(tiers[7]).toBe('medium');
    expect(tiers[14]).toBe('medium');
    expect(tiers[15]).toBe('high');
    expect(run(good, newAutoQualityState(20), 'high').tiers.every((t) => t === 'high')).toBe(true);
  });

  test('a jump from 20 to 100 ms is judged against 21 ms, and the floor rises 1 ms a sample', () => {
    const jump = stepAutoQuality(newAutoQualityState(20), 'high', 100, 0);
    expect(jump.state).toEqual({ baseline: 21, good: 0, bad: 1 });
    const drift = run(Array.from({ length: 5 }, (): [number, number] => [60, 0]), newAutoQualityState(20), 'high');
    expect(drift.state.baseline).toBe(25);
    expect(stepAutoQuality(newAutoQualityState(80), 'high', 30, 0).state.baseline).toBe(30);
  });

  test('a missing tier counts as high, an unknown one as the last position', () => {
    expect(stepAutoQuality({ baseline: 20, good: 0, bad: 1 }, undefined, 20, 5).tier).toBe('medium');
    expect(stepAutoQuality({ baseline: 20, good: 0, bad: 1 }, 'ultra', 20, 5).tier).toBe('medium');
  });
});
