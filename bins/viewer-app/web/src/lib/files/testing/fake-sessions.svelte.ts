// Sessions as the transfer store sees them, moved by the test. Like the core,
// a (re)connection reports "connected" first and pairs only later.
import type { TransferSessions } from '$lib/stores/transfers.svelte';
import type { SessionTab } from '$lib/stores/session.svelte';

type View = TransferSessions['list'][number];

/** How long after "connected" the host of a reconnected session pairs. */
export const PAIRING_MS = 40;

export class FakeSessions implements TransferSessions {
  list = $state<View[]>([]);
  activeId = $state<string | null>(null);
  readonly reconnects: string[] = [];
  readonly closes: string[] = [];
  /** What `reconnect` does; by default the connection comes back and the host pairs soon after. */
  onReconnect: (id: string) => Promise<void> = async (id) => {
    this.set(id, { status: 'connecting', paired: false });
    setTimeout(() => this.reconnected(id), 10);
  };

  /** A session added as "connected" has paired, unless `extra` says otherwise. */
  add(id: string, status: SessionTab['status'] = 'connected', extra: Partial<SessionTab> = {}): void {
    this.list = [...this.list, { id, status, targetDeviceId: null, paired: status === 'connected', ...extra } as View];
  }

  set(id: string, changes: Partial<SessionTab>): void {
    this.list = this.list.map((s) => (s.id === id ? ({ ...s, ...changes } as View) : s));
  }

  /** The connection is back ("connected", not yet paired); the host pairs `PAIRING_MS` later. */
  reconnected(id: string): void {
    this.set(id, { status: 'connected', paired: false });
    setTimeout(() => this.set(id, { status: 'connected', paired: true }), PAIRING_MS);
  }

  /** The connection drops. */
  drop(id: string, status: SessionTab['status'] = 'reconnecting'): void {
    this.set(id, { status, paired: false });
  }

  remove(id: string): void {
    this.list = this.list.filter((s) => s.id !== id);
  }

  async reconnect(id: string): Promise<void> {
    this.reconnects.push(id);
    await this.onReconnect(id);
  }

  async close(id: string): Promise<void> {
    this.closes.push(id);
    this.remove(id);
  }
}
