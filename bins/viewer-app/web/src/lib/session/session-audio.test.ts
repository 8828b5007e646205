import { afterEach, describe, expect, test, vi } from 'vitest';
import { SessionAudio, type AudioBlock, type AudioFacilities } from './session-audio';

/** A Web Audio context that records what is scheduled on it. */
class FakeContext {
  currentTime = 10;
  state = 'running';
  destination = 'speakers';
  closed = false;
  readonly gain = { value: -1, set: [] as [number, number][], setValueAtTime: (v: number, t: number) => (this.gain.set.push([v, t]), (this.gain.value = v)) };
  readonly started: { when: number; channels: number[][] }[] = [];
  resume = vi.fn(async () => {});
  async close() {
    this.closed = true;
  }
  createGain() {
    return { gain: this.gain, connect: () => {} };
  }
  createBuffer(channels: number) {
    const data: number[][] = Array.from({ length: channels }, () => []);
    return { data, copyToChannel: (samples: Float32Array, channel: number) => void (data[channel] = [...samples]) };
  }
  createBufferSource() {
    const source = { buffer: null as unknown, connect: () => {}, start: (when: number) => this.started.push({ when, channels: (source.buffer as { data: number[][] }).data }) };
    return source;
  }
}

class FakeDecoder {
  configured: unknown = null;
  closed = false;
  readonly chunks: unknown[] = [];
  constructor(readonly output: (block: AudioBlock) => void) {}
  configure(config: unknown) {
    this.configured = config;
  }
  decode(chunk: unknown) {
    this.chunks.push(chunk);
  }
  close() {
    this.closed = true;
  }
}

/** A decoded block of `frames` frames, each channel filled with its channel number. */
function block(frames = 960): AudioBlock & { released: boolean } {
  const b = {
    numberOfFrames: frames,
    numberOfChannels: 2,
    sampleRate: 48000,
    released: false,
    copyTo: (dest: AllowSharedBufferSource, { planeIndex }: AudioDataCopyToOptions) => void (dest as Float32Array).fill(planeIndex),
    close: () => void (b.released = true)
  };
  return b as unknown as AudioBlock & { released: boolean };
}

/** The web view's audio, with the answers to "is Opus supported" released by the test. */
function fakeWeb({ hasDecoder = true } = {}) {
  const contexts: FakeContext[] = [];
  const decoders: FakeDecoder[] = [];
  const questions: ((supported: boolean) => void)[] = [];
  const web: AudioFacilities = {
    decoder: hasDecoder
      ? {
          isConfigSupported: () => new Promise((resolve) => questions.push((supported) => resolve({ supported }))),
          create: (init) => {
            const d = new FakeDecoder(init.output);
            decoders.push(d);
            return d as never;
          }
        }
      : null,
    createContext: () => {
      const c = new FakeContext();
      contexts.push(c);
      return c;
    },
    chunk: (init) => init as never
  };
  return { web, contexts, decoders, questions };
}

const packet = (pts_us: number) => ({ data_b64: 'AQID', pts_us });
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.restoreAllMocks());

describe('session audio', () => {
  test('the first packet sets up, is decoded, and its block plays after the first lead on the gain', async () => {
    const { web, contexts, decoders, questions } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    audio.receive(packet(2)); // during the set-up: dropped
    questions[0](true);
    await settle();
    expect(questions).toHaveLength(1);
    expect(decoders[0].configured).toEqual({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
    expect(decoders[0].chunks).toEqual([{ type: 'key', timestamp: 1, data: new Uint8Array([1, 2, 3]) }]);
    expect(contexts[0].gain.value).toBe(1);
    const b = block();
    decoders[0].output(b);
    // An underrun at the start: 10 s + 0.18 + 0.08.
    expect(contexts[0].started).toHaveLength(1);
    expect(contexts[0].started[0].when).toBeCloseTo(10.26);
    expect(contexts[0].started[0].channels.map((c) => [c.length, c[0]])).toEqual([[960, 0], [960, 1]]);
    expect(b.released).toBe(true);
    audio.receive(packet(3));
    expect(decoders[0].chunks).toHaveLength(2);
  });

  test('muting sets the gain to 0 at once and blocks keep playing; a muted start begins at 0', async () => {
    const { web, contexts, decoders, questions } = fakeWeb();
    const audio = new SessionAudio(true, web);
    audio.receive(packet(1));
    questions[0](true);
    await settle();
    expect(contexts[0].gain.value).toBe(0);
    audio.setMuted(false);
    contexts[0].currentTime = 11;
    audio.setMuted(true);
    expect(contexts[0].gain.set).toEqual([[1, 10], [0, 11]]);
    decoders[0].output(block());
    expect(contexts[0].started).toHaveLength(1);
  });

  test('no Opus support: silent, and the next packet tries again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { web, contexts, decoders, questions } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    questions[0](false);
    await settle();
    expect(warn).toHaveBeenCalledWith('Opus AudioDecoder not supported by this WebView');
    expect([contexts.length, decoders.length]).toEqual([0, 0]);
    audio.receive(packet(2));
    questions[1](true);
    await settle();
    expect(decoders[0].chunks).toHaveLength(1);
  });

  test('a web view without an audio decoder warns at every packet and stays silent', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { web, contexts } = fakeWeb({ hasDecoder: false });
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    await settle();
    audio.receive(packet(2));
    await settle();
    expect(warn.mock.calls.filter(([m]) => m === 'AudioDecoder API missing — WebView too old for audio')).toHaveLength(2);
    expect(contexts).toHaveLength(0);
  });

  test('teardown closes the decoder and the context; blocks decoded later are released unplayed; the next packet starts afresh', async () => {
    const { web, contexts, decoders, questions } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    questions[0](true);
    await settle();
    audio.teardown();
    expect([decoders[0].closed, contexts[0].closed]).toEqual([true, true]);
    const late = block();
    decoders[0].output(late);
    expect(late.released).toBe(true);
    expect(contexts[0].started).toHaveLength(0);
    audio.receive(packet(2));
    questions[1](true);
    await settle();
    expect(contexts).toHaveLength(2);
    decoders[1].output(block());
    expect(contexts[1].started[0].when).toBeCloseTo(10.26);
  });

  test('a teardown while the set-up waits leaves no context open; the next packet sets up again', async () => {
    const { web, contexts, decoders, questions } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    audio.teardown();
    questions[0](true);
    await settle();
    expect(contexts.filter((c) => !c.closed)).toHaveLength(0);
    expect(decoders).toHaveLength(0);
    audio.receive(packet(2));
    questions[1](true);
    await settle();
    expect(contexts.filter((c) => !c.closed)).toHaveLength(1);
    expect(decoders[0].chunks).toEqual([{ type: 'key', timestamp: 2, data: new Uint8Array([1, 2, 3]) }]);
  });
});
