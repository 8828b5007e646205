// The connection panel's bandwidth: bytes of video received between two ticks
// of one second, measured on the active session only.
export interface BandwidthSample {
  id: string | null;
  connected: boolean;
  bytes: number;
}

export class BandwidthMeter {
  #last = 0;
  #id: string | null = null;
  mbps = 0;

  tick(sample: BandwidthSample): number {
    if (!sample.connected) {
      this.mbps = 0;
      this.#last = sample.bytes;
      this.#id = sample.id;
    } else if (sample.id !== this.#id) {
      // A new session starts from its current count.
      this.#id = sample.id;
      this.#last = sample.bytes;
      this.mbps = 0;
    } else {
      const delta = Math.max(0, sample.bytes - this.#last);
      this.#last = sample.bytes;
      this.mbps = (delta * 8) / 1_000_000;
    }
    return this.mbps;
  }
}
