// The transfer store on the fake core, for its unit tests: an in-memory local
// disk with "/l", a host behind session "s1" (connected and paired, device
// "dev-1") with "/h", and helpers to read what the page asked of the core.
import { createHash } from 'node:crypto';
import { expect, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { installFakeFiles, type FakeFiles, type FakeFilesOptions } from '$lib/ipc/testing/fake-files';
import { createFileOpClient } from '$lib/files/file-op-client';
import { FakeSessions } from '$lib/files/testing/fake-sessions.svelte';
import type { TransferRecord } from '$lib/files/transfer-record';
import { createTransferStore, type TransferStore } from '../../transfers.svelte';

export const MiB = 1_048_576;

export const sha = (bytes: Uint8Array | undefined) => (bytes === undefined ? 'missing' : createHash('sha256').update(bytes).digest('hex'));

export function pattern(n: number, seed = 1): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 31 + seed * 7 + (i >> 10)) % 256;
  return out;
}

export const run = (ms = 2_000) => vi.advanceTimersByTimeAsync(ms);

type Op = { sessionId: string; req: { op: { kind: string; transfer_id?: number; resume_from_offset?: number | null } } };

export class TransferRig {
  readonly fake: FakeBridge;
  readonly files: FakeFiles;
  readonly sessions = new FakeSessions();
  readonly stores: TransferStore[] = [];

  constructor(options: FakeFilesOptions = {}) {
    this.fake = createFakeBridge();
    this.files = installFakeFiles(this.fake.core, options);
    this.sessions.add('s1', 'connected', { targetDeviceId: 'dev-1' });
    this.files.mkdirs(this.files.local, '/l');
    this.files.mkdirs(this.files.host('s1'), '/h');
  }

  /** A new store (a new page life); stopped by `stop`. */
  store(): TransferStore {
    const s = createTransferStore({ bridge: this.fake.source, fileOps: createFileOpClient(this.fake.source), sessions: this.sessions, now: () => Date.now() });
    this.stores.push(s);
    return s;
  }

  /** Puts a manifest of the previous run in place, as if the application had stopped with these transfers. */
  manifest(entries: Array<Partial<TransferRecord>>): void {
    this.files.put(this.files.local, '/data/app/transfers.json', new TextEncoder().encode(JSON.stringify({ version: 1, entries })));
  }

  /** The host file operations of this kind, in the order the page asked for them. */
  ops(kind: string): Op[] {
    return (this.fake.calls('multi_file_op') as unknown as Op[]).filter((c) => c.req.op.kind === kind);
  }

  partials(): string[] {
    return [...this.files.local.keys()].filter((p) => p.endsWith('.partial'));
  }

  /** Runs the clock a second at a time until the transfer has ended, for at most `limitMs`. */
  async settle(store: TransferStore, id: number, limitMs = 60_000): Promise<void> {
    for (let spent = 0; spent < limitMs; spent += 1_000) {
      const state = store.record(id)?.state;
      if (state === 'completed' || state === 'failed' || state === 'cancelled') return;
      await run(1_000);
    }
  }

  stop(): void {
    for (const s of this.stores.splice(0)) s.stop();
  }

  /** Held bytes left to the core's age limit are expected in this test: it is about that limit. */
  expectExpiry(): void {
    this.#expiryExpected = true;
  }

  #expiryExpected = false;

  /**
   * A test's end: stops the stores, checks that neither fake saw a protocol
   * violation and that the page took or let go of every chunk the core held
   * for it (none left held, none left to age out), and puts the clock and console back.
   */
  async finish(): Promise<void> {
    this.stop();
    expect(this.fake.core.violations).toEqual([]);
    expect(this.files.violations).toEqual([]);
    // Releases go out in batches: the last one is let through before the count.
    await vi.advanceTimersByTimeAsync(0);
    expect(this.files.heldChunks, 'chunks left held in the core').toBe(0);
    if (!this.#expiryExpected) expect(this.files.expiredRefs, 'chunks left to age out in the core').toEqual([]);
    vi.useRealTimers();
    vi.restoreAllMocks();
  }
}
