// Host-to-host relays: the file is downloaded from one session's host and each
// chunk is uploaded to the other's in order. At most one upload window goes
// unacknowledged toward the destination, and the source is granted credit only
// for what the destination has acknowledged, so the relay runs at the
// destination's pace and a destination that stops reading leaves no more held
// than the source's own opening window. A chunk's bytes stay in the core: the
// upload names the bytes it holds (or hands on the base64 text they came as),
// and a chunk the relay will not send is let go.
import { errorText } from '$lib/ipc/ipc-error';
import { stillIn, type TransferContext } from './context';
import type { AckEvent } from './upload-pump';
import { chunkBytes, type ChunkBytes, type ChunkEvent } from './chunk-bytes';
import { HOST_OPENING_WINDOW_MAX, RESUME_CREDIT } from './pacing';
import { ProgressThrottle } from './progress';

interface RelayChunk {
  offset: number;
  bytes: ChunkBytes;
  eof: boolean;
}

interface RelayState {
  srcTransferId: number;
  destTransferId: number;
  srcSessionId: string;
  destSessionId: string;
  totalSize: number;
  /** The end of the last chunk handed to the destination: no acknowledgement may go beyond it. */
  destSent: number;
  destAcked: number;
  srcReceived: number;
  /** Credit given to the source beyond its opening window: what the destination acknowledged. */
  srcGranted: number;
  /** The source has sent its end of file: it needs no more credit. */
  srcDone: boolean;
  destReady: boolean;
  /** Chunks from the source not sent on yet: the destination is not ready, or its window is full. */
  pending: RelayChunk[];
  /** A send loop is running. */
  pumping: boolean;
  eofSeen: boolean;
  finalized: boolean;
  /** The latest send loop. */
  queue: Promise<void>;
}

export class Relays {
  readonly #states = new Map<number, RelayState>();
  readonly #ctx: TransferContext;
  readonly #progress: ProgressThrottle;

  constructor(ctx: TransferContext) {
    this.#ctx = ctx;
    this.#progress = new ProgressThrottle((id, changes) => ctx.update(id, changes));
  }

  /**
   * The session whose events of this kind belong to relay side `id`: chunks to
   * the source side from the source's session, acknowledgements to the
   * destination side from the destination's; null for a side that takes no
   * such event, undefined when `id` is no running relay's.
   */
  sessionFor(id: number, kind: 'chunk' | 'ack'): string | null | undefined {
    const relay = this.#states.get(id);
    if (relay === undefined) return undefined;
    if (kind === 'chunk') return id === relay.srcTransferId ? relay.srcSessionId : null;
    return id === relay.destTransferId ? relay.destSessionId : null;
  }

  /** The destination side's id of relay `id`, when it still runs. */
  destIdOf(id: number): number | null {
    return this.#states.get(id)?.destTransferId ?? null;
  }

  /** Starts relay a → b; the record a exists and is "starting". */
  async start(a: number, b: number, srcSessionId: string, srcPath: string, destSessionId: string, destPath: string): Promise<void> {
    const ctx = this.#ctx;
    const relay: RelayState = {
      srcTransferId: a,
      destTransferId: b,
      srcSessionId,
      destSessionId,
      totalSize: 0,
      destSent: 0,
      destAcked: 0,
      srcReceived: 0,
      srcGranted: 0,
      srcDone: false,
      destReady: false,
      pending: [],
      pumping: false,
      eofSeen: false,
      finalized: false,
      queue: Promise.resolve()
    };
    this.#states.set(a, relay);
    this.#states.set(b, relay);
    try {
      const started = await ctx.fileOps.startDownload(srcSessionId, a, srcPath);
      relay.totalSize = started.total_size;
      ctx.hostRegistered.add(a);
      ctx.update(a, { totalBytes: started.total_size });
      await ctx.fileOps.startUpload(destSessionId, b, destPath, started.total_size, started.mtime_unix_seconds);
      if (!stillIn(ctx, a, 'starting') || this.#states.get(a) !== relay) {
        // Cancelled meanwhile: the cancel may have gone out before the destination knew the upload.
        await ctx.cancelOnHost(destSessionId, b);
        return;
      }
      ctx.update(a, { state: 'running' });
      // Chunks that came before the destination was ready go first, in order.
      relay.destReady = true;
      await this.#pump(relay);
    } catch (err) {
      if (this.#states.get(a) === relay) {
        this.#drop(relay);
        await ctx.cancelOnHost(srcSessionId, a);
        await ctx.cancelOnHost(destSessionId, b);
      }
      throw err;
    }
  }

  onAck(p: AckEvent): boolean {
    const relay = this.#states.get(p.transfer_id);
    if (relay === undefined) return false;
    if (p.transfer_id !== relay.destTransferId) return true;
    if (p.written_through > relay.destSent) {
      console.debug(`[transferStore] refused acknowledgement of relay ${relay.srcTransferId} through ${p.written_through}: only ${relay.destSent} bytes sent`);
      return true;
    }
    const gained = p.written_through - relay.destAcked;
    if (gained <= 0) return true;
    relay.destAcked = p.written_through;
    if (!relay.srcDone) {
      // Not awaited: the source hears of it while the next chunks go on.
      relay.srcGranted += gained;
      void this.#ctx.grant(relay.srcSessionId, relay.srcTransferId, gained, 'cross-host: src credit grant failed');
    }
    void this.#finish(relay);
    void this.#pump(relay);
    return true;
  }

  /** A chunk event; false when it is not one of ours or will not be sent, and its bytes are to be let go. */
  onChunk(p: ChunkEvent): boolean {
    const relay = this.#states.get(p.transfer_id);
    if (relay === undefined || p.transfer_id !== relay.srcTransferId) return false;
    const bytes = chunkBytes(p);
    if (typeof bytes === 'string') return this.#refuse(relay, bytes);
    const refused = this.#refusal(relay, p, bytes.length);
    if (refused !== null) return this.#refuse(relay, refused);
    relay.srcReceived += bytes.length;
    if (p.eof) relay.srcDone = true;
    this.#progress.report(relay.srcTransferId, { transferredBytes: relay.srcReceived });
    relay.pending.push({ offset: p.offset, bytes, eof: p.eof });
    void this.#pump(relay);
    return true;
  }

  /** A chunk that fails the relay: it is not sent on. */
  #refuse(relay: RelayState, why: string): false {
    void this.#fail(relay, why);
    return false;
  }

  /** Why the source's chunk of `n` bytes may not be sent on, or null. */
  #refusal(relay: RelayState, p: ChunkEvent, n: number): string | null {
    if (p.offset !== relay.srcReceived) return `chunk at offset ${p.offset}, expected ${relay.srcReceived}`;
    // Its opening window and what the destination acknowledged is all the source may send: more is not held for it.
    if (relay.srcReceived + n - relay.srcGranted > HOST_OPENING_WINDOW_MAX) return `chunk at offset ${p.offset} goes beyond the credit granted`;
    return null;
  }

  /** Forgets relay `id` (cancelled); the caller tells both hosts. */
  forget(id: number): void {
    const relay = this.#states.get(id);
    if (relay !== undefined) this.#drop(relay);
  }

  /** Sends pending chunks in order while the destination's window has room; one loop at a time. */
  #pump(relay: RelayState): Promise<void> {
    if (relay.pumping || !relay.destReady) return relay.queue;
    relay.pumping = true;
    relay.queue = (async () => {
      try {
        while (this.#states.get(relay.srcTransferId) === relay && relay.pending.length > 0 && this.#roomFor(relay, relay.pending[0])) {
          await this.#forward(relay, relay.pending.shift()!);
        }
      } finally {
        relay.pumping = false;
      }
    })();
    return relay.queue;
  }

  /** At most one upload window unacknowledged toward the destination; a chunk larger than that goes on its own. */
  #roomFor(relay: RelayState, chunk: RelayChunk): boolean {
    const unacked = relay.destSent - relay.destAcked;
    return unacked === 0 || unacked + chunk.bytes.length <= RESUME_CREDIT;
  }

  async #forward(relay: RelayState, chunk: RelayChunk): Promise<void> {
    const { bytes } = chunk;
    const bridge = await this.#ctx.bridge();
    if (bridge === null || this.#states.get(relay.srcTransferId) !== relay) {
      this.#ctx.release.bytes(bytes);
      return;
    }
    relay.destSent = Math.max(relay.destSent, chunk.offset + bytes.length);
    const target = { sessionId: relay.destSessionId, transferId: relay.destTransferId, offset: chunk.offset };
    try {
      await bridge.invoke('multi_file_upload_chunk', 'ref' in bytes ? { ...target, bytes_ref: bytes.ref } : { ...target, bytes_b64: bytes.b64 });
    } catch (err) {
      // The core may have refused the chunk before it took the bytes.
      this.#ctx.release.bytes(bytes);
      // Neither host may wait for the rest of a file that will not come.
      await this.#fail(relay, `cross-host forward failed: ${errorText(err)}`);
      return;
    }
    if (chunk.eof) {
      relay.eofSeen = true;
      await this.#finish(relay);
    }
  }

  async #finish(relay: RelayState): Promise<void> {
    // A relay given up is never finalised, whatever answer comes late.
    if (relay.finalized || !relay.eofSeen || relay.destAcked < relay.totalSize || this.#states.get(relay.srcTransferId) !== relay) return;
    relay.finalized = true;
    const id = relay.srcTransferId;
    this.#progress.flush(id);
    try {
      await this.#ctx.fileOps.finalizeUpload(relay.destSessionId, relay.destTransferId);
      // The destination has the file, whatever a cancel meanwhile asked for: the record says so.
      this.#ctx.update(id, { state: 'completed', transferredBytes: relay.totalSize });
    } catch (err) {
      this.#ctx.update(id, { state: 'failed', error: `finalize failed: ${errorText(err)}` });
    }
    this.#drop(relay);
  }

  async #fail(relay: RelayState, error: string): Promise<void> {
    if (this.#states.get(relay.srcTransferId) !== relay) return;
    this.#ctx.update(relay.srcTransferId, { state: 'failed', error });
    this.#drop(relay);
    await this.#ctx.cancelOnHost(relay.srcSessionId, relay.srcTransferId);
    await this.#ctx.cancelOnHost(relay.destSessionId, relay.destTransferId);
  }

  #drop(relay: RelayState): void {
    this.#progress.flush(relay.srcTransferId);
    this.#states.delete(relay.srcTransferId);
    this.#states.delete(relay.destTransferId);
    for (const chunk of relay.pending.splice(0)) this.#ctx.release.bytes(chunk.bytes);
  }
}
