import { afterEach, describe, expect, test, vi } from 'vitest';
import { SessionAudio, webViewAudio, type AudioBlock, type AudioFacilities } from './session-audio';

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

/** Decodes each packet [n, ...] into a block whose every sample is n + its channel number. */
class FakeDecoder {
  freed = false;
  readonly packets: number[][] = [];
  decode(packet: Uint8Array): AudioBlock {
    this.packets.push([...packet]);
    if (packet[0] === 0xff) throw new Error('corrupted packet');
    return { channelData: [0, 1].map((c) => new Float32Array(960).fill(packet[0] + c)), samplesDecoded: 960, sampleRate: 48000 };
  }
  free() {
    this.freed = true;
  }
}

/** The web view's audio, with each decoder load finished by the test. */
function fakeWeb({ hasDecoder = true, contextFails = false, wiringFails = false } = {}) {
  const contexts: FakeContext[] = [];
  const decoders: FakeDecoder[] = [];
  const loads: { finish: (ok: boolean) => void }[] = [];
  const web: AudioFacilities = {
    decoder: hasDecoder
      ? {
          load: () =>
            new Promise((resolve, reject) =>
              loads.push({
                finish: (ok) => {
                  if (!ok) return reject(new Error('no WebAssembly here'));
                  const d = new FakeDecoder();
                  decoders.push(d);
                  resolve(d);
                }
              })
            )
        }
      : null,
    createContext: () => {
      if (contextFails) throw new Error('no audio device');
      const c = new FakeContext();
      if (wiringFails) c.createGain = () => ({ gain: c.gain, connect: () => { throw new Error('cannot connect'); } });
      contexts.push(c);
      return c;
    }
  };
  return { web, contexts, decoders, loads };
}

/** A packet whose decoded samples are `n` (channel 0) and `n + 1` (channel 1); 255 cannot be decoded. */
const packet = (n: number) => ({ data_b64: btoa(String.fromCharCode(n, 2, 3)), pts_us: n });
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.restoreAllMocks());

describe('session audio', () => {
  test('the first packet sets up and plays after the first lead on the gain; packets during the set-up are dropped', async () => {
    const { web, contexts, decoders, loads } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    audio.receive(packet(2)); // during the set-up: dropped
    loads[0].finish(true);
    await settle();
    expect(loads).toHaveLength(1);
    expect(decoders[0].packets).toEqual([[1, 2, 3]]);
    expect(contexts[0].gain.value).toBe(1);
    // An underrun at the start: 10 s + 0.18 + 0.08.
    expect(contexts[0].started).toHaveLength(1);
    expect(contexts[0].started[0].when).toBeCloseTo(10.26);
    expect(contexts[0].started[0].channels.map((c) => [c.length, c[0]])).toEqual([[960, 1], [960, 2]]);
    audio.receive(packet(3));
    expect(contexts[0].started.map((s) => s.channels[0][0])).toEqual([1, 3]);
    expect(contexts[0].started[1].when).toBeCloseTo(10.28);
  });

  test('muting sets the gain to 0 at once and blocks keep playing; a muted start begins at 0', async () => {
    const { web, contexts, loads } = fakeWeb();
    const audio = new SessionAudio(true, web);
    audio.receive(packet(1));
    loads[0].finish(true);
    await settle();
    expect(contexts[0].gain.value).toBe(0);
    audio.setMuted(false);
    contexts[0].currentTime = 11;
    audio.setMuted(true);
    expect(contexts[0].gain.set).toEqual([[1, 10], [0, 11]]);
    audio.receive(packet(2));
    expect(contexts[0].started).toHaveLength(2);
  });

  test('a tab muted while the decoder loads starts at gain 0', async () => {
    const { web, contexts, loads } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    audio.setMuted(true);
    loads[0].finish(true);
    await settle();
    expect(contexts[0].gain.value).toBe(0);
  });

  test('a packet that cannot be decoded is logged and lost; the next one plays', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { web, contexts, loads } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    loads[0].finish(true);
    await settle();
    audio.receive(packet(255));
    audio.receive(packet(4));
    expect(error).toHaveBeenCalledWith('audio decode error', new Error('corrupted packet'));
    expect(contexts[0].started.map((s) => s.channels[0][0])).toEqual([1, 4]);
  });

  test('a decoder that fails to load: silent, and the next packet tries again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { web, contexts, decoders, loads } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    loads[0].finish(false);
    await settle();
    expect(warn).toHaveBeenCalledWith('audio setup failed', new Error('no WebAssembly here'));
    expect([decoders.length, contexts.every((c) => c.closed)]).toEqual([0, true]);
    audio.receive(packet(2));
    loads[1].finish(true);
    await settle();
    expect(contexts.filter((c) => !c.closed).map((c) => c.started.map((s) => s.channels[0][0]))).toEqual([[2]]);
  });

  test.each([
    ['a context that cannot be created', { contextFails: true }, 'no audio device'],
    ['a context that cannot be wired', { wiringFails: true }, 'cannot connect']
  ])('%s: every packet tries again, and no decoder or context is left behind', async (_, failure, reason) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { web, contexts, decoders, loads } = fakeWeb(failure);
    const audio = new SessionAudio(false, web);
    for (let n = 0; n < 100; n++) {
      audio.receive(packet(n));
      for (const load of loads.splice(0)) load.finish(true);
      await settle();
      expect(decoders.filter((d) => !d.freed).length, `packet ${n}`).toBeLessThanOrEqual(1);
    }
    expect(warn.mock.calls.filter(([m, e]) => m === 'audio setup failed' && (e as Error).message === reason)).toHaveLength(100);
    // Nothing is loaded while there is no context to play on.
    expect(decoders).toHaveLength(0);
    expect(contexts.filter((c) => !c.closed)).toHaveLength(0);
  });

  test('a web view that cannot run the decoder warns at every packet and stays silent', async () => {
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

  test('teardown frees the decoder and closes the context; the next packet starts afresh', async () => {
    const { web, contexts, decoders, loads } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    loads[0].finish(true);
    await settle();
    audio.teardown();
    expect([decoders[0].freed, contexts[0].closed]).toEqual([true, true]);
    audio.receive(packet(2));
    loads[1].finish(true);
    await settle();
    expect(contexts).toHaveLength(2);
    expect(decoders[0].packets).toHaveLength(1);
    expect(contexts[1].started[0].when).toBeCloseTo(10.26);
  });

  test('a teardown while the decoder loads frees it on arrival and leaves no context open; the next packet sets up again', async () => {
    const { web, contexts, decoders, loads } = fakeWeb();
    const audio = new SessionAudio(false, web);
    audio.receive(packet(1));
    audio.teardown();
    loads[0].finish(true);
    await settle();
    expect(decoders[0].freed).toBe(true);
    expect(contexts.filter((c) => !c.closed)).toHaveLength(0);
    audio.receive(packet(2));
    loads[1].finish(true);
    await settle();
    expect(contexts.filter((c) => !c.closed)).toHaveLength(1);
    expect(decoders[1].packets).toEqual([[2, 2, 3]]);
  });
});

describe('the shipped Opus decoder', () => {
  test('decodes a 20 ms stereo packet into 960 planar float frames a channel, and refuses a malformed one', async () => {
    const decoder = await webViewAudio().decoder!.load();
    try {
      // A complete 20 ms stereo CELT frame.
      const block = decoder.decode(new Uint8Array([0xfc, 0xff, 0xfe]));
      expect([block.channelData.length, block.samplesDecoded, block.sampleRate]).toEqual([2, 960, 48000]);
      expect(block.channelData.every((c) => c.length >= 960 && c.subarray(0, 960).every((v) => Math.abs(v) <= 1))).toBe(true);
      // Code 3 (a count of frames follows) with nothing after it.
      expect(() => decoder.decode(new Uint8Array([0xff]))).toThrow();
    } finally {
      decoder.free();
    }
  });
});
