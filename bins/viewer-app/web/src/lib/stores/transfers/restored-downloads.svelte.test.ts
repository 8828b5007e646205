// Downloads brought back from the manifest after a restart: a cancel removes
// their partial as a live download's would, and only a partial the viewer made;
// one kept before its partial was made starts again into a partial of its own;
// a partial that already holds every
// byte completes; the folder the user chose goes with the transfer, so the
// resumed download is as confined as it started. And any destination name the
// file system holds can be downloaded, however long.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { NAME_MAX } from '$lib/ipc/testing/fake-files';
import type { TransferRecord } from '$lib/files/transfer-record';
import { MiB, pattern, run, sha, TransferRig } from './testing/transfer-rig';

vi.setConfig({ testTimeout: 60_000 });

let rig: TransferRig;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['info', 'debug', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  rig = new TransferRig();
  rig.files.mkdirs(rig.files.local, '/l/in');
});

afterEach(() => rig.finish());

const SIZE = 5 * MiB;
const src = pattern(SIZE, 4);

/** A download of "/h/f" to `destPath` as the manifest of the previous run keeps it. */
const entry = (destPath: string, extra: Partial<TransferRecord> = {}): Partial<TransferRecord> => ({
  id: 40, sessionId: 's1', targetDeviceId: 'dev-1', direction: 'download', srcPath: '/h/f', destPath, name: 'f',
  totalBytes: SIZE, transferredBytes: 2 * MiB, state: 'paused', startedAt: 1, ackedOffset: 0, pressureLevel: 0, ...extra
});

async function restoredStore() {
  rig.files.put(rig.files.host('s1'), '/h/f', src);
  const store = rig.store();
  await store.restored;
  expect(store.record(40)?.state).toBe('paused');
  return store;
}

const removes = () => rig.fake.calls('fs.remove');

describe('cancelling a restored download that was never resumed', () => {
  test('removes its partial, within its folder', async () => {
    rig.files.put(rig.files.local, '/l/in/f.40.partial', src.slice(0, 2 * MiB));
    rig.manifest([entry('/l/in/f', { partialPath: '/l/in/f.40.partial', within: '/l/in' })]);
    const store = await restoredStore();
    await store.cancel(40);
    await run();
    expect(store.record(40)!.state).toBe('cancelled');
    expect(rig.partials()).toEqual([]);
    expect(removes()).toEqual([{ path: '/l/in/f.40.partial', within: '/l/in' }]);
    expect(rig.files.local.has('/l/in/f')).toBe(false);
  });

  test('removes a partial that is a link as the link, never what it points at', async () => {
    rig.files.put(rig.files.local, '/elsewhere/keep', pattern(10, 9));
    rig.files.link('/l/in/f.40.partial', '/elsewhere/keep');
    rig.manifest([entry('/l/in/f', { partialPath: '/l/in/f.40.partial', within: '/l/in' })]);
    const store = await restoredStore();
    await store.cancel(40);
    await run();
    expect(rig.files.local.has('/l/in/f.40.partial')).toBe(false);
    expect(rig.files.file(rig.files.local, '/elsewhere/keep')).toEqual(pattern(10, 9));
  });
});

describe('a download kept while it was still starting (its folder, no partial name)', () => {
  // Beside the destination, a file of the name a guess would give: someone else's.
  const stranger = pattern(2 * MiB, 11);
  const old = pattern(7, 7);

  async function keptWhileStarting() {
    rig.files.put(rig.files.local, '/l/in/f.partial', stranger);
    rig.files.put(rig.files.local, '/l/in/f', old);
    rig.manifest([entry('/l/in/f', { within: '/l/in', transferredBytes: 0 })]);
    return restoredStore();
  }

  test('a cancel removes nothing: the viewer made no file', async () => {
    const store = await keptWhileStarting();
    await store.cancel(40);
    await run();
    expect(store.record(40)!.state).toBe('cancelled');
    expect(removes()).toEqual([]);
    expect(sha(rig.files.file(rig.files.local, '/l/in/f.partial'))).toBe(sha(stranger));
    expect(rig.files.file(rig.files.local, '/l/in/f')).toEqual(old);
  });

  test('a resume starts again from byte 0 into a partial of its own and completes byte for byte', async () => {
    const store = await keptWhileStarting();
    await store.resume(40);
    await rig.settle(store, 40);
    expect(store.record(40)).toMatchObject({ state: 'completed', transferredBytes: SIZE, partialPath: '/l/in/f.40.partial' });
    expect((rig.ops('StartDownload')[0].req.op as { resume_from_offset: number }).resume_from_offset).toBe(0);
    expect(sha(rig.files.file(rig.files.local, '/l/in/f'))).toBe(sha(src));
    expect(sha(rig.files.file(rig.files.local, '/l/in/f.partial'))).toBe(sha(stranger));
    expect(rig.files.openHandles).toBe(0);
  });
});

describe('a partial that already holds every byte', () => {
  test.each([
    ['the host sends nothing more', false],
    ['the host sends an empty end of file too', true]
  ])('completes from the partial when %s', async (_, eofChunk) => {
    rig.files.put(rig.files.local, '/l/f.40.partial', src);
    rig.files.put(rig.files.local, '/l/f', pattern(7, 7));
    rig.manifest([entry('/l/f', { partialPath: '/l/f.40.partial' })]);
    const store = await restoredStore();
    rig.files.holdingStarts = true;
    const resumed = store.resume(40);
    await run(10);
    rig.files.answerStart();
    if (eofChunk) rig.fake.core.emit('multi-file-transfer-chunk-event', { session_id: 's1', transfer_id: 40, offset: SIZE, bytes_b64: '', eof: true });
    rig.files.holdingStarts = false;
    await rig.settle(store, 40);
    await resumed;
    expect(store.record(40)).toMatchObject({ state: 'completed', transferredBytes: SIZE });
    expect(sha(rig.files.file(rig.files.local, '/l/f'))).toBe(sha(src));
    expect((rig.ops('StartDownload')[0].req.op as { resume_from_offset: number }).resume_from_offset).toBe(SIZE);
    expect(rig.partials()).toEqual([]);
    expect(rig.files.openHandles).toBe(0);
  });
});

describe('the folder the user chose', () => {
  test('goes into the manifest and confines the download resumed after a restart', async () => {
    rig.files.put(rig.files.host('s1'), '/h/f', src);
    rig.files.cutAfter('s1', 0, 2 * MiB); // the connection dies after 2 MiB
    const first = rig.store();
    await first.restored;
    const id = await first.startDownload('s1', '/h/f', '/l/in/f', { within: '/l/in' });
    await run(1_000);
    await first.flushManifest();
    const kept = JSON.parse(new TextDecoder().decode(rig.files.file(rig.files.local, '/data/app/transfers.json'))).entries;
    expect(kept).toEqual([expect.objectContaining({ id, destPath: '/l/in/f', within: '/l/in' })]);
    rig.stop();

    rig.files.reconnectHost('s1');
    const next = rig.store();
    await next.restored;
    expect(next.record(id)).toMatchObject({ state: 'paused', within: '/l/in' });
    await next.resume(id);
    await rig.settle(next, id);
    expect(next.record(id)!.state).toBe('completed');
    expect(sha(rig.files.file(rig.files.local, '/l/in/f'))).toBe(sha(src));
    // Every call on the partial after the restart, and the final rename, walk beneath the folder.
    const partial = `/l/in/f.${id}.partial`;
    const after = rig.fake.core.calls.slice(rig.fake.core.calls.findIndex((c) => c.command === 'fs.read_text_file'));
    const touching = after.filter((c) => c.args.path === partial || c.args.oldPath === partial);
    expect(touching.map((c) => [c.command, c.args.within])).toEqual([
      ['fs.lstat', '/l/in'],
      ['fs.open', '/l/in'],
      ['fs.rename', '/l/in']
    ]);
  });

  test('refuses, after a restart, a partial reached through a link beneath it', async () => {
    rig.files.mkdirs(rig.files.local, '/elsewhere');
    rig.files.link('/l/in/sub', '/elsewhere');
    rig.files.put(rig.files.local, '/l/in/sub/f.40.partial', src.slice(0, 2 * MiB));
    rig.manifest([entry('/l/in/sub/f', { partialPath: '/l/in/sub/f.40.partial', within: '/l/in' })]);
    const store = await restoredStore();
    await store.resume(40);
    await run();
    expect(store.record(40)).toMatchObject({ state: 'failed', error: 'Could not re-open local file: refusing /l/in/sub/f.40.partial: a symbolic link under /l/in' });
    expect(rig.ops('StartDownload')).toEqual([]);
    expect(rig.fake.calls('fs.rename').filter((c) => String(c.oldPath).endsWith('.partial'))).toEqual([]);
    expect(rig.files.local.has('/l/in/sub/f')).toBe(false);
  });
});

describe('a destination name at the file system\'s limit', () => {
  test.each([
    ['ASCII', 'n'.repeat(NAME_MAX)],
    ['two-byte characters', 'ü'.repeat((NAME_MAX - 1) / 2) + 'x'],
    ['three-byte characters', '語'.repeat(NAME_MAX / 3)],
    ['a short one', 'report.pdf']
  ])('(%s) downloads, its partial named to fit', async (_, name) => {
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(NAME_MAX);
    const store = rig.store();
    await store.restored;
    const data = pattern(3 * MiB, 8);
    rig.files.put(rig.files.host('s1'), '/h/f', data);
    const id = await store.startDownload('s1', '/h/f', `/l/in/${name}`, { within: '/l/in' });
    const partial = store.record(id)!.partialPath!;
    expect(partial.startsWith('/l/in/')).toBe(true);
    expect(new TextEncoder().encode(partial.slice('/l/in/'.length)).length).toBeLessThanOrEqual(NAME_MAX);
    if (name === 'report.pdf') expect(partial).toBe(`/l/in/report.pdf.${id}.partial`);
    await rig.settle(store, id);
    expect(store.record(id)!.state).toBe('completed');
    expect(sha(rig.files.file(rig.files.local, `/l/in/${name}`))).toBe(sha(data));
    expect(rig.partials()).toEqual([]);
  });
});
