// Downloads: chunks from the host are written in order to the transfer's own
// partial file, checked against the size the host announced and the credit it
// was given, and the partial becomes the destination in one rename only when
// every announced byte is there. Any failure removes the partial, tells the
// host, and leaves the destination as it was. A chunk's bytes never cross the
// page: the write names the bytes the core holds (or hands back the base64 text
// they came as); checks happen as chunks arrive, writes follow one another, and
// neither credit nor progress waits on them.
import { errorText } from '$lib/ipc/ipc-error';
import type { ShellFile } from '$lib/ipc/shell';
import type { TransferRecord } from '$lib/files/transfer-record';
import { abandoned, stillIn, type TransferContext } from './context';
import { chunkBytes, type ChunkBytes, type ChunkEvent } from './chunk-bytes';
import { DownloadCredit } from './download-credit';
import { createPartial, removeQuietly } from './partial-file';
import { RESUME_CREDIT } from './pacing';
import { ProgressThrottle } from './progress';

export const PARTIAL_GONE = 'Partial file is gone — restart the transfer';
export const PARTIAL_TOO_LONG = 'Partial file is longer than the file on the host — restart the transfer';

interface DownloadState {
  partialPath: string;
  destPath: string;
  within: string | undefined;
  file: ShellFile | null;
  bytesWritten: number;
  /** Bytes that arrived, written or still queued. */
  received: number;
  /** Chunks waiting for their write. */
  queued: number;
  /** The size the host announced; null until it answers the start. */
  total: number | null;
  /** End of file arrived before the host's answer to the start. */
  eofEarly: boolean;
  /** The download failed on its own and told the host so, after its start went out. */
  hostTold: boolean;
  credit: DownloadCredit;
  /** Chunks are written one after another, in arrival order. */
  queue: Promise<void>;
}

export interface DownloadOptions {
  /** Permission bits of the new file (the clipboard's files are private). */
  mode?: number;
  /** The folder the user chose: the core writes nothing outside it. */
  within?: string;
}

export class Downloads {
  readonly #states = new Map<number, DownloadState>();
  /** Final renames sent and not answered yet, each settling true once it replaced the destination. */
  readonly #renaming = new Map<number, Promise<boolean>>();
  readonly #ctx: TransferContext;
  readonly #progress: ProgressThrottle;

  constructor(ctx: TransferContext) {
    this.#ctx = ctx;
    this.#progress = new ProgressThrottle((id, changes) => ctx.update(id, changes));
  }

  has(id: number): boolean {
    return this.#states.has(id);
  }

  /** Opens the partial file and asks the host; the record exists and is "starting". */
  async start(id: number, sessionId: string, srcPath: string, destPath: string, options: DownloadOptions): Promise<void> {
    const ctx = this.#ctx;
    const sh = await ctx.shell();
    const partial = await createPartial(sh, destPath, id, options.mode, options.within);
    const st = this.#track(id, partial.path, destPath, partial.file, 0, options.within);
    ctx.update(id, { partialPath: partial.path });
    if (abandoned(ctx, id)) {
      await this.discard(id);
      return;
    }
    let started;
    try {
      started = await ctx.fileOps.startDownload(sessionId, id, srcPath);
    } catch (err) {
      // A session that dropped meanwhile paused the transfer: it keeps its partial for the resume.
      if (stillIn(ctx, id, 'paused')) return;
      await this.discard(id);
      if (abandoned(ctx, id)) return;
      throw err;
    }
    if (abandoned(ctx, id) || this.#states.get(id) !== st) {
      // A chunk that failed the download meanwhile has told the host already.
      if (!st.hostTold) await ctx.cancelOnHost(sessionId, id);
      await this.discard(id);
      return;
    }
    st.total = started.total_size;
    if (!stillIn(ctx, id, 'starting')) {
      ctx.update(id, { totalBytes: started.total_size });
      return;
    }
    ctx.hostRegistered.add(id);
    ctx.update(id, { state: 'running', totalBytes: started.total_size });
    // Chunks written before the answer earned credit that could not be granted yet.
    st.credit.relieved(ctx.pressure(sessionId));
    st.queue = st.queue.then(() => this.#checkAnnounced(id, st, sessionId));
  }

  /** A chunk event; false when it is not one of ours or is not written, and its bytes are to be let go. */
  onChunk(p: ChunkEvent): boolean {
    const id = p.transfer_id;
    const st = this.#states.get(id);
    if (st === undefined) return false;
    if (st.file === null || abandoned(this.#ctx, id)) return false;
    const bytes = chunkBytes(p);
    if (typeof bytes === 'string') return this.#refuse(id, st, p, bytes);
    const refused = this.#refusal(st, p, bytes.length);
    if (refused !== null) return this.#refuse(id, st, p, refused);
    const n = bytes.length;
    st.received += n;
    st.queued++;
    // The write goes to the core now: it writes in the order it is asked, so only the
    // answers wait their turn, and the file keeps up with the network instead of paying
    // one round trip per chunk.
    const written = this.#send(st.file, bytes);
    st.queue = st.queue.then(() => this.#landed(id, st, p, n, written));
    return true;
  }

  /** A chunk that fails the download: it is not written. */
  #refuse(id: number, st: DownloadState, p: ChunkEvent, why: string): false {
    void this.#fail(id, st, p.session_id, why);
    return false;
  }

  /** Why a chunk of `n` bytes may not be written, or null; it is counted against the credit when it may. */
  #refusal(st: DownloadState, p: ChunkEvent, n: number): string | null {
    // Only a chunk that starts where the last one ended may be written; anything else would corrupt the file.
    if (p.offset !== st.received) return `chunk at offset ${p.offset}, expected ${st.received}`;
    if (!st.credit.receive(n)) return `chunk at offset ${p.offset} goes beyond the credit granted`;
    if (st.total !== null && st.received + n > st.total) return `host sent ${st.received + n} bytes of a file announced as ${st.total}`;
    return null;
  }

  /** Pressure on a session fell: every download of it may widen its window at once. */
  relieve(sessionId: string): void {
    const level = this.#ctx.pressure(sessionId);
    for (const [id, st] of this.#states) {
      if (this.#ctx.record(id)?.sessionId === sessionId) st.credit.relieved(level);
    }
  }

  /** A resume on a live host registration: a fresh window. */
  async regrant(id: number): Promise<void> {
    await this.#states.get(id)?.credit.grant(RESUME_CREDIT);
  }

  /** The final rename of `id` while it is under way: it cannot be called back, only awaited. */
  renaming(id: number): Promise<boolean> | undefined {
    return this.#renaming.get(id);
  }

  /** Closes and removes the partial file; the destination is never touched. */
  async discard(id: number): Promise<void> {
    const st = this.#states.get(id);
    if (st === undefined) return;
    await this.#finish(id, st, false);
    await removeQuietly(await this.#ctx.shell(), st.partialPath, st.within);
  }

  /** Removes the partial of a download that has no working state (restored and never resumed), as `discard` does. */
  async removeLeftover(rec: TransferRecord): Promise<void> {
    if (this.#states.has(rec.id)) return this.discard(rec.id);
    // Kept before its partial was made: a file of a guessed name would be someone else's.
    if (rec.partialPath === undefined) return;
    await removeQuietly(await this.#ctx.shell(), rec.partialPath, rec.within);
  }

  /**
   * Re-opens the partial file of a download without working state (restored
   * after a restart, or dropped). It goes on from the file's real size: the
   * record may lag behind what was written before a crash.
   */
  async reopen(rec: TransferRecord): Promise<void> {
    const sh = await this.#ctx.shell();
    if (rec.partialPath === undefined) {
      // Kept before its partial was made: no file on disk is known to be its own, so it starts
      // again from the first byte into a partial of its own.
      const partial = await createPartial(sh, rec.destPath, rec.id, undefined, rec.within);
      this.#track(rec.id, partial.path, rec.destPath, partial.file, 0, rec.within);
      this.#ctx.update(rec.id, { partialPath: partial.path, transferredBytes: 0 });
      return;
    }
    const partialPath = rec.partialPath;
    // Beneath the folder the user chose nothing is followed, now as when the download started.
    const info = await sh.fs.lstat(partialPath, rec.within).catch((err: unknown) => {
      if (errorText(err).startsWith('refusing ')) throw err;
      return null;
    });
    if (info === null || !info.isFile) throw new ReopenRefused(PARTIAL_GONE);
    if (rec.totalBytes > 0 && info.size > rec.totalBytes) throw new ReopenRefused(PARTIAL_TOO_LONG);
    const file = await sh.fs.open(partialPath, { write: true, append: true, noFollow: true }, rec.within);
    this.#track(rec.id, partialPath, rec.destPath, file, info.size, rec.within);
    this.#ctx.update(rec.id, { transferredBytes: info.size });
  }

  /** Re-establishes the download on the host from the bytes already written. */
  async restart(id: number, sessionId: string): Promise<void> {
    const ctx = this.#ctx;
    const rec = ctx.record(id);
    const st = this.#states.get(id);
    if (rec === null || st === undefined) {
      ctx.update(id, { state: 'failed', error: 'Download state lost — restart the transfer' });
      return;
    }
    try {
      // Chunks still queued land first: the host goes on from what is really in the file.
      await st.queue;
      const started = await ctx.fileOps.startDownload(sessionId, id, rec.srcPath, st.bytesWritten);
      // Only a transfer that was given up is dropped on the host; one that moved on keeps what it has.
      if (abandoned(ctx, id)) {
        await ctx.cancelOnHost(sessionId, id);
        return;
      }
      if (!stillIn(ctx, id, 'paused') || this.#states.get(id) !== st) return;
      ctx.hostRegistered.add(id);
      st.total = started.total_size;
      st.received = st.bytesWritten;
      st.credit.reset();
      ctx.update(id, { state: 'running', error: undefined, totalBytes: started.total_size });
      if (st.bytesWritten > started.total_size) {
        await this.#fail(id, st, sessionId, PARTIAL_TOO_LONG);
        return;
      }
      if (st.bytesWritten === started.total_size) {
        // Every byte was written before the stop (a crash between the last write and the rename):
        // the partial is the file, whether or not the host sends an end of file.
        await this.#completeFromPartial(id, st, sessionId);
        return;
      }
      await st.credit.grant(RESUME_CREDIT);
    } catch (err) {
      ctx.update(id, { state: 'failed', error: `Resume failed: ${errorText(err)}` });
      await this.discard(id);
    }
  }

  #track(id: number, partialPath: string, destPath: string, file: ShellFile, written: number, within?: string): DownloadState {
    const ctx = this.#ctx;
    const credit = new DownloadCredit({
      send: async (bytes) => {
        const rec = ctx.record(id);
        if (rec !== null) await ctx.grant(rec.sessionId, id, bytes, 'download credit grant failed');
      },
      wanting: () => {
        const st = this.#states.get(id);
        return ctx.record(id)?.state === 'running' && st !== undefined && st.file !== null && (st.total === null || st.bytesWritten < st.total);
      }
    });
    const st: DownloadState = { partialPath, destPath, within, file, bytesWritten: written, received: written, queued: 0, total: null, eofEarly: false, hostTold: false, credit, queue: Promise.resolve() };
    this.#states.set(id, st);
    return st;
  }

  #send(file: ShellFile, bytes: ChunkBytes): Promise<number> {
    // Held bytes are taken even when there are none, so the core need not keep the ref.
    const written = 'ref' in bytes ? file.writeHeld(bytes.ref) : bytes.length > 0 ? file.writeBase64(bytes.b64) : Promise.resolve(0);
    // Its answer is read in turn by #landed; until then a failure is not unhandled.
    written.catch(() => {});
    return written;
  }

  async #landed(id: number, st: DownloadState, p: ChunkEvent, n: number, sent: Promise<number>): Promise<void> {
    st.queued--;
    let written: number;
    try {
      written = await sent;
    } catch (err) {
      if (this.#states.get(id) !== st || abandoned(this.#ctx, id)) return;
      return this.#fail(id, st, p.session_id, `local write failed: ${errorText(err)}`);
    }
    if (this.#states.get(id) !== st || st.file === null || abandoned(this.#ctx, id)) return;
    if (written !== n) return this.#fail(id, st, p.session_id, `local write failed: wrote ${written} of ${n} bytes`);
    if (this.#states.get(id) !== st) return;
    st.bytesWritten += n;
    this.#progress.report(id, { transferredBytes: st.bytesWritten });
    if (p.eof) {
      // The whole file is here: it completes even when paused meanwhile.
      if (st.total === null) st.eofEarly = true;
      else await this.#complete(id, st, p.session_id);
      return;
    }
    // Not awaited: the next write need not wait for the host to hear of this one.
    st.credit.earned(n, this.#ctx.pressure(p.session_id), st.queued === 0);
  }

  /** Chunks that came before the host's answer are checked against it once it is there. */
  async #checkAnnounced(id: number, st: DownloadState, sessionId: string): Promise<void> {
    if (this.#states.get(id) !== st || st.total === null) return;
    if (st.received > st.total) await this.#fail(id, st, sessionId, `host sent ${st.received} bytes of a file announced as ${st.total}`);
    else if (st.eofEarly) await this.#complete(id, st, sessionId);
  }

  async #complete(id: number, st: DownloadState, sessionId: string): Promise<void> {
    if (abandoned(this.#ctx, id)) return;
    if (st.bytesWritten !== st.total) return this.#fail(id, st, sessionId, `end of file at ${st.bytesWritten} bytes, announced ${st.total}`);
    // A rename that landed completed the record itself.
    if (await this.#finish(id, st, true)) return;
    const rec = this.#ctx.record(id);
    if (rec === null || rec.state === 'cancelled') return;
    this.#ctx.update(id, { state: 'failed', error: rec.error ?? 'finalize failed' });
    await removeQuietly(await this.#ctx.shell(), st.partialPath, st.within);
  }

  /** A restarted download whose partial already holds the announced size: it completes, and the host's restart is let go. */
  async #completeFromPartial(id: number, st: DownloadState, sessionId: string): Promise<void> {
    const done = (st.queue = st.queue.then(async () => {
      // An end of file that came meanwhile completed it already.
      if (this.#states.get(id) === st) await this.#complete(id, st, sessionId);
    }));
    await done;
    if (this.#ctx.record(id)?.state === 'completed') await this.#ctx.cancelOnHost(sessionId, id);
  }

  async #fail(id: number, st: DownloadState, sessionId: string, error: string): Promise<void> {
    if (this.#states.get(id) !== st) return;
    this.#progress.flush(id);
    // The host told is the transfer's own, whichever session the event that failed it named.
    const own = this.#ctx.record(id)?.sessionId ?? sessionId;
    this.#ctx.update(id, { state: 'failed', error });
    st.hostTold = true;
    await this.discard(id);
    await this.#ctx.cancelOnHost(own, id);
  }

  async #finish(id: number, st: DownloadState, rename: boolean): Promise<boolean> {
    if (this.#states.get(id) !== st) return false;
    this.#states.delete(id);
    st.credit.stop();
    this.#progress.flush(id);
    let ok = true;
    try {
      await st.file?.close();
    } catch (err) {
      console.warn(`download ${id}: close failed`, err);
      ok = false;
    }
    st.file = null;
    if (rename && ok && abandoned(this.#ctx, id)) {
      // A cancel that came while the file closed wins: the destination stays as it was.
      await removeQuietly(await this.#ctx.shell(), st.partialPath, st.within);
      return false;
    }
    if (rename && ok) {
      const renamed = this.#rename(id, st);
      this.#renaming.set(id, renamed);
      ok = await renamed;
    }
    return ok;
  }

  /**
   * One rename replaces the destination: a failure leaves the old file as it
   * was. The record says how it ended before anyone waiting on the rename
   * hears of it, so a cancel meanwhile finds a completed download completed.
   */
  async #rename(id: number, st: DownloadState): Promise<boolean> {
    try {
      await (await this.#ctx.shell()).fs.rename(st.partialPath, st.destPath, st.within);
      this.#ctx.update(id, { state: 'completed', error: undefined });
      return true;
    } catch (err) {
      console.warn(`download ${id}: rename failed: ${errorText(err)}`);
      this.#ctx.update(id, { error: `rename failed: ${errorText(err)}` });
      return false;
    } finally {
      this.#renaming.delete(id);
    }
  }
}

/** A re-open that must fail the transfer with exactly this text. */
export class ReopenRefused extends Error {}
