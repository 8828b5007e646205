// One session's sound: Opus packets decoded to planar 32-bit float blocks and
// played back to back on a Web Audio context, through a gain node that muting
// sets to 0. The decoder is libopus built for WebAssembly rather than the web
// view's WebCodecs one: in the web view we ship, copying samples out of a
// decoded WebCodecs block keeps a copy alive for good (about 40 MB a minute per
// session) and copying them in their own layout ends the web process.
import type { AudioPacket } from '$lib/ipc/session-events';
import { AudioScheduler } from './audio-scheduler';
import { base64ToBytes } from './base64';

const CHANNELS = 2;
const SAMPLE_RATE = 48000;

/** One packet decoded: `samplesDecoded` frames per channel. */
export interface AudioBlock {
  readonly channelData: readonly Float32Array<ArrayBuffer>[];
  readonly samplesDecoded: number;
  readonly sampleRate: number;
}

export interface OpusBlockDecoder {
  /** Throws on a packet it cannot decode. */
  decode(packet: Uint8Array): AudioBlock;
  free(): void;
}

export interface GainLike {
  gain: { value: number; setValueAtTime(value: number, time: number): unknown };
  connect(to: unknown): unknown;
}
export interface AudioContextLike {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  close(): Promise<void>;
  createGain(): GainLike;
  createBuffer(channels: number, frames: number, rate: number): Pick<AudioBuffer, 'copyToChannel'>;
  createBufferSource(): { buffer: unknown; connect(to: unknown): unknown; start(when: number): void };
}

/** What playback needs of the web view. */
export interface AudioFacilities {
  /** Loads an Opus decoder (stereo, 48 kHz); null when the web view cannot run one. */
  decoder: { load(): Promise<OpusBlockDecoder> } | null;
  createContext(sampleRate: number): AudioContextLike;
}

async function loadOpusDecoder(): Promise<OpusBlockDecoder> {
  const { OpusDecoder } = await import('opus-decoder');
  const decoder = new OpusDecoder({ channels: CHANNELS, sampleRate: SAMPLE_RATE });
  try {
    await decoder.ready;
  } catch (err) {
    decoder.free();
    throw err;
  }
  return {
    decode: (packet) => {
      const decoded = decoder.decodeFrame(packet);
      if (decoded.errors.length > 0) throw new Error(decoded.errors[0].message);
      // The decoder's memory is never shared.
      return decoded as AudioBlock;
    },
    free: () => decoder.free()
  };
}

export const webViewAudio = (): AudioFacilities => ({
  decoder: typeof WebAssembly === 'undefined' ? null : { load: loadOpusDecoder },
  createContext: (sampleRate) => new AudioContext({ sampleRate }) as AudioContextLike
});

export class SessionAudio {
  #decoder: OpusBlockDecoder | null = null;
  #context: AudioContextLike | null = null;
  #gain: GainLike | null = null;
  #ready = false;
  #settingUp = false;
  // Bumped by every teardown: a set-up that was under way then must not leave a context behind.
  #generation = 0;
  #muted: boolean;
  readonly #scheduler = new AudioScheduler();
  readonly #web: AudioFacilities;

  constructor(muted: boolean, web: AudioFacilities = webViewAudio()) {
    this.#muted = muted;
    this.#web = web;
  }

  /** The audio sink: sets up on the first packet; packets that arrive during the set-up are dropped. */
  receive(packet: AudioPacket): void {
    if (this.#ready) {
      this.#decode(packet);
      return;
    }
    if (this.#settingUp) return;
    this.#settingUp = true;
    const generation = this.#generation;
    void this.#setUp(generation).then((ok) => {
      if (generation !== this.#generation) return;
      this.#settingUp = false;
      if (!ok) return;
      this.#ready = true;
      this.#decode(packet);
    });
  }

  setMuted(muted: boolean): void {
    this.#muted = muted;
    if (this.#gain && this.#context) this.#gain.gain.setValueAtTime(muted ? 0 : 1, this.#context.currentTime);
  }

  teardown(): void {
    this.#generation += 1;
    this.#decoder?.free();
    this.#decoder = null;
    void this.#context?.close().catch(() => {});
    this.#context = null;
    this.#gain = null;
    this.#ready = false;
    this.#settingUp = false;
    this.#scheduler.reset();
  }

  /**
   * The context first, then the decoder: a web view that cannot give a context
   * fails before a decoder is loaded for nothing. Whatever a failed or
   * overtaken set-up made is released before it returns.
   */
  async #setUp(generation: number): Promise<boolean> {
    const decoders = this.#web.decoder;
    if (decoders === null) {
      console.warn('AudioDecoder API missing — WebView too old for audio');
      return false;
    }
    let context: AudioContextLike | null = null;
    let decoder: OpusBlockDecoder | null = null;
    try {
      context = this.#web.createContext(SAMPLE_RATE);
      void context.resume().catch(() => {});
      const gain = context.createGain();
      gain.connect(context.destination);
      decoder = await decoders.load();
      if (generation === this.#generation) {
        // Read now: the tab may have been muted while the decoder loaded.
        gain.gain.value = this.#muted ? 0 : 1;
        this.#context = context;
        this.#gain = gain;
        this.#decoder = decoder;
        this.#scheduler.reset();
        return true;
      }
    } catch (err) {
      console.warn('audio setup failed', err);
    }
    decoder?.free();
    void context?.close().catch(() => {});
    return false;
  }

  #decode(packet: AudioPacket): void {
    if (this.#decoder === null) return;
    let block: AudioBlock;
    try {
      block = this.#decoder.decode(base64ToBytes(packet.data_b64));
    } catch (err) {
      console.error('audio decode error', err);
      return;
    }
    if (block.samplesDecoded > 0) this.#play(block);
  }

  #play(block: AudioBlock): void {
    const context = this.#context;
    const gain = this.#gain;
    if (context === null || gain === null) return;
    if (context.state === 'suspended') void context.resume().catch(() => {});
    const frames = block.samplesDecoded;
    const rate = block.sampleRate;
    const start = this.#scheduler.place(context.currentTime, frames / rate);
    if (start === null) return;
    const buffer = context.createBuffer(block.channelData.length, frames, rate);
    block.channelData.forEach((samples, channel) => buffer.copyToChannel(samples.subarray(0, frames), channel));
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(gain);
    source.start(start);
  }
}
