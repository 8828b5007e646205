import { describe, expect, test } from 'vitest';
import { AUDIO_STABLE_BLOCKS, AudioScheduler } from './audio-scheduler';

const BLOCK = 0.02;

describe('audio lead', () => {
  test('the first block is an underrun and starts with a lead of 0.26 s', () => {
    const s = new AudioScheduler();
    expect(s.place(10, BLOCK)).toBeCloseTo(10.26);
    expect(s.lead).toBeCloseTo(0.26);
    expect(s.cursor).toBeCloseTo(10.28);
  });

  test('repeated underruns raise the lead to 0.6 s and no further', () => {
    const s = new AudioScheduler();
    for (let i = 0; i < 10; i++) s.place(100 * i, BLOCK);
    expect(s.lead).toBeCloseTo(0.6);
  });

  test('after 1501 well-timed blocks the lead drops by 0.01 and the count restarts; never below 0.12', () => {
    const s = new AudioScheduler();
    s.place(0, BLOCK);
    const lead = s.lead;
    // The clock follows the blocks, so each one is on time.
    let now = 0;
    for (let i = 0; i < AUDIO_STABLE_BLOCKS; i++) {
      now += BLOCK;
      s.place(now, BLOCK);
    }
    expect([s.lead, s.stable]).toEqual([lead, AUDIO_STABLE_BLOCKS]);
    now += BLOCK;
    s.place(now, BLOCK);
    expect(s.lead).toBeCloseTo(lead - 0.01);
    expect(s.stable).toBe(0);

    s.lead = 0.12;
    s.stable = AUDIO_STABLE_BLOCKS;
    now += BLOCK;
    s.place(now, BLOCK);
    expect(s.lead).toBe(0.12);
  });

  test('a block more than lead + 0.25 s ahead is dropped; the next is judged against the same cursor', () => {
    const s = new AudioScheduler();
    s.place(0, 0.5);
    s.place(0, 0.5);
    const cursor = s.cursor;
    expect(cursor).toBeGreaterThan(0.26 + 0.25);
    expect(s.place(0, BLOCK)).toBeNull();
    expect(s.cursor).toBe(cursor);
    expect(s.place(cursor - 0.26, BLOCK)).toBe(cursor);
  });

  test('reset starts afresh with the initial lead', () => {
    const s = new AudioScheduler();
    s.place(5, BLOCK);
    s.reset();
    expect(s.place(1, BLOCK)).toBeCloseTo(1.26);
  });
});
