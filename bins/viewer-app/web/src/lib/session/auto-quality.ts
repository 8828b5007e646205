// The automatic quality controller: moves a session's encoding tier between
// low, medium and high from its one-second network samples, with hysteresis
// so that a single slow sample never flips the picture back and forth.
import type { Quality } from '$lib/ipc/contract.gen';

export const TIER_ORDER: readonly Quality[] = ['low', 'medium', 'high'];

/** Step down after this many bad samples in a row (neutral ones forgive one each). */
const BAD_TO_STEP_DOWN = 2;
/** Step up after this many good samples since the last bad one or tier step. */
const GOOD_TO_STEP_UP = 8;
/** The round-trip floor may rise by at most this much per sample. */
const BASELINE_RISE_MS = 1;

export interface AutoQualityState {
  /** The slowly rising floor of the observed round-trip time, in milliseconds. */
  baseline: number;
  good: number;
  bad: number;
}

export type SampleVerdict = 'bad' | 'good' | 'neutral';

export const newAutoQualityState = (baseline: number): AutoQualityState => ({ baseline, good: 0, bad: 0 });

/** The floor after one sample: it drops at once and rises slowly. */
export const trackBaseline = (baseline: number, rttMs: number): number => Math.min(rttMs, baseline + BASELINE_RISE_MS);

export function judgeSample(baseline: number, rttMs: number, lossPct: number): SampleVerdict {
  if (lossPct > 2 || rttMs > baseline * 1.5 + 40) return 'bad';
  if (lossPct < 0.5 && rttMs < baseline * 1.25 + 25) return 'good';
  return 'neutral';
}

/** Where a tier stands; a missing tier counts as the best, an unknown one as the last. */
function tierIndex(tier: string | undefined): number {
  const index = TIER_ORDER.indexOf((tier ?? 'high') as Quality);
  return index < 0 ? TIER_ORDER.length - 1 : index;
}

/** Feeds one sample to a session's state; returns the new state and the tier it leads to. */
export function stepAutoQuality(
  previous: AutoQualityState,
  tier: string | undefined,
  rttMs: number,
  lossPct: number
): { state: AutoQualityState; tier: Quality } {
  const baseline = trackBaseline(previous.baseline, rttMs);
  let { good, bad } = previous;
  let index = tierIndex(tier);
  const verdict = judgeSample(baseline, rttMs, lossPct);
  if (verdict === 'bad') {
    bad += 1;
    good = 0;
    if (bad >= BAD_TO_STEP_DOWN && index > 0) {
      index -= 1;
      bad = 0;
    }
  } else if (verdict === 'good') {
    good += 1;
    bad = 0;
    if (good >= GOOD_TO_STEP_UP && index < TIER_ORDER.length - 1) {
      index += 1;
      good = 0;
    }
  } else {
    bad = Math.max(0, bad - 1);
  }
  return { state: { baseline, good, bad }, tier: TIER_ORDER[index] };
}
