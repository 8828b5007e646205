// A running transfer reports its progress hundreds of times a second; each
// record update replaces the list, wakes every observer and schedules a
// manifest write. Progress therefore reaches the record at most once per
// interval, the first report at once and the latest one at the interval's end.
import type { TransferRecord } from '$lib/files/transfer-record';

export const PROGRESS_INTERVAL_MS = 250;

type Changes = Partial<TransferRecord>;

interface Pending {
  changes: Changes | null;
  timer: ReturnType<typeof setTimeout> | null;
}

export class ProgressThrottle {
  readonly #pending = new Map<number, Pending>();
  readonly #update: (id: number, changes: Changes) => void;

  constructor(update: (id: number, changes: Changes) => void) {
    this.#update = update;
  }

  report(id: number, changes: Changes): void {
    const pending = this.#pending.get(id);
    if (pending !== undefined) {
      pending.changes = { ...pending.changes, ...changes };
      return;
    }
    this.#update(id, changes);
    const entry: Pending = { changes: null, timer: null };
    entry.timer = setTimeout(() => {
      this.#pending.delete(id);
      if (entry.changes !== null) this.report(id, entry.changes);
    }, PROGRESS_INTERVAL_MS);
    this.#pending.set(id, entry);
  }

  /** Applies what is held back now; state changes go through here first so the record is current. */
  flush(id: number): void {
    const pending = this.#pending.get(id);
    if (pending === undefined) return;
    if (pending.timer !== null) clearTimeout(pending.timer);
    this.#pending.delete(id);
    if (pending.changes !== null) this.#update(id, pending.changes);
  }
}
