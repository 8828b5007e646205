// Bringing a paused transfer back: re-open its local file when it has no
// working state, find (or reconnect) its session, then either let the host
// carry on or re-establish the transfer from the bytes already done.
import { errorText } from '$lib/ipc/ipc-error';
import type { TransferRecord } from '$lib/files/transfer-record';
import { abandoned, type TransferContext } from './context';
import { ReopenRefused, type Downloads } from './downloads';
import { sleep } from './pacing';
import { sessionReady, type SessionView, type TransferSessions } from './sessions';
import type { Uploads } from './upload-pump';

const RECONNECT_WAIT_MS = 30_000;
const POLL_MS = 250;

export interface ResumeParts {
  ctx: TransferContext;
  sessions: TransferSessions;
  uploads: Uploads;
  downloads: Downloads;
  attachListeners(): Promise<void>;
  now(): number;
}

export class Resumer {
  readonly #p: ResumeParts;
  /** The resume under way per transfer: a second request joins it instead of restarting the transfer again. */
  readonly #underWay = new Map<number, Promise<void>>();

  constructor(parts: ResumeParts) {
    this.#p = parts;
  }

  /**
   * One resume at a time per transfer: the user's Resume, a second click and
   * the watcher's automatic resume all wait for the same one, so the host is
   * asked to restart the transfer once and no late answer cancels it.
   */
  resume(id: number): Promise<void> {
    const running = this.#underWay.get(id);
    if (running !== undefined) return running;
    const resumed = this.#resume(id).finally(() => this.#underWay.delete(id));
    this.#underWay.set(id, resumed);
    return resumed;
  }

  async #resume(id: number): Promise<void> {
    const { ctx, sessions } = this.#p;
    let rec = ctx.record(id);
    if (rec === null || rec.state !== 'paused') return;
    if (!(await this.#reopen(rec))) return;
    if (abandoned(ctx, id)) {
      // Cancelled while its file was being re-opened: the file is closed again (a download's partial goes too).
      if (rec.direction === 'upload') await this.#p.uploads.drop(id);
      else if (rec.direction === 'download') await this.#p.downloads.discard(id);
      return;
    }

    let session = this.#session(rec.sessionId);
    if (session === null && rec.targetDeviceId !== undefined) {
      session = sessions.list.find((s) => s.targetDeviceId === rec!.targetDeviceId) ?? null;
      if (session !== null) ctx.update(id, { sessionId: session.id });
    }
    if (session === null) {
      ctx.update(id, { error: rec.targetDeviceId !== undefined ? 'Open a session to this device first, then click Resume' : 'Session no longer exists' });
      return;
    }
    const sessionId = session.id;
    rec = ctx.record(id)!;

    if (sessionReady(session) && ctx.hostRegistered.has(id)) {
      console.info(`[transferStore] resume ${id}: Branch A (in-process; host still has transfer)`);
      ctx.update(id, { state: 'running', error: undefined });
      if (rec.direction === 'upload') void this.#p.uploads.pump(id);
      else if (rec.direction === 'download') await this.#p.downloads.regrant(id);
      // A relay's source is granted only what its destination acknowledged, paused or not: a fresh window would be held in the viewer.
      return;
    }

    if (session.status !== 'connected') {
      console.info(`[transferStore] resume ${id}: Branch B, reconnecting first (status=${session.status})`);
      ctx.update(id, { error: 'Reconnecting…' });
      try {
        await sessions.reconnect(sessionId);
      } catch (err) {
        ctx.update(id, { error: `Reconnect failed: ${errorText(err)}` });
        return;
      }
    } else {
      console.info(`[transferStore] resume ${id}: Branch B, re-establishing transfer on already-connected session`);
    }
    if (!(await this.#waitReady(sessionId))) {
      ctx.update(id, { error: 'Reconnect timed out' });
      return;
    }
    if (ctx.record(id)?.state !== 'paused') return;
    if (rec.direction === 'upload') await this.#p.uploads.restart(id, sessionId);
    else await this.#p.downloads.restart(id, sessionId);
  }

  /** Re-opens the local file of a transfer that has no working state (restored, or dropped). */
  async #reopen(rec: TransferRecord): Promise<boolean> {
    const { ctx, uploads, downloads } = this.#p;
    const needsUpload = rec.direction === 'upload' && !uploads.has(rec.id);
    const needsDownload = rec.direction === 'download' && !downloads.has(rec.id);
    if (!needsUpload && !needsDownload) return true;
    try {
      if (needsUpload) await uploads.reopen(rec);
      else await downloads.reopen(rec);
      await this.#p.attachListeners();
      return true;
    } catch (err) {
      const error = err instanceof ReopenRefused ? err.message : `Could not re-open local file: ${errorText(err)}`;
      if (ctx.record(rec.id)?.state === 'paused') ctx.update(rec.id, { state: 'failed', error });
      return false;
    }
  }

  async #waitReady(sessionId: string): Promise<boolean> {
    const started = this.#p.now();
    for (;;) {
      if (sessionReady(this.#session(sessionId))) return true;
      if (this.#p.now() - started > RECONNECT_WAIT_MS) return false;
      await sleep(POLL_MS);
    }
  }

  #session(id: string): SessionView | null {
    return this.#p.sessions.list.find((s) => s.id === id) ?? null;
  }
}
