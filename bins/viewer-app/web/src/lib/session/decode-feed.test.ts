import { describe, expect, test } from 'vitest';
import { DECODE_QUEUE_MAX, DecodeFeed, KEYFRAME_REQUEST_GAP_MS } from './decode-feed';

interface Frame {
  keyframe: boolean;
  n: number;
}

/** A decoder that takes frames into its queue and works only when told to. */
class FakeDecoder {
  queue: Frame[] = [];
  decoded: number[] = [];
  largestQueue = 0;
  decode(frame: Frame): void {
    this.queue.push(frame);
    this.largestQueue = Math.max(this.largestQueue, this.queue.length);
  }
  /** Finishes `count` frames, as the real one would before its output callbacks. */
  work(count = Infinity): void {
    for (let i = 0; i < count && this.queue.length > 0; i++) this.decoded.push(this.queue.shift()!.n);
  }
}

function setUp() {
  const decoder = new FakeDecoder();
  let clock = 0;
  let requests = 0;
  const feed = new DecodeFeed<Frame>({
    decode: (f) => decoder.decode(f),
    queued: () => decoder.queue.length,
    requestKeyframe: () => (requests += 1),
    now: () => clock
  });
  let n = 0;
  const push = (kinds: string) => {
    for (const kind of kinds) feed.push({ keyframe: kind === 'K', n: n++ });
  };
  return {
    decoder,
    feed,
    push,
    requests: () => requests,
    advance: (ms: number) => (clock += ms)
  };
}

describe('feeding the decoder', () => {
  test('a decoder that keeps up gets every frame at once, in order, and nothing is asked', () => {
    const { decoder, push, requests } = setUp();
    for (let i = 0; i < 10; i++) {
      push(i % 5 === 0 ? 'K' : 'd');
      decoder.work();
    }
    expect(decoder.decoded).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(requests()).toBe(0);
  });

  test('a stalled decoder holds no more than a couple of frames; deltas then wait for a key frame, asked once', () => {
    const { decoder, feed, push, requests } = setUp();
    push('Kdddddddd');
    expect(decoder.queue.map((f) => f.n)).toEqual([0, 1]);
    expect(feed.awaitingKeyframe).toBe(true);
    expect(requests()).toBe(1);
    // The frames kept while it was full go in as it makes room; the rest were dropped.
    decoder.work(1);
    feed.pump();
    decoder.work();
    feed.pump();
    decoder.work();
    expect(decoder.decoded).toEqual([0, 1, 2, 3]);
    push('dd');
    decoder.work();
    expect(decoder.decoded).toEqual([0, 1, 2, 3]);
    push('Kd');
    decoder.work();
    expect(decoder.decoded).toEqual([0, 1, 2, 3, 11, 12]);
    expect(feed.awaitingKeyframe).toBe(false);
    expect(decoder.largestQueue).toBe(DECODE_QUEUE_MAX);
  });

  test('a key frame that finds the decoder full replaces the frames kept for it', () => {
    const { decoder, feed, push } = setUp();
    push('Kddd');
    push('Kd');
    decoder.work();
    feed.pump();
    decoder.work();
    expect(decoder.decoded).toEqual([0, 1, 4, 5]);
  });

  test('while the page lags, key frames are asked for at most once a second', () => {
    const { decoder, push, requests, advance } = setUp();
    push('Kdd');
    for (let i = 0; i < 100; i++) {
      push('d');
      advance(50);
    }
    // 5 s of dropped frames, and no key frame came: one request per second.
    expect(requests()).toBe(5);
    expect(decoder.queue).toHaveLength(DECODE_QUEUE_MAX);
  });

  test('frames from before the decoder was ready go in as it makes room; an overflow there asks for a key frame', () => {
    const { decoder, feed, requests } = setUp();
    const early = [{ keyframe: true, n: 100 }, { keyframe: false, n: 101 }, { keyframe: false, n: 102 }, { keyframe: false, n: 103 }];
    feed.start(early, false);
    expect(decoder.queue.map((f) => f.n)).toEqual([100, 101]);
    while (decoder.queue.length > 0) {
      decoder.work(1);
      feed.pump();
    }
    expect(decoder.decoded).toEqual([100, 101, 102, 103]);
    expect(requests()).toBe(0);

    const again = setUp();
    again.feed.start([{ keyframe: true, n: 7 }], true);
    again.push('d');
    again.decoder.work();
    expect(again.decoder.decoded).toEqual([7]);
    expect(again.requests()).toBe(1);
  });
});

describe('asking for key frames', () => {
  test.each([
    { gaps: [0, 999], want: 1 },
    { gaps: [0, KEYFRAME_REQUEST_GAP_MS], want: 2 },
    { gaps: [0, 400, 400, 400], want: 2 }
  ])('requests at $gaps ms apart reach the host $want times', ({ gaps, want }) => {
    const { feed, requests, advance } = setUp();
    for (const gap of gaps) {
      advance(gap);
      feed.requestKeyframe();
    }
    expect(requests()).toBe(want);
  });
});
