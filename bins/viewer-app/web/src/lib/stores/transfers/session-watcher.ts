// Follows the sessions: pauses the transfers of a session that drops or goes,
// re-links paused transfers to a new session of the same device, closes
// background sessions with nothing left to move, and resumes paused transfers
// once their session's host has paired again.
import type { TransferRecord } from '$lib/files/transfer-record';
import type { TransferContext } from './context';
import { sessionReady, type TransferSessions } from './sessions';

export const SESSION_DISCONNECTED = 'Session disconnected — click Resume to retry';
export const SESSION_CLOSED = 'Session closed — click Resume to retry';

export interface WatcherParts {
  ctx: TransferContext;
  sessions: TransferSessions;
  list(): readonly TransferRecord[];
  resume(id: number): Promise<void>;
  flushManifest(): Promise<void>;
}

export class SessionWatcher {
  readonly #pauseSeen = new Map<string, string>();
  readonly #readySeen = new Map<string, boolean>();
  readonly #p: WatcherParts;

  constructor(parts: WatcherParts) {
    this.#p = parts;
  }

  /** Runs after every change of either list; repeating it does no harm. */
  check(): void {
    const { ctx, sessions: store } = this.#p;
    const sessions = store.list;
    let paused = false;
    for (const s of sessions) {
      const before = this.#pauseSeen.get(s.id);
      if (before === 'connected' && (s.status === 'disconnected' || s.status === 'error' || s.status === 'reconnecting')) {
        console.info(`[transferStore] session ${s.id} ${s.status}; pausing transfers + invalidating host registration`);
        paused = this.#pauseSession(s.id, SESSION_DISCONNECTED) || paused;
      }
      this.#pauseSeen.set(s.id, s.status);
    }
    const live = new Set(sessions.map((s) => s.id));
    for (const id of [...this.#pauseSeen.keys()]) {
      if (live.has(id)) continue;
      console.info(`[transferStore] session ${id} removed from list; pausing transfers + invalidating host registration`);
      paused = this.#pauseSession(id, SESSION_CLOSED) || paused;
      this.#pauseSeen.delete(id);
      this.#readySeen.delete(id);
    }
    if (paused) {
      console.info('[transferStore] pause-state changed; flushing manifest now');
      void this.#p.flushManifest();
    }
    for (const s of sessions) {
      if (s.targetDeviceId === null) continue;
      for (const t of this.#p.list()) {
        if (t.state !== 'paused' || t.targetDeviceId !== s.targetDeviceId || live.has(t.sessionId)) continue;
        console.info(`[transferStore] re-linking transfer ${t.id} from stale session ${t.sessionId} to live session ${s.id} (targetDeviceId=${s.targetDeviceId})`);
        ctx.update(t.id, { sessionId: s.id });
      }
    }
    for (const s of sessions) {
      if (!s.runningInBackground) continue;
      if (this.#p.list().some((t) => t.sessionId === s.id && (t.state === 'running' || t.state === 'starting' || t.state === 'paused'))) continue;
      console.info(`[transferStore] background session ${s.id} has no more active transfers; closing`);
      void store.close(s.id);
    }
    for (const s of sessions) {
      const before = this.#readySeen.get(s.id) === true;
      const ready = sessionReady(s);
      this.#readySeen.set(s.id, ready);
      if (!ready || before) continue;
      for (const t of this.#p.list()) {
        if (t.sessionId !== s.id || t.state !== 'paused') continue;
        console.info(`[transferStore] session ${s.id} reconnected; auto-resuming transfer ${t.id}`);
        void this.#p.resume(t.id);
      }
    }
  }

  #pauseSession(sessionId: string, error: string): boolean {
    const { ctx } = this.#p;
    let any = false;
    for (const t of this.#p.list()) {
      if (t.sessionId !== sessionId) continue;
      if (t.state === 'running' || t.state === 'starting' || t.state === 'paused') ctx.hostRegistered.delete(t.id);
      if (t.state === 'running' || t.state === 'starting') {
        ctx.update(t.id, { state: 'paused', error });
        any = true;
      }
    }
    return any;
  }
}
