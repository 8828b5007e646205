import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { HELD_CHUNK_MS, overBound, type FakeFiles, type FakeFilesOptions } from '$lib/ipc/testing/fake-files';
import type { FakeSessions } from '$lib/files/testing/fake-sessions.svelte';
import type { TransferStore } from '../transfers.svelte';
import { DownloadCredit } from './download-credit';
import { MiB, pattern, run, sha, TransferRig } from './testing/transfer-rig';
import { CREDIT_IDLE_MS, HOST_OPENING_WINDOW_MAX, rateFactor, RESUME_CREDIT } from './pacing';
import { HELD_READ_KEEP_MS } from './upload-pump';

const KiB = 1_024;
vi.setConfig({ testTimeout: 60_000 });

let current: TransferRig | undefined;
let fake: FakeBridge;
let files: FakeFiles;
let sessions: FakeSessions;

const ops = (kind: string) => (fake.calls('multi_file_op') as Array<{ req: { op: { kind: string } } }>).filter((c) => c.req.op.kind === kind);
const uploadChunks = () => fake.calls('multi_file_upload_chunk') as Array<{ offset: number; bytes?: unknown; bytes_b64?: string; bytes_ref?: number }>;
const credits = () => fake.calls('multi_file_download_credit') as Array<{ bytes: number }>;

function rig(options: FakeFilesOptions = {}): TransferStore {
  current = new TransferRig(options);
  ({ fake, files, sessions } = current);
  return current.store();
}

const makeStore = (): TransferStore => current!.store();

/** Runs the clock in small steps until the transfer has ended or `limitMs` has passed; answers the time spent. */
async function finish(store: TransferStore, id: number, limitMs: number, stepMs = 10): Promise<number> {
  let spent = 0;
  for (; spent < limitMs; spent += stepMs) {
    const state = store.record(id)?.state;
    if (state === 'completed' || state === 'failed' || state === 'cancelled') break;
    await run(stepMs);
  }
  await run(stepMs);
  return spent;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  current = undefined;
});

afterEach(() => {
  if (current !== undefined) return current.finish();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('download credit', () => {
  /** A host that honours credit: it sends what it holds, in chunks, and waits for more. */
  function simulate(window: number, chunk: number, level: () => number, fileBytes: number) {
    let hostCredit = window;
    let sent = 0;
    let written = 0;
    let granted = 0;
    const creditAfterRound: number[] = [];
    const credit = new DownloadCredit({
      send: async (bytes) => {
        hostCredit += bytes;
        granted += bytes;
      },
      wanting: () => written < fileBytes
    });
    for (let round = 0; sent < fileBytes && round < 10_000; round++) {
      const burst: number[] = [];
      while (hostCredit > 0 && sent < fileBytes) {
        const n = Math.min(chunk, hostCredit, fileBytes - sent);
        hostCredit -= n;
        sent += n;
        burst.push(n);
        expect(credit.receive(n)).toBe(true);
      }
      burst.forEach((n, i) => {
        written += n;
        credit.earned(n, level(), i === burst.length - 1);
      });
      expect(hostCredit).toBeLessThanOrEqual(window);
      expect(granted).toBeLessThanOrEqual(written);
      if (sent < fileBytes) creditAfterRound.push(hostCredit);
    }
    credit.stop();
    return { sent, creditAfterRound };
  }

  test.each([
    [MiB, 0],
    [MiB, 128],
    [MiB, 255],
    [16 * MiB, 255],
    [64 * MiB, 192]
  ])('a host opening with %i bytes at level %i is left that share of its window after every round', (window, level) => {
    const { sent, creditAfterRound } = simulate(window, 64 * KiB, () => level, 4 * window);
    expect(sent).toBe(4 * window);
    expect(creditAfterRound.length).toBeGreaterThan(0);
    // Never down to nothing, which would leave the host waiting for the idle grant.
    for (const c of creditAfterRound) expect(c).toBeGreaterThanOrEqual(Math.floor(window * rateFactor(level)));
  });

  test('when the pressure falls, the whole window is back at once', () => {
    let level = 255;
    let hostCredit = MiB;
    const credit = new DownloadCredit({ send: async (b) => void (hostCredit += b), wanting: () => true });
    for (let i = 0; i < 16; i++) credit.receive(64 * KiB);
    hostCredit = 0;
    for (let i = 0; i < 16; i++) credit.earned(64 * KiB, level, i === 15);
    expect(hostCredit).toBe(Math.floor(MiB * rateFactor(255)));
    level = 0;
    credit.relieved(level);
    expect(hostCredit).toBe(MiB);
    credit.stop();
  });

  test('a host may run ahead of the grants by any honest opening window, and no further', () => {
    const credit = new DownloadCredit({ send: async () => {}, wanting: () => true });
    expect(credit.receive(HOST_OPENING_WINDOW_MAX)).toBe(true);
    expect(credit.receive(1)).toBe(false);
    credit.stop();
  });
});

describe('downloads', () => {
  // An honest host chooses its own opening window; at 255 the page grants little, so the host runs far ahead.
  test.each([
    [16, 0],
    [16, 255],
    [64, 255]
  ])('a host opening with %i MiB at level %i is never taken for one that ignores credit', async (windowMiB, level) => {
    const store = rig({ initialWindow: windowMiB * MiB, pressure: () => level });
    const src = pattern((windowMiB + 3) * MiB, windowMiB);
    files.put(files.host('s1'), '/h/big', src);
    const id = await store.startDownload('s1', '/h/big', '/l/big');
    await finish(store, id, 60_000, 500);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.local, '/l/big'))).toBe(sha(src));
  });

  test('under pressure 255 held for the whole transfer, credit flows without waiting for the idle grant, in batches', async () => {
    const store = rig({ chunkBytes: 64 * KiB, initialWindow: MiB, pressure: () => 255 });
    const src = pattern(8 * MiB, 5);
    files.put(files.host('s1'), '/h/f', src);
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    const spent = await finish(store, id, 10 * CREDIT_IDLE_MS);
    expect(store.record(id)).toMatchObject({ state: 'completed', pressureLevel: 255 });
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));
    expect(spent).toBeLessThan(CREDIT_IDLE_MS);
    expect(credits().every((c) => c.bytes <= MiB)).toBe(true);

    // Unpressured, one grant stands for several chunks.
    const calm = rig({ chunkBytes: 64 * KiB, initialWindow: MiB });
    files.put(files.host('s1'), '/h/f', src);
    const again = await calm.startDownload('s1', '/h/f', '/l/f');
    await finish(calm, again, CREDIT_IDLE_MS);
    expect(calm.record(again)!.state).toBe('completed');
    expect(credits().length).toBeLessThan(src.length / (64 * KiB) / 2);
  });

  test('each chunk goes to the core as it arrives, without waiting for the answers to the writes before it', async () => {
    const store = rig({ chunkBytes: 64 * KiB, initialWindow: MiB });
    const src = pattern(MiB, 7);
    files.put(files.host('s1'), '/h/f', src);
    fake.core.hold('fs.write');
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    await run(100);
    // The whole opening window is asked for while no write has been answered.
    expect(fake.calls('fs.write')).toHaveLength(16);
    expect(store.record(id)!.transferredBytes).toBe(0);
    fake.core.unhold('fs.write');
    await finish(store, id, 5_000);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));
  });

  test('a cancel that comes while the finished file closes leaves the destination as it was', async () => {
    const store = rig();
    const old = pattern(9, 9);
    files.put(files.local, '/l/f', old);
    files.put(files.host('s1'), '/h/f', pattern(MiB, 8));
    fake.core.hold('resources.close');
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    await run(100);
    expect(fake.calls('resources.close')).toHaveLength(1);
    const cancelled = store.cancel(id);
    fake.core.unhold('resources.close');
    await cancelled;
    await run(100);
    expect(store.record(id)!.state).toBe('cancelled');
    expect(files.file(files.local, '/l/f')).toEqual(old);
    expect(current!.partials()).toEqual([]);
  });

  test.each([
    ['lands: the download is completed and the destination is the new file', true, 'completed'],
    ['fails: the download failed, says why, and the destination is as it was', false, 'failed']
  ] as const)('a cancel while the final rename is under way waits for it; when the rename %s', async (_, lands, state) => {
    const store = rig();
    const old = pattern(9, 9);
    const src = pattern(MiB, 8);
    files.put(files.local, '/l/f', old);
    files.put(files.host('s1'), '/h/f', src);
    const release = files.holdLocal('fs.rename', (a) => a.newPath === '/l/f');
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    const partial = store.record(id)!.partialPath!;
    await fake.core.waitForCall('fs.rename', { oldPath: partial });
    const cancelled = store.cancel(id);
    await run(100);
    if (!lands) files.local.delete(partial);
    release();
    await cancelled;
    await run(100);
    expect(store.record(id)).toMatchObject(lands ? { state } : { state, error: expect.stringContaining('rename failed') });
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(lands ? src : old));
    expect(current!.partials()).toEqual([]);
    // The host had sent the whole file: there is nothing to cancel there.
    expect(ops('CancelTransfer')).toEqual([]);
  });

  test('progress reaches the list a few times a second, not once per chunk', async () => {
    const store = rig({ chunkBytes: 64 * KiB, initialWindow: MiB, chunkIntervalMs: 5 });
    const src = pattern(16 * MiB, 6);
    files.put(files.host('s1'), '/h/f', src);
    let changes = 0;
    const stopCounting = $effect.root(() => {
      $effect(() => {
        void store.list;
        changes++;
      });
    });
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    const spent = await finish(store, id, 10_000);
    stopCounting();
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    // 256 chunks over more than a second.
    expect(spent).toBeGreaterThan(1_000);
    expect(changes).toBeLessThan(Math.ceil(spent / 250) + 10);
  });
});

describe('uploads', () => {
  test('the next chunk is read while the last one crosses the bridge, chunks go as refs to the bytes the core holds, and 8 stay unacknowledged at most', async () => {
    const store = rig();
    await store.restored;
    const src = pattern(10 * MiB + 7, 3);
    files.put(files.local, '/l/up', src);
    const release = files.holdUploadChunks();
    const id = await store.startUpload('s1', '/l/up', '/h/up', 'up', src.length, 0);
    await run(10);
    expect(uploadChunks()).toHaveLength(1);
    expect(fake.calls('fs.read_held')).toHaveLength(2);

    // The host's acknowledgements held back: the window fills at 8 chunks, with nothing read beyond it.
    files.answering = false;
    release();
    await run(10);
    expect(uploadChunks().map((c) => c.offset)).toEqual(Array.from({ length: 8 }, (_, i) => i * MiB));
    expect(fake.calls('fs.read_held')).toHaveLength(8);

    files.resumeHost();
    await finish(store, id, 2_000);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.host('s1'), '/h/up'))).toBe(sha(src));
    // Each send names the bytes of one read, which the core gave up to it.
    const reads = fake.calls('fs.read_held');
    expect(uploadChunks().every((c) => c.bytes === undefined && c.bytes_b64 === undefined)).toBe(true);
    expect(uploadChunks().map((c) => [c.offset, files.heldLength(c.bytes_ref!)])).toEqual(
      Array.from({ length: 11 }, (_, i) => [i * MiB, i < 10 ? MiB : 7])
    );
    expect(reads).toHaveLength(11);
    expect(files.heldChunks).toBe(0);
  });

  const SEEK_ERROR = 'Input/output error (os error 5)';

  test('a source that cannot be positioned where the host goes on fails the resumed upload, and nothing is sent from the wrong place', async () => {
    const store = rig();
    await store.restored;
    const src = pattern(3 * MiB, 4);
    files.put(files.local, '/l/up', src);
    files.cutAfter('s1', MiB, Infinity);
    const id = await store.startUpload('s1', '/l/up', '/h/up', 'up', src.length, 0);
    await run(10);
    sessions.drop('s1');
    await run(0);
    files.reconnectHost('s1');
    const sentBefore = uploadChunks().length;
    fake.core.answer('fs.seek', { error: SEEK_ERROR });
    sessions.reconnected('s1');
    await finish(store, id, 5_000);
    expect(store.record(id)).toMatchObject({ state: 'failed', error: `Resume failed: could not position the source at byte ${MiB}: ${SEEK_ERROR}` });
    expect(uploadChunks()).toHaveLength(sentBefore);
    expect(ops('CancelTransfer')).toHaveLength(1);
    expect(files.file(files.host('s1'), '/h/up')).toBeUndefined();
    expect(files.openHandles).toBe(0);
  });

  test('a restored upload whose source cannot be positioned fails before the host is asked again', async () => {
    const first = rig();
    await first.restored;
    const src = pattern(4 * MiB, 5);
    files.put(files.local, '/l/up', src);
    files.cutAfter('s1', 2 * MiB, Infinity);
    const id = await first.startUpload('s1', '/l/up', '/h/up', 'up', src.length, 0);
    await run(1_000);
    expect(first.record(id)!.transferredBytes).toBe(2 * MiB);
    sessions.drop('s1');
    await run(0);
    await first.flushManifest();
    first.stop();

    // The application starts again; the host still holds the first 2 MiB.
    files.reconnectHost('s1');
    fake.core.answer('fs.seek', { error: SEEK_ERROR });
    const second = makeStore();
    await second.restored;
    sessions.reconnected('s1');
    await finish(second, id, 5_000);
    expect(second.record(id)).toMatchObject({ state: 'failed', error: `Could not re-open local file: could not position the source at byte ${2 * MiB}: ${SEEK_ERROR}` });
    expect(ops('StartUpload')).toHaveLength(1);
    expect(files.file(files.host('s1'), '/h/up')).toBeUndefined();
  });
});

describe('relays go at the destination\'s pace', () => {
  /** A relay s1 → s2 of `src`, the source opening with `openingMiB`, the destination acknowledging at `pace`. */
  async function relay(openingMiB: number, src: Uint8Array, pace: 'never' | number): Promise<{ store: TransferStore; id: number }> {
    const store = rig({ initialWindow: openingMiB * MiB });
    files.ackPace.set('s2', pace);
    sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
    files.mkdirs(files.host('s2'), '/b');
    files.put(files.host('s1'), '/h/f', src);
    return { store, id: await store.startCrossHost('s1', '/h/f', 's2', '/b/f') };
  }
  /** What the viewer holds of the relay: chunks waiting in the core, and those sent on that the destination has not acknowledged. */
  const held = () => files.heldBytes + files.unacked('s2');

  test.each([2, 8, 12])('a destination that never acknowledges: with a source opening %i MiB, at most one upload window goes to it and nothing more is asked of the source', async (openingMiB) => {
    const src = pattern(24 * MiB, 3);
    const { store, id } = await relay(openingMiB, src, 'never');
    await run(5_000);
    expect(store.record(id)).toMatchObject({ state: 'running', transferredBytes: openingMiB * MiB });
    expect(files.unacked('s2')).toBe(Math.min(openingMiB * MiB, RESUME_CREDIT));
    expect(held()).toBe(openingMiB * MiB);
    expect(credits()).toEqual([]);
    // A cancel lets go of what waits in the core (the rig's end checks that nothing is left).
    await store.cancel(id);
  });

  test('a destination that acknowledges slowly gets the file byte for byte, never more than one window ahead of it', async () => {
    const src = pattern(24 * MiB + 5, 4);
    const { store, id } = await relay(12, src, 40);
    let most = 0;
    let mostHeld = 0;
    for (let spent = 0; spent < 20_000 && store.record(id)!.state === 'running'; spent += 10) {
      await run(10);
      most = Math.max(most, files.unacked('s2'));
      mostHeld = Math.max(mostHeld, held());
    }
    await run(100);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.host('s2'), '/b/f'))).toBe(sha(src));
    expect(most).toBe(RESUME_CREDIT);
    expect(mostHeld).toBeLessThanOrEqual(12 * MiB);
    // The source was granted what the destination took beyond its opening window, and no more.
    expect(credits().reduce((sum, c) => sum + c.bytes, 0)).toBeLessThanOrEqual(src.length);
  });
});

describe('chunk bytes held in the core', () => {
  const writes = () => fake.calls('fs.write') as Array<{ data_b64?: string; data_ref?: number }>;
  /** The core's refusal of an upload chunk whose held bytes it cannot take. */
  const refusedSend = (why: string) => `invalid args \`bytes_ref\` for command \`multi_file_upload_chunk\`: ${why}`;
  /** The form every call used: the page hands on chunks in the form they came in. */
  const formsOf = (calls: Array<Record<string, unknown>>, b64: string, ref: string) =>
    new Set(calls.map((c) => (typeof c[ref] === 'number' && c[b64] === undefined ? 'ref' : typeof c[b64] === 'string' && c[ref] === undefined ? 'base64' : 'other')));

  test.each(['ref', 'base64'] as const)('downloads with chunks sent as %s arrive byte for byte, an empty file included, and leave nothing held', async (chunkForm) => {
    const store = rig({ chunkForm, chunkBytes: 64 * KiB + 1, initialWindow: MiB });
    const src = pattern(3 * MiB + 5, 8);
    files.put(files.host('s1'), '/h/f', src);
    files.put(files.host('s1'), '/h/empty', new Uint8Array());
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    const empty = await store.startDownload('s1', '/h/empty', '/l/empty');
    await finish(store, id, 10_000);
    await finish(store, empty, 1_000);
    expect([store.record(id), store.record(empty)]).toMatchObject([
      { state: 'completed', transferredBytes: src.length },
      { state: 'completed', transferredBytes: 0 }
    ]);
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));
    expect(files.file(files.local, '/l/empty')).toEqual(new Uint8Array());
    expect(formsOf(writes(), 'data_b64', 'data_ref')).toEqual(new Set([chunkForm]));
    expect(files.heldChunks).toBe(0);
    expect(current!.partials()).toEqual([]);
  });

  test.each(['ref', 'base64'] as const)('a relay with chunks sent as %s hands each on in that form, and the destination gets the file byte for byte', async (chunkForm) => {
    const store = rig({ chunkForm, chunkBytes: 256 * KiB + 3 });
    sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
    files.mkdirs(files.host('s2'), '/b');
    const src = pattern(2 * MiB + 3, 9);
    files.put(files.host('s1'), '/h/f', src);
    const id = await store.startCrossHost('s1', '/h/f', 's2', '/b/f');
    await finish(store, id, 10_000);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.host('s2'), '/b/f'))).toBe(sha(src));
    expect(formsOf(uploadChunks(), 'bytes_b64', 'bytes_ref')).toEqual(new Set([chunkForm]));
    expect(uploadChunks().map((c) => c.offset)).toEqual(Array.from({ length: Math.ceil(src.length / (256 * KiB + 3)) }, (_, i) => i * (256 * KiB + 3)));
    expect(files.heldChunks).toBe(0);
  });

  test.each([
    ['a short pause keeps the chunk read ahead', 10_000, 0],
    ['a pause longer than the page keeps a chunk reads it again and lets the old one go', HELD_READ_KEEP_MS + 10_000, 1],
    ['a pause longer than the core holds bytes reads that chunk again', HELD_CHUNK_MS + 1_000, 1]
  ])('an upload: %s, and the file arrives whole', async (_, pauseMs, rereads) => {
    expect(HELD_READ_KEEP_MS + 10_000).toBeLessThan(HELD_CHUNK_MS);
    const store = rig();
    // Over a long pause the core lets the chunk read ahead go before the page reads it again.
    const expired = pauseMs >= HELD_CHUNK_MS;
    if (expired) current!.expectExpiry();
    await store.restored;
    const src = pattern(3 * MiB + 11, 6);
    files.put(files.local, '/l/up', src);
    const release = files.holdUploadChunks();
    const id = await store.startUpload('s1', '/l/up', '/h/up', 'up', src.length, 0);
    // The first chunk crosses while the second is read ahead; the pause comes before the second goes.
    await run(10);
    expect(fake.calls('fs.read_held')).toHaveLength(2);
    store.pause(id);
    release();
    await run(pauseMs);
    expect(files.heldChunks).toBe(expired ? 0 : 1);
    await store.resume(id);
    await finish(store, id, 5_000);
    expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(sha(files.file(files.host('s1'), '/h/up'))).toBe(sha(src));
    expect(fake.calls('fs.seek').map((c) => c.offset)).toEqual(rereads === 0 ? [] : [MiB]);
    expect(fake.calls('fs.read_held')).toHaveLength(4 + rereads);
    expect(files.heldChunks).toBe(0);
  });

  test('an upload whose held chunk the core dropped before the send took it fails, and the host is told', async () => {
    const store = rig();
    current!.expectExpiry();
    await store.restored;
    files.put(files.local, '/l/up', pattern(2 * MiB, 2));
    // The core is slow to take the first chunk: by the time it does, the bytes are gone.
    const release = files.holdUploadChunks();
    const id = await store.startUpload('s1', '/l/up', '/h/up', 'up', 2 * MiB, 0);
    await run(HELD_CHUNK_MS);
    const [first] = uploadChunks();
    release();
    await finish(store, id, 2_000);
    expect(store.record(id)).toMatchObject({ state: 'failed', error: refusedSend(`no held chunk ${first.bytes_ref} (taken already, or dropped)`) });
    expect(ops('CancelTransfer')).toHaveLength(1);
    expect(files.file(files.host('s1'), '/h/up')).toBeUndefined();
    expect(files.openHandles).toBe(0);
  });

  test('a host that sends past what its session may hold fails its own download cleanly; another session\'s goes on', async () => {
    const store = rig({ initialWindow: 8 * MiB, sessionHeldBytes: 4 * MiB });
    sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
    files.put(files.host('s1'), '/h/f', pattern(8 * MiB, 1));
    const other = pattern(3 * MiB, 2);
    files.put(files.host('s2'), '/h/g', other);
    files.put(files.local, '/l/f', pattern(5, 5));
    // The page's writes wait their turn while both hosts send their opening windows.
    fake.core.hold('fs.write');
    const over = await store.startDownload('s1', '/h/f', '/l/f');
    const within = await store.startDownload('s2', '/h/g', '/l/g');
    await run(10);
    fake.core.unhold('fs.write');
    await finish(store, over, 2_000);
    await finish(store, within, 2_000);
    expect(store.record(over)).toMatchObject({ state: 'failed', error: `local write failed: ${overBound(over, 's1', 4 * MiB)}` });
    expect(files.file(files.local, '/l/f')).toEqual(pattern(5, 5));
    expect(store.record(within)!.state).toBe('completed');
    expect(sha(files.file(files.local, '/l/g'))).toBe(sha(other));
    expect(current!.partials()).toEqual([]);
    expect(files.openHandles).toBe(0);
  });

  describe('the page lets go at once of every chunk it will not write or send', () => {
    const chunk = (session: string, id: number, offset: number, ref: number): void =>
      void fake.core.emit('multi-file-transfer-chunk-event', { session_id: session, transfer_id: id, offset, bytes_ref: ref, length: 4, eof: false });
    const held = () => files.holdChunk(pattern(4, 3));
    /** The page listens once it has started a transfer: here one of a file the host does not have. */
    const listening = (store: TransferStore) => store.startDownload('s1', '/h/none', '/l/none').catch(() => {});
    /** A download from a host that sends nothing of its own: the row's chunks are all it gets. */
    async function silentDownload(store: TransferStore): Promise<number> {
      files.put(files.host('s1'), '/h/f', pattern(KiB, 1));
      return store.startDownload('s1', '/h/f', '/l/f');
    }
    /** An upload whose first chunk waits in the core while the second is read ahead. */
    async function uploadReadAhead(store: TransferStore): Promise<{ id: number; release: () => void; src: Uint8Array }> {
      await store.restored;
      const src = pattern(3 * MiB, 6);
      files.put(files.local, '/l/up', src);
      const release = files.holdUploadChunks();
      const id = await store.startUpload('s1', '/l/up', '/h/up', 'up', src.length, 0);
      await run(10);
      expect(fake.calls('fs.read_held')).toHaveLength(2);
      return { id, release, src };
    }

    test.each<[string, (store: TransferStore) => Promise<void>]>([
      [
        'a chunk of no transfer the page has',
        async (store) => {
          await listening(store);
          chunk('s1', 99, 0, held());
        }
      ],
      ['a chunk for a download from another session than its own', async (store) => chunk('s2', await silentDownload(store), 0, held())],
      [
        'chunks still coming after their download failed',
        async (store) => {
          const id = await silentDownload(store);
          chunk('s1', id, 8, held());
          chunk('s1', id, 0, held());
        }
      ],
      [
        'the chunks a relay holds back for its destination, when a chunk out of place fails it',
        async (store) => {
          sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
          files.mkdirs(files.host('s2'), '/b');
          files.ackPace.set('s2', 'never');
          files.put(files.host('s1'), '/h/f', pattern(16 * MiB, 2));
          const id = await store.startCrossHost('s1', '/h/f', 's2', '/b/f');
          // The source runs 12 MiB ahead: more than the destination may be sent unacknowledged.
          for (let at = 0; at < 12 * MiB; at += MiB) {
            fake.core.emit('multi-file-transfer-chunk-event', { session_id: 's1', transfer_id: id, offset: at, bytes_ref: files.holdChunk(pattern(MiB, at)), length: MiB, eof: false });
          }
          await run(100);
          expect(files.heldBytes).toBe(12 * MiB - RESUME_CREDIT);
          chunk('s1', id, 0, held());
          await run(100);
          expect(store.record(id)!.state).toBe('failed');
        }
      ],
      [
        'the chunk an upload read ahead, when it is cancelled while paused',
        async (store) => {
          const { id, release } = await uploadReadAhead(store);
          store.pause(id);
          release();
          await run(100);
          await store.cancel(id);
        }
      ],
      [
        'the chunk an upload read ahead, when it restarts on a new connection',
        async (store) => {
          const { id, release, src } = await uploadReadAhead(store);
          sessions.drop('s1');
          await run(10);
          release();
          sessions.reconnected('s1');
          await finish(store, id, 5_000);
          expect(store.record(id)!.state).toBe('completed');
          expect(sha(files.file(files.host('s1'), '/h/up'))).toBe(sha(src));
        }
      ]
    ])('%s', async (_, scenario) => {
      const store = rig({ initialWindow: 0 });
      fake.core.answer('multi_file_download_credit', { result: null });
      await scenario(store);
      await run(100);
      expect(files.heldChunks).toBe(0);
    });

    test('a burst of dropped chunks goes back in one call', async () => {
      const store = rig();
      await listening(store);
      const refs = [held(), held(), held()];
      for (const ref of refs) chunk('s1', 99, 0, ref);
      await run(10);
      expect(fake.calls('fs.release_held')).toEqual([{ refs }]);
    });
  });

  describe('chunks that cannot be taken fail the transfer cleanly', () => {
    type Emit = (fields: Record<string, unknown>) => void;
    /** Each row sends the transfer its chunks; `error` is what the transfer fails with (`ref`: a held chunk of 4 bytes, made first). */
    const rows: Array<[string, (emit: Emit, ref: number) => Promise<void> | void, (ref: number) => string]> = [
      ['base64 and a ref both', (emit, ref) => emit({ offset: 0, bytes_b64: 'AAAA', bytes_ref: ref, length: 3 }), () => 'chunk at offset 0 carries its bytes both as base64 and by ref'],
      ['no bytes at all', (emit) => emit({ offset: 0 }), () => 'chunk at offset 0 carries no bytes'],
      ['a ref without its length', (emit, ref) => emit({ offset: 0, bytes_ref: ref }), () => 'chunk at offset 0 names held bytes without their length'],
      ['base64 with a length', (emit) => emit({ offset: 0, bytes_b64: 'AAAA', length: 3 }), () => 'chunk at offset 0 gives a length without a ref'],
      ['a ref never given', (emit) => emit({ offset: 0, bytes_ref: 999, length: 4 }), () => 'no held chunk 999 (taken already, or dropped)'],
      [
        'a ref used already',
        (emit, ref) => {
          emit({ offset: 0, bytes_ref: ref, length: 4 });
          emit({ offset: 4, bytes_ref: ref, length: 4 });
        },
        (ref) => `no held chunk ${ref} (taken already, or dropped)`
      ],
      [
        'a ref held for longer than the core keeps it',
        async (emit, ref) => {
          current!.expectExpiry();
          await run(HELD_CHUNK_MS);
          emit({ offset: 0, bytes_ref: ref, length: 4 });
        },
        (ref) => `no held chunk ${ref} (taken already, or dropped)`
      ]
    ];
    let emitted: Array<Record<string, unknown>> = [];
    const emitter = (session: string, id: number): Emit => (fields) => {
      emitted.push(fields);
      fake.core.emit('multi-file-transfer-chunk-event', { session_id: session, transfer_id: id, eof: false, ...fields });
    };
    /** The row's ref is the test's own to let go when no chunk named it; one that did is the page's. */
    const releaseUnsent = (ref: number) => {
      if (!emitted.some((f) => f.bytes_ref === ref)) files.release([ref]);
      emitted = [];
    };
    const isWrite = (error: string) => error.startsWith('no held chunk');
    /** A host that sends nothing of its own, even for the credit the row's chunks earn: they are all the transfer gets. */
    function silentHost(): TransferStore {
      const store = rig({ initialWindow: 0 });
      fake.core.answer('multi_file_download_credit', { result: null });
      return store;
    }

    test.each(rows)('a download given %s', async (_, send, error) => {
      const store = silentHost();
      const old = pattern(5, 5);
      files.put(files.host('s1'), '/h/f', pattern(KiB, 1));
      files.put(files.local, '/l/f', old);
      const ref = files.holdChunk(pattern(4, 3));
      const id = await store.startDownload('s1', '/h/f', '/l/f');
      await send(emitter('s1', id), ref);
      await finish(store, id, 1_000);
      const text = error(ref);
      expect(store.record(id)).toMatchObject({ state: 'failed', error: isWrite(text) ? `local write failed: ${text}` : text });
      expect(current!.partials()).toEqual([]);
      expect(files.file(files.local, '/l/f')).toEqual(old);
      expect(files.openHandles).toBe(0);
      expect(ops('CancelTransfer')).toHaveLength(1);
      releaseUnsent(ref);
    });

    test.each(rows)('a relay given %s', async (_, send, error) => {
      const store = silentHost();
      sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
      files.mkdirs(files.host('s2'), '/b');
      files.put(files.host('s1'), '/h/f', pattern(KiB, 1));
      const ref = files.holdChunk(pattern(4, 3));
      const id = await store.startCrossHost('s1', '/h/f', 's2', '/b/f');
      await send(emitter('s1', id), ref);
      await finish(store, id, 1_000);
      const text = error(ref);
      expect(store.record(id)).toMatchObject({ state: 'failed', error: isWrite(text) ? `cross-host forward failed: ${refusedSend(text)}` : text });
      expect(current!.ops('CancelTransfer').map((c) => c.sessionId)).toEqual(['s1', 's2']);
      expect(files.file(files.host('s2'), '/b/f')).toBeUndefined();
      releaseUnsent(ref);
    });
  });
});
