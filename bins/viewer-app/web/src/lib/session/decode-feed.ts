// Hands encoded frames to a decoder without letting them pile up in front of it.
// A page that cannot keep up would otherwise show a picture seconds old: past a
// couple of frames the delta frames are dropped until the next key frame, which
// is asked for at most once per interval so a slow page cannot flood the host.

export interface FeedFrame {
  keyframe: boolean;
}

export interface DecodeFeedDeps<F extends FeedFrame> {
  /** Hands one frame to the decoder. */
  decode: (frame: F) => void;
  /** Frames the decoder holds that it has not started on (`decodeQueueSize`). */
  queued: () => number;
  requestKeyframe: () => void;
  now: () => number;
}

/** Frames the decoder may hold. */
export const DECODE_QUEUE_MAX = 2;
/** Frames kept here while the decoder's queue is full, before dropping starts. */
export const FEED_BACKLOG_MAX = 2;
export const KEYFRAME_REQUEST_GAP_MS = 1000;

export class DecodeFeed<F extends FeedFrame> {
  readonly #deps: DecodeFeedDeps<F>;
  #backlog: F[] = [];
  #awaitingKeyframe = false;
  #lastRequestAt = -Infinity;

  constructor(deps: DecodeFeedDeps<F>) {
    this.#deps = deps;
  }

  get awaitingKeyframe(): boolean {
    return this.#awaitingKeyframe;
  }

  /**
   * Frames that came before the decoder was ready, in order, starting at a key frame.
   * They are fed as the decoder makes room; `afterOverflow` says some were lost already.
   */
  start(frames: F[], afterOverflow: boolean): void {
    this.#backlog = [...frames];
    this.#awaitingKeyframe = afterOverflow;
    if (afterOverflow) this.requestKeyframe();
    this.pump();
  }

  push(frame: F): void {
    if (frame.keyframe) {
      // Nothing older is needed to decode from here on.
      this.#backlog = [frame];
      this.#awaitingKeyframe = false;
    } else if (this.#awaitingKeyframe) {
      // Asked again while waiting, in case the key frame or the request was lost.
      this.requestKeyframe();
    } else if (this.#backlog.length > 0 || this.#deps.queued() >= DECODE_QUEUE_MAX) {
      if (this.#backlog.length >= FEED_BACKLOG_MAX) {
        this.#awaitingKeyframe = true;
        this.requestKeyframe();
      } else {
        this.#backlog.push(frame);
      }
    } else {
      this.#deps.decode(frame);
      return;
    }
    this.pump();
  }

  /** Feeds waiting frames while the decoder has room; call when it has taken or output one. */
  pump(): void {
    while (this.#backlog.length > 0 && this.#deps.queued() < DECODE_QUEUE_MAX) {
      this.#deps.decode(this.#backlog.shift()!);
    }
  }

  /** Asks the host for a key frame unless one was asked for within the interval. */
  requestKeyframe(): void {
    const now = this.#deps.now();
    if (now - this.#lastRequestAt < KEYFRAME_REQUEST_GAP_MS) return;
    this.#lastRequestAt = now;
    this.#deps.requestKeyframe();
  }
}
