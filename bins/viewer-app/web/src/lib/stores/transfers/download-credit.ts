// Credit of one download. Pressure paces the grants but never loses credit:
// a written chunk earns its scaled share at once and the rest is owed; the
// debt is paid when the pressure is gone, or when no chunk has come for a
// while although bytes are still to come (the host ran dry). Every written
// byte is thus granted back in the end, and a download never stalls for good.
import { CREDIT_IDLE_MS, downloadCredit, HOST_OPENING_WINDOW_MAX, MIN_GRANT } from './pacing';

export interface CreditOutlet {
  /** Sends a grant to the host. */
  send(bytes: number): Promise<void>;
  /** True while the download runs and still expects bytes. */
  wanting(): boolean;
}

export class DownloadCredit {
  #owed = 0;
  #granted = 0;
  #received = 0;
  #idle: ReturnType<typeof setTimeout> | null = null;
  readonly #outlet: CreditOutlet;

  constructor(outlet: CreditOutlet) {
    this.#outlet = outlet;
  }

  /** Counts a received chunk; false when it goes beyond what the host was ever offered. */
  receive(bytes: number): boolean {
    this.#received += bytes;
    return this.#received <= this.#granted + HOST_OPENING_WINDOW_MAX;
  }

  /** A chunk of `bytes` was written at this pressure level. */
  async earned(bytes: number, level: number): Promise<void> {
    this.#owed += bytes;
    this.#armIdle();
    const share = Math.min(this.#owed, downloadCredit(bytes, level));
    // Under pressure, slivers are held back: they would only buy the host slivers of chunks.
    if (level === 0 || share >= MIN_GRANT) await this.#pay(share);
  }

  /** Credit beyond what was earned (a resume's window). */
  async grant(bytes: number): Promise<void> {
    this.#granted += bytes;
    this.#armIdle();
    await this.#outlet.send(bytes);
  }

  /** Pressure went back to 0: what was held back goes out now. */
  async relieved(): Promise<void> {
    if (this.#outlet.wanting()) await this.#pay(this.#owed);
  }

  /** The host opened the download anew: nothing is owed and nothing is outstanding. */
  reset(): void {
    this.#owed = 0;
    this.#granted = 0;
    this.#received = 0;
  }

  stop(): void {
    if (this.#idle !== null) clearTimeout(this.#idle);
    this.#idle = null;
  }

  #armIdle(): void {
    this.stop();
    this.#idle = setTimeout(() => {
      this.#idle = null;
      if (!this.#outlet.wanting()) return;
      if (this.#owed > 0) void this.#pay(this.#owed);
      this.#armIdle();
    }, CREDIT_IDLE_MS);
  }

  async #pay(bytes: number): Promise<void> {
    if (bytes <= 0) return;
    this.#owed -= bytes;
    this.#granted += bytes;
    await this.#outlet.send(bytes);
  }
}
