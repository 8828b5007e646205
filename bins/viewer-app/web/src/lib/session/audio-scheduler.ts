// Where each decoded audio block goes on the audio clock: back to back, a
// small lead ahead of the clock. The lead grows at every underrun and shrinks
// slowly while playback stays on time; blocks too far ahead are dropped.

export const AUDIO_INITIAL_LEAD_S = 0.18;
export const AUDIO_MIN_LEAD_S = 0.12;
export const AUDIO_MAX_LEAD_S = 0.6;
export const AUDIO_DROP_SLACK_S = 0.25;
export const AUDIO_UNDERRUN_MARGIN_S = 0.005;
export const AUDIO_UNDERRUN_STEP_S = 0.08;
export const AUDIO_SHRINK_STEP_S = 0.01;
/** The lead shrinks on the block after this many well-timed ones. */
export const AUDIO_STABLE_BLOCKS = 1500;

export class AudioScheduler {
  /** The clock time at which the next block starts. */
  cursor = 0;
  lead = AUDIO_INITIAL_LEAD_S;
  stable = 0;

  /** The start time of a block of `duration` seconds, or null when it is dropped. */
  place(now: number, duration: number): number | null {
    if (this.cursor < now + AUDIO_UNDERRUN_MARGIN_S) {
      this.stable = 0;
      this.lead = Math.min(AUDIO_MAX_LEAD_S, this.lead + AUDIO_UNDERRUN_STEP_S);
      this.cursor = now + this.lead;
    } else if (this.cursor > now + this.lead + AUDIO_DROP_SLACK_S) {
      return null;
    } else {
      this.stable += 1;
      if (this.stable > AUDIO_STABLE_BLOCKS && this.lead > AUDIO_MIN_LEAD_S) {
        this.lead = Math.max(AUDIO_MIN_LEAD_S, this.lead - AUDIO_SHRINK_STEP_S);
        this.stable = 0;
      }
    }
    const start = this.cursor;
    this.cursor += duration;
    return start;
  }

  reset(): void {
    this.cursor = 0;
    this.lead = AUDIO_INITIAL_LEAD_S;
    this.stable = 0;
  }
}
