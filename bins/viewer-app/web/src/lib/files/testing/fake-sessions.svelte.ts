// Sessions as the transfer store sees them, moved by the test.
import type { TransferSessions } from '$lib/stores/transfers.svelte';
import type { SessionTab } from '$lib/stores/session.svelte';

type View = TransferSessions['list'][number];

export class FakeSessions implements TransferSessions {
  list = $state<View[]>([]);
  activeId = $state<string | null>(null);
  readonly reconnects: string[] = [];
  readonly closes: string[] = [];
  /** What `reconnect` does; by default the session is connected again at once. */
  onReconnect: (id: string) => Promise<void> = async (id) => this.set(id, { status: 'connected' });

  add(id: string, status: SessionTab['status'] = 'connected', extra: Partial<SessionTab> = {}): void {
    this.list = [...this.list, { id, status, targetDeviceId: null, ...extra } as View];
  }

  set(id: string, changes: Partial<SessionTab>): void {
    this.list = this.list.map((s) => (s.id === id ? ({ ...s, ...changes } as View) : s));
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
