// Uploads: the local file goes out in 1 MiB chunks with at most 8 of them
// unacknowledged, slowed by host pressure, and is finalised once the host has
// acknowledged every byte. A source that ends before its recorded size fails
// the upload instead of leaving it running for ever. A chunk's bytes stay in
// the core: the read holds them there and the send names them by ref. The next
// one is read while the last one crosses the bridge; sends go one after
// another, so they arrive in order.
import { errorText } from '$lib/ipc/ipc-error';
import type { HeldChunk, ShellFile } from '$lib/ipc/shell';
import type { TransferRecord } from '$lib/files/transfer-record';
import { abandoned, stillIn, type TransferContext } from './context';
import { RESUME_CREDIT, sleep, UPLOAD_CHUNK_BYTES, uploadDelayMs } from './pacing';
import { ProgressThrottle } from './progress';

export const sourceShrank = (at: number, total: number) => `Source file is shorter than when the upload started: it ends at ${at} of ${total} bytes`;
export const seekFailed = (at: number, why: string) => `could not position the source at byte ${at}: ${why}`;

/** A read never rejects, so one nobody waits for any more cannot go unhandled. `at`: when the core answered. */
type ReadResult = { held: HeldChunk | null; at: number } | { error: unknown };

/**
 * A chunk read ahead and kept this long (over a pause) is read again before it
 * goes: the core drops held bytes nobody took within a minute, counted from
 * before its answer left, so the page's own count must stop well short of that.
 */
export const HELD_READ_KEEP_MS = 30_000;

interface UploadState {
  totalSize: number;
  file: ShellFile | null;
  cursor: number;
  /** The end of the last chunk handed to the host: no acknowledgement may go beyond it. */
  sent: number;
  acked: number;
  pumping: boolean;
  /** The chunk at `cursor`, read ahead; the file stands right after it. */
  ahead: Promise<ReadResult> | null;
  /** The latest read; the file may be moved only once it has settled. */
  lastRead: Promise<ReadResult> | null;
  /** The latest send loop. */
  run: Promise<void> | null;
  /** Raised when the file is moved: a send loop of an earlier one stops. */
  generation: number;
}

const freshState = (totalSize: number, file: ShellFile, at: number): UploadState => ({
  totalSize,
  file,
  cursor: at,
  sent: at,
  acked: at,
  pumping: false,
  ahead: null,
  lastRead: null,
  run: null,
  generation: 0
});

export interface AckEvent {
  session_id: string;
  transfer_id: number;
  written_through: number;
}

export class Uploads {
  readonly #states = new Map<number, UploadState>();
  readonly #ctx: TransferContext;
  readonly #progress: ProgressThrottle;

  constructor(ctx: TransferContext) {
    this.#ctx = ctx;
    this.#progress = new ProgressThrottle((id, changes) => ctx.update(id, changes));
  }

  has(id: number): boolean {
    return this.#states.has(id);
  }

  /** Opens the source and asks the host; the record exists and is "starting". */
  async start(id: number, sessionId: string, rec: TransferRecord): Promise<void> {
    const ctx = this.#ctx;
    const file = await (await ctx.shell()).fs.open(rec.srcPath, { read: true });
    const st = freshState(rec.totalBytes, file, 0);
    this.#states.set(id, st);
    if (abandoned(ctx, id)) return this.drop(id);
    try {
      await ctx.fileOps.startUpload(sessionId, id, rec.destPath, rec.totalBytes, rec.mtimeUnixSeconds ?? 0);
    } catch (err) {
      // A session that dropped meanwhile paused the transfer: it keeps its file for the resume.
      if (stillIn(ctx, id, 'paused')) return;
      await this.drop(id);
      if (abandoned(ctx, id)) return;
      throw err;
    }
    if (abandoned(ctx, id) || this.#states.get(id) !== st) {
      await ctx.cancelOnHost(sessionId, id);
      return this.drop(id);
    }
    if (!stillIn(ctx, id, 'starting')) return;
    ctx.hostRegistered.add(id);
    ctx.update(id, { state: 'running' });
    void this.pump(id);
  }

  async pump(id: number): Promise<void> {
    const st = this.#states.get(id);
    if (st === undefined || st.pumping || st.file === null) return;
    st.pumping = true;
    st.run = this.#send(id, st, st.file, st.generation);
    await st.run;
  }

  async #send(id: number, st: UploadState, file: ShellFile, generation: number): Promise<void> {
    const ctx = this.#ctx;
    const live = () => this.#states.get(id) === st && st.generation === generation;
    try {
      const bridge = await ctx.bridge();
      if (bridge === null) return;
      while (st.cursor < st.totalSize && st.cursor - st.acked < RESUME_CREDIT) {
        if (ctx.record(id)?.state !== 'running' || !live()) return;
        st.ahead ??= this.#read(st, file, st.cursor);
        let got = await st.ahead;
        // A pause keeps the chunk read for the next run: the file already stands after it.
        let rec = ctx.record(id);
        if (rec?.state !== 'running' || !live()) return;
        if ('held' in got && got.held !== null && Date.now() - got.at > HELD_READ_KEEP_MS) {
          // Kept too long for the core to hold it still: the same bytes once more, from where they start.
          this.#ctx.release.ref(got.held.ref);
          const why = await this.#seek(file, st.cursor);
          if (why !== null) throw new Error(seekFailed(st.cursor, why));
          st.ahead = this.#read(st, file, st.cursor);
          got = await st.ahead;
          rec = ctx.record(id);
          if (rec?.state !== 'running' || !live()) return;
        }
        if ('error' in got) throw got.error;
        const n = got.held === null ? 0 : got.held.length;
        if (got.held === null || n === 0) {
          console.warn(`upload ${id}: EOF at ${st.cursor} < ${st.totalSize}`);
          await this.#fail(id, st, rec.sessionId, sourceShrank(st.cursor, st.totalSize));
          return;
        }
        const next = st.cursor + n;
        const following = next < st.totalSize && next - st.acked < RESUME_CREDIT ? this.#read(st, file, next) : null;
        st.sent = Math.max(st.sent, next);
        try {
          await bridge.invoke('multi_file_upload_chunk', { sessionId: rec.sessionId, transferId: id, offset: st.cursor, bytes_ref: got.held.ref });
        } catch (err) {
          this.#letGo(following);
          throw err;
        }
        if (!live()) {
          this.#letGo(following);
          return;
        }
        st.cursor = next;
        st.ahead = following;
        const delay = uploadDelayMs(ctx.pressure(rec.sessionId));
        if (delay > 0) await sleep(delay);
      }
      if (st.cursor >= st.totalSize && st.acked >= st.totalSize && live()) {
        const rec = ctx.record(id);
        if (rec?.state !== 'running') return;
        this.#progress.flush(id);
        try {
          await ctx.fileOps.finalizeUpload(rec.sessionId, id);
          ctx.update(id, { state: 'completed', transferredBytes: st.totalSize });
        } catch (err) {
          ctx.update(id, { state: 'failed', error: errorText(err) });
        }
        await this.drop(id);
      }
    } catch (err) {
      // The host is told too: it would otherwise keep the upload open for bytes that will not come.
      const sessionId = ctx.record(id)?.sessionId;
      if (!live()) return;
      if (sessionId === undefined) await this.drop(id);
      else await this.#fail(id, st, sessionId, errorText(err));
    } finally {
      if (st.generation === generation) st.pumping = false;
    }
  }

  /** Reads the chunk at `at`; reads follow one another, each after the last has answered. */
  #read(st: UploadState, file: ShellFile, at: number): Promise<ReadResult> {
    // Never more than the recorded size, even from a file that grew meanwhile.
    const read = file.readHeld(Math.min(UPLOAD_CHUNK_BYTES, st.totalSize - at)).then(
      (held): ReadResult => ({ held, at: Date.now() }),
      (error): ReadResult => ({ error })
    );
    st.lastRead = read;
    return read;
  }

  /** Ends the send loop and waits for its last read, so the file can be moved. */
  async #settle(st: UploadState): Promise<void> {
    st.generation++;
    st.pumping = false;
    await st.run;
    await st.lastRead;
    this.#letGo(st.ahead);
    st.ahead = null;
  }

  /** Lets go of the bytes a read ahead holds once it has answered: they will not be sent. */
  #letGo(read: Promise<ReadResult> | null): void {
    void read?.then((got) => {
      if ('held' in got && got.held !== null) this.#ctx.release.ref(got.held.ref);
    });
  }

  /** An acknowledgement; false when it is not one of ours. */
  onAck(p: AckEvent): boolean {
    const st = this.#states.get(p.transfer_id);
    if (st === undefined) return false;
    // A host cannot have written what was never sent: such an acknowledgement would open the window or finalise early.
    if (p.written_through > st.sent) {
      console.debug(`[transferStore] refused acknowledgement of upload ${p.transfer_id} through ${p.written_through}: only ${st.sent} bytes sent`);
      return true;
    }
    st.acked = Math.max(st.acked, p.written_through);
    this.#progress.report(p.transfer_id, { ackedOffset: st.acked, transferredBytes: st.acked });
    void this.pump(p.transfer_id);
    return true;
  }

  async drop(id: number): Promise<void> {
    const st = this.#states.get(id);
    this.#states.delete(id);
    if (st !== undefined) this.#letGo(st.ahead);
    this.#progress.flush(id);
    try {
      await st?.file?.close();
    } catch {
      // The file is gone with its handle either way.
    }
  }

  /** Re-opens the source of an upload without working state, at the bytes the host acknowledged. */
  async reopen(rec: TransferRecord): Promise<void> {
    const file = await (await this.#ctx.shell()).fs.open(rec.srcPath, { read: true });
    const at = rec.transferredBytes;
    const why = await this.#seek(file, at);
    if (why !== null) {
      console.warn(`hydrate upload ${rec.id}: seek failed`);
      await file.close().catch(() => {});
      // Bytes read from anywhere else would go out labelled as these.
      throw new Error(seekFailed(at, why));
    }
    this.#states.set(rec.id, freshState(rec.totalBytes, file, at));
  }

  /** Re-establishes the upload on the host from the offset it holds. */
  async restart(id: number, sessionId: string): Promise<void> {
    const ctx = this.#ctx;
    const rec = ctx.record(id);
    const st = this.#states.get(id);
    if (rec === null || st === undefined) {
      ctx.update(id, { state: 'failed', error: 'Upload state lost — restart the transfer' });
      return;
    }
    // A send of the old run reaches the host before the restart does.
    await this.#settle(st);
    try {
      const { resume_offset: r } = await ctx.fileOps.startUpload(sessionId, id, rec.destPath, rec.totalBytes, rec.mtimeUnixSeconds ?? 0, st.acked);
      // Only a transfer that was given up is dropped on the host; one that moved on keeps what it has.
      if (abandoned(ctx, id)) {
        await ctx.cancelOnHost(sessionId, id);
        return;
      }
      if (!stillIn(ctx, id, 'paused') || this.#states.get(id) !== st) return;
      st.cursor = r;
      st.sent = r;
      st.acked = r;
      ctx.hostRegistered.add(id);
      const why = st.file === null ? 'the source is closed' : await this.#seek(st.file, r);
      if (why !== null) {
        console.warn('resume upload: seek failed');
        // Bytes read from the old position would go out labelled with the new one.
        await this.#fail(id, st, sessionId, `Resume failed: ${seekFailed(r, why)}`);
        return;
      }
      this.#progress.flush(id);
      ctx.update(id, { state: 'running', error: undefined, ackedOffset: r, transferredBytes: r });
      void this.pump(id);
    } catch (err) {
      ctx.update(id, { state: 'failed', error: `Resume failed: ${errorText(err)}` });
      await this.drop(id);
    }
  }

  /** Moves the source to `at`; null when it stands there, else why not. */
  async #seek(file: ShellFile, at: number): Promise<string | null> {
    try {
      const now = await file.seek(at);
      return now === at ? null : `it stands at byte ${now}`;
    } catch (err) {
      return errorText(err);
    }
  }

  async #fail(id: number, st: UploadState, sessionId: string, error: string): Promise<void> {
    if (this.#states.get(id) !== st) return;
    this.#progress.flush(id);
    this.#ctx.update(id, { state: 'failed', error });
    await this.drop(id);
    await this.#ctx.cancelOnHost(sessionId, id);
  }
}
