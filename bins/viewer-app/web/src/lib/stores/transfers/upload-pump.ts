// Uploads: the local file goes out in 1 MiB chunks with at most 8 of them
// unacknowledged, slowed by host pressure, and is finalised once the host has
// acknowledged every byte. A source that ends before its recorded size fails
// the upload instead of leaving it running for ever.
import { errorText } from '$lib/ipc/ipc-error';
import type { ShellFile } from '$lib/ipc/shell';
import type { TransferRecord } from '$lib/files/transfer-record';
import { abandoned, stillIn, type TransferContext } from './context';
import { RESUME_CREDIT, sleep, UPLOAD_CHUNK_BYTES, uploadDelayMs } from './pacing';

export const sourceShrank = (at: number, total: number) => `Source file is shorter than when the upload started: it ends at ${at} of ${total} bytes`;

interface UploadState {
  totalSize: number;
  file: ShellFile | null;
  cursor: number;
  acked: number;
  pumping: boolean;
}

export interface AckEvent {
  session_id: string;
  transfer_id: number;
  written_through: number;
}

export class Uploads {
  readonly #states = new Map<number, UploadState>();
  readonly #ctx: TransferContext;

  constructor(ctx: TransferContext) {
    this.#ctx = ctx;
  }

  has(id: number): boolean {
    return this.#states.has(id);
  }

  /** Opens the source and asks the host; the record exists and is "starting". */
  async start(id: number, sessionId: string, rec: TransferRecord): Promise<void> {
    const ctx = this.#ctx;
    const file = await (await ctx.shell()).fs.open(rec.srcPath, { read: true });
    const st: UploadState = { totalSize: rec.totalBytes, file, cursor: 0, acked: 0, pumping: false };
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
    const ctx = this.#ctx;
    const st = this.#states.get(id);
    if (st === undefined || st.pumping || st.file === null) return;
    st.pumping = true;
    const file = st.file;
    try {
      const bridge = await ctx.bridge();
      if (bridge === null) return;
      while (st.cursor < st.totalSize && st.cursor - st.acked < RESUME_CREDIT) {
        const rec = ctx.record(id);
        if (rec?.state !== 'running' || this.#states.get(id) !== st) return;
        // Never more than the recorded size, even from a file that grew meanwhile.
        const bytes = await file.read(Math.min(UPLOAD_CHUNK_BYTES, st.totalSize - st.cursor));
        if (this.#states.get(id) !== st) return;
        if (bytes === null || bytes.length === 0) {
          console.warn(`upload ${id}: EOF at ${st.cursor} < ${st.totalSize}`);
          await this.#fail(id, st, rec.sessionId, sourceShrank(st.cursor, st.totalSize));
          return;
        }
        await bridge.invoke('multi_file_upload_chunk', { sessionId: rec.sessionId, transferId: id, offset: st.cursor, bytes: Array.from(bytes) });
        st.cursor += bytes.length;
        const delay = uploadDelayMs(ctx.pressure(rec.sessionId));
        if (delay > 0) await sleep(delay);
      }
      if (st.cursor >= st.totalSize && st.acked >= st.totalSize && this.#states.get(id) === st) {
        const rec = ctx.record(id);
        if (rec?.state !== 'running') return;
        try {
          await ctx.fileOps.finalizeUpload(rec.sessionId, id);
          ctx.update(id, { state: 'completed', transferredBytes: st.totalSize });
        } catch (err) {
          ctx.update(id, { state: 'failed', error: errorText(err) });
        }
        await this.drop(id);
      }
    } catch (err) {
      if (this.#states.get(id) === st) {
        ctx.update(id, { state: 'failed', error: errorText(err) });
        await this.drop(id);
      }
    } finally {
      st.pumping = false;
    }
  }

  /** An acknowledgement; false when it is not one of ours. */
  onAck(p: AckEvent): boolean {
    const st = this.#states.get(p.transfer_id);
    if (st === undefined) return false;
    st.acked = Math.max(st.acked, p.written_through);
    this.#ctx.update(p.transfer_id, { ackedOffset: st.acked, transferredBytes: st.acked });
    void this.pump(p.transfer_id);
    return true;
  }

  async drop(id: number): Promise<void> {
    const st = this.#states.get(id);
    this.#states.delete(id);
    try {
      await st?.file?.close();
    } catch {
      // The file is gone with its handle either way.
    }
  }

  /** Re-opens the source of an upload without working state, at the bytes the host acknowledged. */
  async reopen(rec: TransferRecord): Promise<void> {
    const file = await (await this.#ctx.shell()).fs.open(rec.srcPath, { read: true });
    try {
      await file.seek(rec.transferredBytes);
    } catch {
      console.warn(`hydrate upload ${rec.id}: seek failed`);
    }
    this.#states.set(rec.id, { totalSize: rec.totalBytes, file, cursor: rec.transferredBytes, acked: rec.transferredBytes, pumping: false });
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
    try {
      const { resume_offset: r } = await ctx.fileOps.startUpload(sessionId, id, rec.destPath, rec.totalBytes, rec.mtimeUnixSeconds ?? 0, st.acked);
      if (!stillIn(ctx, id, 'paused') || this.#states.get(id) !== st) {
        await ctx.cancelOnHost(sessionId, id);
        return;
      }
      st.cursor = r;
      st.acked = r;
      ctx.hostRegistered.add(id);
      try {
        await st.file?.seek(r);
      } catch {
        console.warn('resume upload: seek failed');
      }
      ctx.update(id, { state: 'running', error: undefined, ackedOffset: r, transferredBytes: r });
      void this.pump(id);
    } catch (err) {
      ctx.update(id, { state: 'failed', error: `Resume failed: ${errorText(err)}` });
      await this.drop(id);
    }
  }

  async #fail(id: number, st: UploadState, sessionId: string, error: string): Promise<void> {
    if (this.#states.get(id) !== st) return;
    this.#ctx.update(id, { state: 'failed', error });
    await this.drop(id);
    await this.#ctx.cancelOnHost(sessionId, id);
  }
}
