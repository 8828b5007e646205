import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { installFakeFiles, type FakeFiles } from '$lib/ipc/testing/fake-files';
import { createFileOpClient } from '$lib/files/file-op-client';
import { FakeSessions, PAIRING_MS } from '$lib/files/testing/fake-sessions.svelte';
import { sourceShrank } from './transfers/upload-pump';
import { createTransferStore, downloadCredit, RESTORED, SESSION_DISCONNECTED, uploadDelayMs, type TransferStore } from './transfers.svelte';

const MiB = 1_048_576;
// Whole mebibytes cross the bridge; slow machines need the room.
vi.setConfig({ testTimeout: 20_000 });
let fake: FakeBridge;
let files: FakeFiles;
let sessions: FakeSessions;
let store: TransferStore;
let stores: TransferStore[];

const sha = (bytes: Uint8Array | undefined) => (bytes === undefined ? 'missing' : createHash('sha256').update(bytes).digest('hex'));
const pattern = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed * 7 + (i >> 10)) % 256);
const run = (ms = 2_000) => vi.advanceTimersByTimeAsync(ms);

function makeStore(): TransferStore {
  const s = createTransferStore({ bridge: fake.source, fileOps: createFileOpClient(fake.source), sessions, now: () => Date.now() });
  stores.push(s);
  return s;
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  fake = createFakeBridge();
  files = installFakeFiles(fake.core);
  sessions = new FakeSessions();
  sessions.add('s1', 'connected', { targetDeviceId: 'dev-1' });
  files.mkdirs(files.local, '/l');
  files.mkdirs(files.host('s1'), '/h');
  files.mkdirs(files.host('s1'), '/home/host');
  stores = [];
  store = makeStore();
  await store.restored;
});

afterEach(() => {
  for (const s of stores) s.stop();
  expect(fake.core.violations).toEqual([]);
  expect(files.violations).toEqual([]);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const t = (id: number) => store.record(id)!;
const chunks = () =>
  (fake.calls('multi_file_upload_chunk') as Array<{ transferId: number; offset: number; bytes_b64?: string; bytes_ref?: number }>).map((c) => ({
    ...c,
    length: c.bytes_ref !== undefined ? files.heldLength(c.bytes_ref) : atob(c.bytes_b64!).length
  }));
const credits = () => fake.calls('multi_file_download_credit') as Array<{ transferId: number; bytes: number }>;
const ops = (kind: string) => (fake.calls('multi_file_op') as Array<{ req: { op: { kind: string } } }>).filter((c) => c.req.op.kind === kind);

describe('uploads', () => {
  test('a 3 MiB file goes as 3 chunks and a finalize, and arrives whole', async () => {
    const src = pattern(3 * MiB);
    files.put(files.local, '/home/me/big.bin', src);
    const id = await store.startUpload('s1', '/home/me/big.bin', '/home/host/big.bin', 'big.bin', src.length, 1_700_000_000);
    await run();
    expect(t(id)).toMatchObject({ state: 'completed', transferredBytes: src.length, ackedOffset: src.length, targetDeviceId: 'dev-1' });
    expect(chunks().map((c) => [c.offset, c.length])).toEqual([[0, MiB], [MiB, MiB], [2 * MiB, MiB]]);
    expect(ops('FinalizeUpload')).toHaveLength(1);
    expect(sha(files.file(files.host('s1'), '/home/host/big.bin'))).toBe(sha(src));
    expect(files.openHandles).toBe(0);
  });

  test('an empty file finalizes at once without a chunk', async () => {
    files.put(files.local, '/home/me/empty', new Uint8Array());
    const id = await store.startUpload('s1', '/home/me/empty', '/home/host/empty', 'empty', 0, 0);
    await run();
    expect(t(id).state).toBe('completed');
    expect(chunks()).toEqual([]);
    expect(files.file(files.host('s1'), '/home/host/empty')).toEqual(new Uint8Array());
  });

  test('a missing source fails the record and the call', async () => {
    await expect(store.startUpload('s1', '/nope', '/home/host/x', 'x', 3, 0)).rejects.toThrow(/No such file/);
    expect(store.list[0]).toMatchObject({ state: 'failed', error: expect.stringMatching(/No such file/) });
  });

  test.each([0, 1, 2])('cancelled after chunk %i, it sends nothing more and closes its file', async (k) => {
    files.put(files.local, '/l/c', pattern(3 * MiB));
    fake.core.hold('multi_file_upload_chunk');
    const id = await store.startUpload('s1', '/l/c', '/h/c', 'c', 3 * MiB, 0);
    for (let i = 0; i < k; i++) {
      await run(10);
      expect(fake.core.release('multi_file_upload_chunk', { result: null })).toBe(true);
    }
    await run(10);
    await store.cancel(id);
    // The chunk in flight comes back after the cancel; the pump must stop there.
    fake.core.answer('multi_file_upload_chunk', { result: null });
    expect(fake.core.release('multi_file_upload_chunk', { result: null })).toBe(true);
    await run();
    expect(t(id).state).toBe('cancelled');
    expect(chunks()).toHaveLength(k + 1);
    expect(files.openHandles).toBe(0);
    expect(files.file(files.host('s1'), '/h/c')).toBeUndefined();
  });

  test('a source that shrank since its size was taken fails the upload and frees its session', async () => {
    files.put(files.local, '/l/shrunk', pattern(2 * MiB + 5));
    const id = await store.startUpload('s1', '/l/shrunk', '/h/shrunk', 'shrunk', 3 * MiB, 0);
    await run();
    expect(t(id)).toMatchObject({ state: 'failed', error: sourceShrank(2 * MiB + 5, 3 * MiB) });
    expect(store.hasActive('s1')).toBe(false);
    expect(ops('CancelTransfer')).toHaveLength(1);
    expect(files.openHandles).toBe(0);
    expect(files.file(files.host('s1'), '/h/shrunk')).toBeUndefined();
  });

  test('cancelled while opening its source, it closes the file and never asks the host', async () => {
    files.put(files.local, '/l/a', pattern(10));
    const release = files.holdLocal('fs.open');
    const started = store.startUpload('s1', '/l/a', '/h/a', 'a', 10, 0);
    await run(10);
    const id = store.list[0].id;
    await store.cancel(id);
    release();
    await started;
    await run();
    expect(t(id).state).toBe('cancelled');
    expect(ops('StartUpload')).toEqual([]);
    expect(files.openHandles).toBe(0);
  });

  test('cancelled while starting, it stays cancelled and sends nothing', async () => {
    files.put(files.local, '/home/me/a', pattern(10));
    files.answering = false;
    const started = store.startUpload('s1', '/home/me/a', '/home/host/a', 'a', 10, 0);
    await run(10);
    const id = store.list[0].id;
    const cancelled = store.cancel(id);
    files.resumeHost();
    await Promise.all([started, cancelled]);
    await run();
    expect(t(id).state).toBe('cancelled');
    expect(chunks()).toEqual([]);
    expect(files.openHandles).toBe(0);
  });
});

describe('pressure', () => {
  test.each([
    [0, 0, MiB],
    [64, 1, 785_403],
    [128, 5, 522_231],
    [192, 15, 259_059],
    [224, 36, 127_473],
    [230, 45, 104_857],
    [255, 45, 104_857]
  ])('level %i: %i ms per upload chunk, credit %i per MiB', (level, delay, credit) => {
    expect(uploadDelayMs(level)).toBe(delay);
    expect(downloadCredit(MiB, level)).toBe(credit);
  });

  test('at 255 a download keeps a tenth of the host\'s window and uploads wait 45 ms between chunks', async () => {
    files.put(files.host('s1'), '/h/tiny', pattern(1));
    await store.startDownload('s1', '/h/tiny', '/l/tiny');
    fake.core.emit('multi-file-transfer-pressure-event', { session_id: 's1', level: 255 });
    // The host's opening window is 2 MiB; past it, the page lets it hold a tenth of that.
    const src = pattern(2 * MiB + 200_000);
    files.put(files.host('s1'), '/h/f', src);
    files.put(files.local, '/l/up', pattern(2 * MiB));
    const down = await store.startDownload('s1', '/h/f', '/l/f');
    expect(t(down).pressureLevel).toBe(255);
    await run(5_000);
    expect(credits().find((c) => c.transferId === down)).toMatchObject({ bytes: 209_715 });
    expect(t(down).state).toBe('completed');
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));

    const up = await store.startUpload('s1', '/l/up', '/h/up', 'up', 2 * MiB, 0);
    await run(1);
    expect(chunks().filter((c) => c.transferId === up)).toHaveLength(1);
    await run(44);
    expect(chunks().filter((c) => c.transferId === up)).toHaveLength(2);
    await run(1_000);
    expect(t(up).state).toBe('completed');
  });
});

describe('downloads', () => {
  test('land in ".partial", replace the destination in one rename, and match the source', async () => {
    const src = pattern(MiB + 5);
    files.put(files.host('s1'), '/h/report.pdf', src);
    files.put(files.local, '/l/report.pdf', pattern(7, 9));
    const renames: unknown[] = [];
    fake.core.answer('fs.remove', () => {
      throw new Error('the destination must not be removed first');
    });
    const id = await store.startDownload('s1', '/h/report.pdf', '/l/report.pdf');
    expect(t(id)).toMatchObject({ name: 'report.pdf', totalBytes: src.length });
    await run();
    renames.push(...fake.calls('fs.rename').filter((c) => String(c.oldPath).endsWith('.partial')));
    expect(t(id)).toMatchObject({ state: 'completed', transferredBytes: src.length });
    expect(renames).toEqual([{ oldPath: `/l/report.pdf.${id}.partial`, newPath: '/l/report.pdf' }]);
    expect([...files.local.keys()].filter((p) => p.endsWith('.partial'))).toEqual([]);
    expect(sha(files.file(files.local, '/l/report.pdf'))).toBe(sha(src));
    expect(credits().every((c) => c.bytes <= MiB)).toBe(true);
  });

  test('a chunk out of place fails the transfer and leaves the destination untouched', async () => {
    const old = pattern(4, 3);
    files.put(files.local, '/l/f', old);
    fake.core.answer('multi_file_op', { result: null });
    const start = store.startDownload('s1', '/h/f', '/l/f');
    await run(10);
    const id = store.list[0].id;
    const chunk = (offset: number, n: number, eof = false) =>
      fake.core.emit('multi-file-transfer-chunk-event', { session_id: 's1', transfer_id: id, offset, bytes_b64: btoa('x'.repeat(n)), eof });
    chunk(0, 4);
    chunk(8, 4, true); // bytes 4..8 never came
    await run(10);
    expect(t(id)).toMatchObject({ state: 'failed', error: 'chunk at offset 8, expected 4' });
    expect(files.file(files.local, '/l/f')).toEqual(old);
    expect(files.openHandles).toBe(0);
    void start.catch(() => {});
  });

  test('a failed rename keeps the old destination and says why', async () => {
    files.put(files.host('s1'), '/h/f', pattern(10));
    files.put(files.local, '/l/f', pattern(3, 5));
    fake.core.answer('fs.rename', { error: 'Permission denied (os error 13)' });
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    await run();
    expect(t(id)).toMatchObject({ state: 'failed', error: 'rename failed: Permission denied (os error 13)' });
    expect(files.file(files.local, '/l/f')).toEqual(pattern(3, 5));
  });

  test('cancel removes the partial file and tells the host', async () => {
    files.put(files.host('s1'), '/h/f', pattern(3 * MiB));
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    await store.cancel(id);
    await run();
    expect(t(id).state).toBe('cancelled');
    expect(ops('CancelTransfer')).toHaveLength(1);
    expect(files.local.has(`/l/f.${id}.partial`)).toBe(false);
    expect(files.local.has('/l/f')).toBe(false);
  });

  test('pause stops the credit; resume on a connected session grants 8 MiB without asking the host', async () => {
    // Larger than the opening window and the grant for what the window brought, so the pause shows.
    const src = pattern(16 * MiB);
    files.put(files.host('s1'), '/h/f', src);
    const id = await store.startDownload('s1', '/h/f', '/l/f');
    store.pause(id);
    await run();
    const granted = credits().length;
    expect(t(id).state).toBe('paused');
    expect(t(id).transferredBytes).toBeLessThan(src.length);
    await run();
    expect(credits()).toHaveLength(granted);
    await store.resume(id);
    expect(credits()[granted].bytes).toBe(8 * MiB);
    await run();
    expect(ops('StartDownload')).toHaveLength(1);
    expect(t(id).state).toBe('completed');
    expect(sha(files.file(files.local, '/l/f'))).toBe(sha(src));
  });
});

describe('relay and copy', () => {
  test('a file goes from one host to another, chunks before the destination is ready included', async () => {
    sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
    const src = pattern(2 * MiB + 3);
    files.put(files.host('s1'), '/a/f', src);
    files.mkdirs(files.host('s2'), '/b');
    const id = await store.startCrossHost('s1', '/a/f', 's2', '/b/f');
    await run();
    expect(t(id)).toMatchObject({ state: 'completed', direction: 'crossHost', destDeviceId: 'dev-2', transferredBytes: src.length });
    expect(sha(files.file(files.host('s2'), '/b/f'))).toBe(sha(src));
  });

  test('a refused destination cancels both sides and fails', async () => {
    sessions.add('s2');
    files.put(files.host('s1'), '/a/f', pattern(10));
    await expect(store.startCrossHost('s1', '/a/f', 's2', '/missing/f')).rejects.toThrow(/not found/);
    await run();
    expect(store.list[0].state).toBe('failed');
    expect((fake.calls('multi_file_op') as Array<{ sessionId: string; req: { op: { kind: string } } }>).filter((c) => c.req.op.kind === 'CancelTransfer').map((c) => c.sessionId)).toEqual(['s1', 's2']);
  });

  test('a same-host copy completes every item, even when cancelled meanwhile', async () => {
    const host = files.host('s1');
    files.put(host, '/a/x', pattern(3));
    files.put(host, '/a/y', pattern(4));
    files.mkdirs(host, '/b');
    const done = store.serverCopy('s1', '/b', [
      { name: 'x', size: 3, srcPath: '/a/x', destPath: '/b/x' },
      { name: 'y', size: 4, srcPath: '/a/y', destPath: '/b/y' }
    ]);
    await store.cancel(store.list[0].id);
    await run();
    await done;
    expect(store.list.map((r) => [r.state, r.transferredBytes])).toEqual([['completed', 3], ['completed', 4]]);
    expect(sha(files.file(host, '/b/y'))).toBe(sha(pattern(4)));
  });
});

describe('resume', () => {
  test('a dropped session pauses its transfers; on reconnection they go on from where the host stands', async () => {
    const up = pattern(2 * MiB + 10, 2);
    const down = pattern(2 * MiB + 10, 3);
    files.put(files.local, '/l/up', up);
    files.put(files.host('s1'), '/h/down', down);
    files.cutAfter('s1', MiB, MiB);
    const u = await store.startUpload('s1', '/l/up', '/h/up', 'up', up.length, 0);
    const d = await store.startDownload('s1', '/h/down', '/l/down');
    await run(0);
    sessions.drop('s1');
    await run(0);
    files.reconnectHost('s1');
    expect([t(u), t(d)].map((r) => [r.state, r.error])).toEqual([
      ['paused', SESSION_DISCONNECTED],
      ['paused', SESSION_DISCONNECTED]
    ]);
    // As in the core, "connected" comes before the host has paired: nothing may restart yet.
    sessions.reconnected('s1');
    await run(PAIRING_MS - 1);
    expect([...ops('StartUpload'), ...ops('StartDownload')]).toHaveLength(2);
    expect([t(u).state, t(d).state]).toEqual(['paused', 'paused']);
    await run(5_000);
    const restarts = [...ops('StartUpload'), ...ops('StartDownload')] as unknown as Array<{ req: { op: { resume_from_offset: number | null } } }>;
    expect(restarts.map((c) => c.req.op.resume_from_offset)).toEqual([null, MiB, null, MiB]);
    expect([t(u).state, t(d).state]).toEqual(['completed', 'completed']);
    expect(sha(files.file(files.host('s1'), '/h/up'))).toBe(sha(up));
    expect(sha(files.file(files.local, '/l/down'))).toBe(sha(down));
  });

  test.each([
    ['a session of the device', 'dev-1', 'Open a session to this device first, then click Resume'],
    ['any session', undefined, 'Session no longer exists']
  ])('without %s a resume leaves the transfer paused', async (_, device, error) => {
    files.put(files.local, '/l/a', pattern(10));
    if (device === undefined) sessions.set('s1', { targetDeviceId: null });
    const id = await store.startUpload('s1', '/l/a', '/h/a', 'a', 10, 0);
    store.pause(id);
    sessions.remove('s1');
    await run(0);
    await store.resume(id);
    expect(t(id)).toMatchObject({ state: 'paused', error });
  });

  test('a reconnect that never comes ends as "Reconnect timed out"', async () => {
    files.put(files.local, '/l/a', pattern(10));
    const id = await store.startUpload('s1', '/l/a', '/h/a', 'a', 10, 0);
    store.pause(id);
    sessions.set('s1', { status: 'error' });
    sessions.onReconnect = async () => {};
    const resumed = store.resume(id);
    await run(31_000);
    await resumed;
    expect(t(id)).toMatchObject({ state: 'paused', error: 'Reconnect timed out' });
  });

  test('a paused transfer follows its device to a new session and resumes there', async () => {
    files.put(files.local, '/l/a', pattern(MiB + 1));
    const id = await store.startUpload('s1', '/l/a', '/h/a', 'a', MiB + 1, 0);
    store.pause(id);
    sessions.remove('s1');
    await run(0);
    files.host('s9', files.host('s1'));
    sessions.add('s9', 'connected', { targetDeviceId: 'dev-1' });
    await run();
    expect(t(id)).toMatchObject({ sessionId: 's9', state: 'completed' });
    expect(sha(files.file(files.host('s9'), '/h/a'))).toBe(sha(pattern(MiB + 1)));
  });

  test('a background session is closed once its last transfer is done', async () => {
    sessions.set('s1', { runningInBackground: true });
    files.put(files.host('s1'), '/h/f', pattern(10));
    sessions.closes.length = 0;
    await store.startDownload('s1', '/h/f', '/l/f');
    await run();
    expect(sessions.closes).toContain('s1');
  });
});

describe('manifest', () => {
  test('unfinished transfers come back paused after a restart, and new ids go above theirs', async () => {
    files.put(files.local, '/l/a', pattern(10));
    files.put(files.host('s1'), '/h/b', pattern(20 * MiB));
    fake.core.answer('multi_file_download_credit', { result: null }); // the download stalls
    const a = await store.startUpload('s1', '/l/a', '/h/a', 'a', 10, 0);
    await run();
    const b = await store.startDownload('s1', '/h/b', '/l/b');
    store.pause(b);
    await run(500);
    expect(fake.calls('fs.rename').some((c) => c.oldPath === '/data/app/transfers.json.tmp' && c.newPath === '/data/app/transfers.json')).toBe(true);
    const written = JSON.parse(new TextDecoder().decode(files.file(files.local, '/data/app/transfers.json')));
    expect(written.entries.map((e: { id: number; state: string }) => [e.id, e.state])).toEqual([[b, 'paused']]);
    expect(t(a).state).toBe('completed');

    store.stop();
    const next = makeStore();
    await next.restored;
    expect(next.list).toEqual([expect.objectContaining({ id: b, state: 'paused', error: RESTORED, pressureLevel: 0 })]);
    files.put(files.local, '/l/c', pattern(1));
    const c = await next.startUpload('s1', '/l/c', '/h/c', 'c', 1, 0);
    expect(c).toBeGreaterThan(b);
    // The restored download re-opens its partial file and restarts on the host from the bytes it has.
    fake.core.answer('multi_file_download_credit', () => null);
    await next.resume(b);
    const restart = ops('StartDownload').at(-1) as unknown as { req: { op: { resume_from_offset: number } } };
    expect(restart.req.op.resume_from_offset).toBe(2 * MiB);
  });

  test('a restored relay cannot resume', async () => {
    files.put(files.local, '/data/app/transfers.json', new TextEncoder().encode(JSON.stringify({ version: 1, entries: [
      { id: 40, sessionId: 's1', targetDeviceId: 'dev-1', destSessionId: 's2', direction: 'crossHost', srcPath: '/a', destPath: '/b', name: 'a', totalBytes: 5, transferredBytes: 1, state: 'paused', startedAt: 1, ackedOffset: 0, pressureLevel: 0 }
    ] })));
    const next = makeStore();
    await next.restored;
    await next.resume(40);
    await run();
    expect(next.record(40)).toMatchObject({ state: 'failed', error: 'Download state lost — restart the transfer' });
  });
});
