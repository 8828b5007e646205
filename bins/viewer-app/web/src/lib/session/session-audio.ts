// One session's sound: Opus packets decoded by the web view's WebCodecs audio
// decoder and played back to back on a Web Audio context, through a gain node
// that muting sets to 0.
import type { AudioPacket } from '$lib/ipc/session-events';
import { AudioScheduler } from './audio-scheduler';
import { base64ToBytes } from './base64';

const AUDIO_CONFIG: AudioDecoderConfig = { codec: 'opus', sampleRate: 48000, numberOfChannels: 2 };

export class SessionAudio {
  #decoder: AudioDecoder | null = null;
  #context: AudioContext | null = null;
  #gain: GainNode | null = null;
  #ready = false;
  #settingUp = false;
  #muted: boolean;
  readonly #scheduler = new AudioScheduler();

  constructor(muted: boolean) {
    this.#muted = muted;
  }

  /** The audio sink: sets up on the first packet; packets that arrive during the set-up are dropped. */
  receive(packet: AudioPacket): void {
    if (this.#ready) {
      this.#decode(packet);
      return;
    }
    if (this.#settingUp) return;
    this.#settingUp = true;
    void this.#setUp().then((ok) => {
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
    this.#scheduler.reset();
  }

  async #setUp(): Promise<boolean> {
    if (typeof AudioDecoder === 'undefined') {
      console.warn('AudioDecoder API missing — WebView too old for audio');
      return false;
    }
    try {
      const support = await AudioDecoder.isConfigSupported(AUDIO_CONFIG);
      if (!support.supported) {
        console.warn('Opus AudioDecoder not supported by this WebView');
        return false;
      }
      const context = new AudioContext({ sampleRate: 48000 });
      void context.resume().catch(() => {});
      const gain = context.createGain();
      gain.gain.value = this.#muted ? 0 : 1;
      gain.connect(context.destination);
      const decoder = new AudioDecoder({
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
      return false;
    }
  }

  #decode(packet: AudioPacket): void {
    if (this.#decoder === null) return;
    try {
      const data = base64ToBytes(packet.data_b64);
      this.#decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp: packet.pts_us, data }));
    } catch (err) {
      console.error('audio decode throw', err);
    }
  }

  #play(data: AudioData): void {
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
