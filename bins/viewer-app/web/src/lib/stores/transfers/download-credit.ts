// Credit of one download. The host holds a window of credit: the opening
// window it chose for itself, kept full by granting back every written byte.
// At pressure L the page lets that window narrow to max(0.1, 1 − L/255) of its
// size, so the host goes on at that share of its pace instead of stalling;
// bytes it cannot take yet are owed and granted as soon as the window has room
// again. Grants are batched, and never put more outstanding than the window.
import { CREDIT_IDLE_MS, downloadCredit, HOST_OPENING_WINDOW_MAX } from './pacing';

export interface CreditOutlet {
  /** Sends a grant to the host; a failure is the outlet's to report. */
  send(bytes: number): Promise<void>;
  /** True while the download runs and still expects bytes. */
  wanting(): boolean;
}

/** Grants smaller than this share of the allowed window wait for more, unless nothing else is queued. */
const BATCH_DIVISOR = 4;

export class DownloadCredit {
  #received = 0;
  #granted = 0;
  /** The least opening window the host can have had: the furthest it ever ran ahead of the grants. */
  #opening = 0;
  /** The credit the host may hold at no pressure. */
  #window = 0;
  /** Written bytes not granted back yet. */
  #owed = 0;
  #idle: ReturnType<typeof setTimeout> | null = null;
  readonly #outlet: CreditOutlet;

  constructor(outlet: CreditOutlet) {
    this.#outlet = outlet;
  }

  /** What the host may still send, as far as the page can tell. */
  get outstanding(): number {
    return this.#opening + this.#granted - this.#received;
  }

  /** Counts an arrived chunk; false when the host ran further ahead than any honest opening window. */
  receive(bytes: number): boolean {
    this.#received += bytes;
    const ahead = this.#received - this.#granted;
    if (ahead > this.#opening) {
      if (ahead > HOST_OPENING_WINDOW_MAX) return false;
      this.#opening = ahead;
      this.#window = Math.max(this.#window, ahead);
    }
    this.#armIdle();
    return true;
  }

  /** `bytes` were written at this pressure level; `settled`: no other chunk waits to be written. */
  earned(bytes: number, level: number, settled: boolean): void {
    this.#owed += bytes;
    this.#settle(level, settled);
  }

  /** Credit beyond what was earned: a resume's fresh window. */
  async grant(bytes: number): Promise<void> {
    this.#granted += bytes;
    this.#window = Math.max(this.#window, this.outstanding);
    this.#armIdle();
    await this.#outlet.send(bytes);
  }

  /** The pressure fell: the window may widen at once, without waiting for the next chunk. */
  relieved(level: number): void {
    this.#settle(level, true);
  }

  /** The host opened the download anew: nothing is owed and nothing is outstanding. */
  reset(): void {
    this.#received = 0;
    this.#granted = 0;
    this.#opening = 0;
    this.#window = 0;
    this.#owed = 0;
  }

  stop(): void {
    if (this.#idle !== null) clearTimeout(this.#idle);
    this.#idle = null;
  }

  #settle(level: number, flush: boolean): void {
    if (!this.#outlet.wanting()) return;
    const allowed = downloadCredit(this.#window, level);
    const pay = Math.min(this.#owed, allowed - this.outstanding);
    if (pay <= 0) return;
    if (!flush && pay < Math.floor(allowed / BATCH_DIVISOR)) return;
    this.#pay(pay);
  }

  /** A safety net: a host that has gone quiet while bytes are owed gets all of them. */
  #armIdle(): void {
    this.stop();
    this.#idle = setTimeout(() => {
      this.#idle = null;
      if (!this.#outlet.wanting()) return;
      if (this.#owed > 0) this.#pay(this.#owed);
      this.#armIdle();
    }, CREDIT_IDLE_MS);
  }

  #pay(bytes: number): void {
    this.#owed -= bytes;
    this.#granted += bytes;
    void this.#outlet.send(bytes);
  }
}
