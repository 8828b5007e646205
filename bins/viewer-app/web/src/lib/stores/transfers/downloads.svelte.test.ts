import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { installFakeFiles, testHostPressure, type FakeFiles, type FakeFilesOptions } from '$lib/ipc/testing/fake-files';
import { createFileOpClient } from '$lib/files/file-op-client';
import { FakeSessions } from '$lib/files/testing/fake-sessions.svelte';
import { createTransferStore, type TransferStore } from '../transfers.svelte';
import { PARTIAL_GONE } from './downloads';
import { HOST_OPENING_WINDOW_MAX } from './pacing';

const MiB = 1_048_576;
vi.setConfig({ testTimeout: 60_000 });

let fake: FakeBridge;
let files: FakeFiles;
let sessions: FakeSessions;
let stores: TransferStore[];

const sha = (bytes: Uint8Array | undefined) => (bytes === undefined ? 'missing' : createHash('sha256').update(bytes).digest('hex'));
function pattern(n: number, seed = 1): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 31 + seed * 7 + (i >> 10)) % 256;
  return out;
}
const run = (ms = 2_000) => vi.advanceTimersByTimeAsync(ms);
const partials = () => [...files.local.keys()].filter((p) => p.endsWith('.partial'));
const hostCancels = () => (fake.calls('multi_file_op') as Array<{ req: { op: { kind: string } } }>).filter((c) => c.req.op.kind === 'CancelTransfer');
const starts = () => (fake.calls('multi_file_op') as Array<{ req: { op: { kind: string; resume_from_offset?: number | null } } }>).filter((c) => c.req.op.kind === 'StartDownload');

function rig(options: FakeFilesOptions = {}): TransferStore {
  fake = createFakeBridge();
  files = installFakeFiles(fake.core, options);
  files.mkdirs(files.local, '/l');
  files.mkdirs(files.host('s1'), '/h');
  return makeStore();
}

function makeStore(): TransferStore {
  const s = createTransferStore({ bridge: fake.source, fileOps: createFileOpClient(fake.source), sessions, now: () => Date.now() });
  stores.push(s);
  return s;
}

/** Runs the clock a second at a time until the transfer has ended, for at most `limitMs`, then lets its wind-down (close, remove, cancel) finish. */
async function settle(store: TransferStore, id: number, limitMs = 120_000): Promise<void> {
  for (let spent = 0; spent < limitMs; spent += 1_000) {
    const state = store.record(id)?.state;
    if (state === 'completed' || state === 'failed' || state === 'cancelled') return void (await run(100));
    await run(1_000);
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  sessions = new FakeSessions();
  sessions.add('s1', 'connected', { targetDeviceId: 'dev-1' });
  stores = [];
});

afterEach(() => {
  for (const s of stores) s.stop();
  expect(fake.core.violations).toEqual([]);
  expect(files.violations).toEqual([]);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('under host pressure', () => {
  // The host also reports 255 whenever a download's credit runs out, as the test host does.
  test.each([
    [0, 'sustained'],
    [0, 'as a burst, then 0'],
    [26, 'sustained'],
    [26, 'as a burst, then 0'],
    [128, 'sustained'],
    [128, 'as a burst, then 0'],
    [255, 'sustained'],
    [255, 'as a burst, then 0']
  ])('a 32 MiB download completes at level %i %s', async (level, shape) => {
    const base = shape === 'sustained' ? () => level : (d: { sent: number }) => (d.sent < 4 * MiB ? level : 0);
    const store = rig({ pressure: testHostPressure(base) });
    const src = pattern(32 * MiB, level);
    files.put(files.host('s1'), '/h/big', src);
    const id = await store.startDownload('s1', '/h/big', '/l/big');
    await settle(store, id);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.local, '/l/big'))).toBe(sha(src));
  }, 180_000);
});

describe('resuming after a restart', () => {
  const src = pattern(5 * MiB, 4);
  const old = pattern(100, 9);
  const RECORDED = 2 * MiB;

  test.each([
    ['longer than', 3 * MiB],
    ['as long as', RECORDED],
    ['shorter than', MiB],
    ['missing, unlike', null]
  ] as const)('a partial %s the manifest\'s offset, with the host\'s end of file early, exact and late', async (_, partialSize) => {
    for (const [eof, announced] of [['early', src.length + 4096], ['exact', src.length], ['late', src.length - 4096]] as const) {
      rig();
      const id = 40;
      const partialPath = `/l/f.${id}.partial`;
      files.put(files.host('s1'), '/h/f', src);
      files.announce.set('/h/f', announced);
      files.put(files.local, '/l/f', old);
      if (partialSize !== null) files.put(files.local, partialPath, src.slice(0, partialSize));
      files.put(files.local, '/data/app/transfers.json', new TextEncoder().encode(JSON.stringify({ version: 1, entries: [
        { id, sessionId: 's1', targetDeviceId: 'dev-1', direction: 'download', srcPath: '/h/f', destPath: '/l/f', partialPath, name: 'f', totalBytes: announced, transferredBytes: RECORDED, state: 'paused', startedAt: 1, ackedOffset: 0, pressureLevel: 0 }
      ] })));
      const store = makeStore();
      await store.restored;
      await store.resume(id);
      await settle(store, id);
      const rec = store.record(id)!;
      if (partialSize !== null && eof === 'exact') {
        expect(rec.state, eof).toBe('completed');
        expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));
        expect(starts().at(-1)?.req.op.resume_from_offset).toBe(partialSize);
      } else {
        expect(rec.state, eof).toBe('failed');
        expect(files.file(files.local, '/l/f'), eof).toEqual(old);
        if (partialSize === null) {
          expect(rec.error).toBe(PARTIAL_GONE);
          expect(starts()).toEqual([]);
        } else {
          expect(rec.error).toMatch(eof === 'early' ? /^end of file at 5242880 bytes, announced 5246976$/ : /^host sent \d+ bytes of a file announced as 5238784$/);
          expect(hostCancels()).toHaveLength(1);
        }
      }
      expect(partials(), eof).toEqual([]);
      expect(files.openHandles).toBe(0);
      for (const s of stores.splice(0)) s.stop();
    }
  });
});

describe('the manifest', () => {
  test('a steady stream is on disk within a second', async () => {
    const store = rig({ chunkIntervalMs: 100 });
    await store.restored;
    files.put(files.host('s1'), '/h/f', pattern(30 * MiB));
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    await run(1_000);
    const text = files.file(files.local, '/data/app/transfers.json');
    expect(text).toBeDefined();
    const entries = JSON.parse(new TextDecoder().decode(text)).entries as Array<{ id: number; transferredBytes: number; partialPath: string }>;
    expect(entries).toEqual([expect.objectContaining({ id, partialPath: `/l/f.${id}.partial` })]);
    expect(entries[0].transferredBytes).toBeGreaterThan(0);
    expect(fake.calls('fs.write_text_file').every((c) => String(c.path).endsWith('.tmp'))).toBe(true);
  });
});

describe('partial files', () => {
  test('two downloads to one destination keep their bytes apart, and a stranger\'s ".partial" is left alone', async () => {
    const store = rig();
    const a = pattern(3 * MiB, 1);
    const b = pattern(3 * MiB, 2);
    const stranger = pattern(10, 3);
    files.put(files.host('s1'), '/h/a', a);
    files.put(files.host('s1'), '/h/b', b);
    files.put(files.local, '/l/f.partial', stranger);
    const ida = await store.startDownload('s1', '/h/a', '/l/f');
    const idb = await store.startDownload('s1', '/h/b', '/l/f');
    expect(store.record(ida)!.partialPath).not.toBe(store.record(idb)!.partialPath);
    await settle(store, ida);
    await settle(store, idb);
    expect([store.record(ida)!.state, store.record(idb)!.state]).toEqual(['completed', 'completed']);
    expect([sha(a), sha(b)]).toContain(sha(files.file(files.local, '/l/f')));
    expect(files.file(files.local, '/l/f.partial')).toEqual(stranger);
    expect(partials()).toEqual(['/l/f.partial']);
  });

  test('a destination that leaves the folder the user chose is refused by the core, and nothing is written', async () => {
    const store = rig();
    files.put(files.host('s1'), '/h/a', pattern(10));
    files.mkdirs(files.local, '/l/in');
    await expect(store.startDownload('s1', '/h/a', '/l/in/../a', { within: '/l/in' })).rejects.toThrow(/^refusing .*: outside \/l\/in$/);
    expect(store.list[0].state).toBe('failed');
    expect(starts()).toEqual([]);
    expect(partials()).toEqual([]);
  });

  test('a partial name already taken is passed over, never opened', async () => {
    const store = rig();
    files.put(files.host('s1'), '/h/a', pattern(10));
    files.put(files.local, '/l/f.1.partial', pattern(4, 7));
    const id = await store.startDownload('s1', '/h/a', '/l/f');
    await settle(store, id);
    expect(store.record(id)).toMatchObject({ state: 'completed', partialPath: '/l/f.1-1.partial' });
    expect(files.file(files.local, '/l/f.1.partial')).toEqual(pattern(4, 7));
  });
});

describe('failures', () => {
  test('a full disk fails the download clearly, removes its partial, cancels the host, and a retry works', async () => {
    const store = rig();
    const src = pattern(3 * MiB);
    const old = pattern(5, 5);
    files.put(files.host('s1'), '/h/f', src);
    files.put(files.local, '/l/f', old);
    files.localRoom = MiB + MiB / 2;
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    await settle(store, id);
    expect(store.record(id)).toMatchObject({ state: 'failed', error: 'local write failed: No space left on device (os error 28)' });
    expect(partials()).toEqual([]);
    expect(files.file(files.local, '/l/f')).toEqual(old);
    expect(hostCancels()).toHaveLength(1);
    expect(files.openHandles).toBe(0);

    files.localRoom = Infinity;
    const again = await store.startDownload('s1', '/h/f', '/l/f');
    await settle(store, again);
    expect(store.record(again)!.state).toBe('completed');
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));
  });

  test('a host that ignores the credit it was given fails the download', async () => {
    const store = rig();
    fake.core.answer('multi_file_op', { result: null });
    const started = store.startDownload('s1', '/h/f', '/l/f');
    await run(10);
    const id = store.list[0].id;
    fake.core.emit('multi-file-transfer-pressure-event', { session_id: 's1', level: 255 });
    // Hosts choose their own opening window; one that runs further ahead of the grants than any may is refused.
    const chunk = btoa('x'.repeat(3 * MiB));
    const count = Math.floor(HOST_OPENING_WINDOW_MAX / (3 * MiB)) + 1;
    for (let i = 0; i < count; i++) fake.core.emit('multi-file-transfer-chunk-event', { session_id: 's1', transfer_id: id, offset: i * 3 * MiB, bytes_b64: chunk, eof: false });
    await run(100);
    expect(store.record(id)).toMatchObject({ state: 'failed', error: `chunk at offset ${(count - 1) * 3 * MiB} goes beyond the credit granted` });
    expect(partials()).toEqual([]);
    expect(files.openHandles).toBe(0);
    void started.catch(() => {});
  });

  test.each([
    ['opening its partial', 'open'],
    ['waiting for the host', 'host']
  ])('a download cancelled while %s leaves no file, no handle and no host transfer', async (_, at) => {
    const store = rig();
    files.put(files.host('s1'), '/h/f', pattern(3 * MiB));
    const release = at === 'open' ? files.holdLocal('fs.open') : () => files.resumeHost();
    if (at === 'host') files.answering = false;
    const started = store.startDownload('s1', '/h/f', '/l/f');
    await run(10);
    const id = store.list[0].id;
    const cancelled = store.cancel(id);
    release();
    await Promise.all([started, cancelled]);
    await run();
    expect(store.record(id)!.state).toBe('cancelled');
    expect(partials()).toEqual([]);
    expect(files.local.has('/l/f')).toBe(false);
    expect(files.openHandles).toBe(0);
    // A host asked to start is asked to cancel after its answer; one never asked hears only the store's cancel.
    const kinds = (fake.calls('multi_file_op') as Array<{ req: { op: { kind: string } } }>).map((c) => c.req.op.kind);
    expect(kinds).toEqual(at === 'open' ? ['CancelTransfer'] : ['StartDownload', 'CancelTransfer', 'CancelTransfer']);
  });
});
