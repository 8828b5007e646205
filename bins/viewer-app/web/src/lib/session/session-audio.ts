// One session's sound: Opus packets decoded by the web view's WebCodecs audio
// decoder and played back to back on a Web Audio context, through a gain node
// that muting sets to 0.
import type { AudioPacket } from '$lib/ipc/session-events';
import { AudioScheduler } from './audio-scheduler';
import { base64ToBytes } from './base64';

const AUDIO_CONFIG: AudioDecoderConfig = { codec: 'opus', sampleRate: 48000, numberOfChannels: 2 };
const SAMPLE_RATE = 48000;

export type AudioDecoderLike = Pick<AudioDecoder, 'configure' | 'decode' | 'close'>;
export type AudioBlock = Pick<AudioData, 'numberOfFrames' | 'numberOfChannels' | 'sampleRate' | 'copyTo' | 'close'>;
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
  /** The WebCodecs audio decoder, or null when the web view has none. */
  decoder: {
    isConfigSupported(config: AudioDecoderConfig): Promise<{ supported?: boolean }>;
    create(init: { output: (block: AudioBlock) => void; error: (err: unknown) => void }): AudioDecoderLike;
  } | null;
  createContext(sampleRate: number): AudioContextLike;
  chunk(init: { type: 'key'; timestamp: number; data: Uint8Array }): EncodedAudioChunk;
}

export const webViewAudio = (): AudioFacilities => ({
  decoder:
    typeof AudioDecoder === 'undefined'
      ? null
      : {
          isConfigSupported: (config) => AudioDecoder.isConfigSupported(config),
          create: (init) => new AudioDecoder(init)
        },
  createContext: (sampleRate) => new AudioContext({ sampleRate }) as AudioContextLike,
  chunk: (init) => new EncodedAudioChunk(init)
});

export class SessionAudio {
  #decoder: AudioDecoderLike | null = null;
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
    try {
      this.#decoder?.close();
    } catch {
      // Already closed.
    }
    this.#decoder = null;
    void this.#context?.close().catch(() => {});
    this.#context = null;
    this.#gain = null;
    this.#ready = false;
    this.#settingUp = false;
    this.#scheduler.reset();
  }

  async #setUp(generation: number): Promise<boolean> {
    const decoders = this.#web.decoder;
    if (decoders === null) {
      console.warn('AudioDecoder API missing — WebView too old for audio');
      return false;
    }
    let context: AudioContextLike | null = null;
    try {
      const support = await decoders.isConfigSupported(AUDIO_CONFIG);
      if (generation !== this.#generation) return false;
      if (!support.supported) {
        console.warn('Opus AudioDecoder not supported by this WebView');
        return false;
      }
      context = this.#web.createContext(SAMPLE_RATE);
      void context.resume().catch(() => {});
      const gain = context.createGain();
      gain.gain.value = this.#muted ? 0 : 1;
      gain.connect(context.destination);
      const decoder = decoders.create({
        output: (data) => this.#play(data),
        error: (err) => console.error('audio decode error', err)
      });
      decoder.configure(AUDIO_CONFIG);
      this.#context = context;
      this.#gain = gain;
      this.#decoder = decoder;
      this.#scheduler.reset();
      return true;
    } catch (err) {
      console.warn('audio setup failed', err);
      void context?.close().catch(() => {});
      return false;
    }
  }

  #decode(packet: AudioPacket): void {
    if (this.#decoder === null) return;
    try {
      const data = base64ToBytes(packet.data_b64);
      this.#decoder.decode(this.#web.chunk({ type: 'key', timestamp: packet.pts_us, data }));
    } catch (err) {
      console.error('audio decode throw', err);
    }
  }

  #play(data: AudioBlock): void {
    const context = this.#context;
    const gain = this.#gain;
    if (context === null || gain === null) {
      data.close();
      return;
    }
    if (context.state === 'suspended') void context.resume().catch(() => {});
    const frames = data.numberOfFrames;
    const rate = data.sampleRate;
    const start = this.#scheduler.place(context.currentTime, frames / rate);
    if (start === null) {
      data.close();
      return;
    }
    const buffer = context.createBuffer(data.numberOfChannels, frames, rate);
    for (let channel = 0; channel < data.numberOfChannels; channel++) {
      const samples = new Float32Array(frames);
      data.copyTo(samples, { planeIndex: channel, format: 'f32-planar' });
      buffer.copyToChannel(samples, channel);
    }
    data.close();
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(gain);
    source.start(start);
  }
}
