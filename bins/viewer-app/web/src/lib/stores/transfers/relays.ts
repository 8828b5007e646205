// Host-to-host relays: the file is downloaded from one session's host and each
// chunk is uploaded to the other's as it comes; the source gets back exactly
// what the destination took, so the relay runs at the destination's pace.
// A chunk's bytes stay in the core: the upload names the bytes it holds (or
// hands on the base64 text they came as).
import { errorText } from '$lib/ipc/ipc-error';
import { stillIn, type TransferContext } from './context';
import type { AckEvent } from './upload-pump';
import { chunkBytes, type ChunkBytes, type ChunkEvent } from './chunk-bytes';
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
  destReady: boolean;
  pendingChunks: RelayChunk[];
  eofSeen: boolean;
  finalized: boolean;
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
      destReady: false,
      pendingChunks: [],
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
      const early = relay.pendingChunks.splice(0);
      relay.queue = relay.queue.then(async () => {
        for (const chunk of early) await this.#forward(relay, chunk);
      });
      await relay.queue;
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
    relay.destAcked = Math.max(relay.destAcked, p.written_through);
    void this.#finish(relay);
    return true;
  }

  onChunk(p: ChunkEvent): boolean {
    const relay = this.#states.get(p.transfer_id);
    if (relay === undefined) return false;
    if (p.transfer_id !== relay.srcTransferId) return true;
    const bytes = chunkBytes(p);
    if (typeof bytes === 'string') {
      void this.#fail(relay, bytes);
      return true;
    }
    if (p.offset !== relay.srcReceived) {
      void this.#fail(relay, `chunk at offset ${p.offset}, expected ${relay.srcReceived}`);
      return true;
    }
    relay.srcReceived += bytes.length;
    this.#progress.report(relay.srcTransferId, { transferredBytes: relay.srcReceived });
    const chunk = { offset: p.offset, bytes, eof: p.eof };
    if (!relay.destReady) relay.pendingChunks.push(chunk);
    else relay.queue = relay.queue.then(() => this.#forward(relay, chunk));
    return true;
  }

  /** Forgets relay `id` (cancelled); the caller tells both hosts. */
  forget(id: number): void {
    const relay = this.#states.get(id);
    if (relay !== undefined) this.#drop(relay);
  }

  async #forward(relay: RelayState, chunk: RelayChunk): Promise<void> {
    if (this.#states.get(relay.srcTransferId) !== relay) return;
    const bridge = await this.#ctx.bridge();
    if (bridge === null) return;
    const { bytes } = chunk;
    relay.destSent = Math.max(relay.destSent, chunk.offset + bytes.length);
    const target = { sessionId: relay.destSessionId, transferId: relay.destTransferId, offset: chunk.offset };
    try {
      await bridge.invoke('multi_file_upload_chunk', 'ref' in bytes ? { ...target, bytes_ref: bytes.ref } : { ...target, bytes_b64: bytes.b64 });
    } catch (err) {
      // Neither host may wait for the rest of a file that will not come.
      await this.#fail(relay, `cross-host forward failed: ${errorText(err)}`);
      return;
    }
    // Not awaited: the next chunk goes on while the source hears of this one.
    if (bytes.length > 0) void this.#ctx.grant(relay.srcSessionId, relay.srcTransferId, bytes.length, 'cross-host: src credit grant failed');
    if (chunk.eof) {
      relay.eofSeen = true;
      await this.#finish(relay);
    }
  }

  async #finish(relay: RelayState): Promise<void> {
    if (relay.finalized || !relay.eofSeen || relay.destAcked < relay.totalSize) return;
    relay.finalized = true;
    const id = relay.srcTransferId;
    this.#progress.flush(id);
    try {
      await this.#ctx.fileOps.finalizeUpload(relay.destSessionId, relay.destTransferId);
      if (this.#ctx.record(id)?.state !== 'cancelled') this.#ctx.update(id, { state: 'completed', transferredBytes: relay.totalSize });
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
  }
}
