import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { installFakeFiles, type FakeFiles } from '$lib/ipc/testing/fake-files';
import { createFileOpClient } from '$lib/files/file-op-client';
import { FakeSessions } from '$lib/files/testing/fake-sessions.svelte';
import { createTransferStore, type TransferStore } from './transfers.svelte';
import { createFolderTransferStore, TRUNCATED_LISTING, type FolderTransferStore } from './folder-transfers.svelte';

let fake: FakeBridge;
let files: FakeFiles;
let transfers: TransferStore;
let folders: FolderTransferStore;

const sha = (bytes: Uint8Array | undefined) => (bytes === undefined ? 'missing' : createHash('sha256').update(bytes).digest('hex'));
const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 13 + seed) % 256);
const run = (ms = 1_000) => vi.advanceTimersByTimeAsync(ms);

beforeEach(async () => {
  vi.useFakeTimers();
  for (const level of ['info', 'debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  fake = createFakeBridge();
  files = installFakeFiles(fake.core);
  const sessions = new FakeSessions();
  sessions.add('s1');
  const fileOps = createFileOpClient(fake.source);
  transfers = createTransferStore({ bridge: fake.source, fileOps, sessions, now: () => 0 });
  folders = createFolderTransferStore({ bridge: fake.source, fileOps, transfers, now: () => 0 });
  await transfers.restored;
});

afterEach(() => {
  folders.stop();
  transfers.stop();
  expect(fake.core.violations).toEqual([]);
  expect(files.violations).toEqual([]);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('folder transfers', () => {
  test('an upload recreates the tree on the host, files read from their real place', async () => {
    const tree = { '/l/proj/a.txt': bytes(10, 1), '/l/proj/src/b.c': bytes(2000, 2), '/l/proj/src/deep/c.h': bytes(0, 3) };
    for (const [path, data] of Object.entries(tree)) files.put(files.local, path, data);
    files.mkdirs(files.local, '/l/proj/empty');
    files.mkdirs(files.host('s1'), '/h/proj'); // exists already: not a failure
    const id = await folders.startFolderUpload('s1', '/l/proj', '/h');
    await run();
    expect(folders.record(id)).toMatchObject({ state: 'completed', totalFiles: 3, completedFiles: 3, totalBytes: 2010, transferredBytes: 2010 });
    const host = files.host('s1');
    for (const [path, data] of Object.entries(tree)) expect(sha(files.file(host, path.replace('/l/', '/h/')))).toBe(sha(data));
    expect(host.get('/h/proj/empty')).toBe('dir');
  });

  test('a download refuses a host path that leaves the folder; only that file fails', async () => {
    const host = files.host('s1');
    files.put(host, '/h/docs/ok.txt', bytes(30, 4));
    files.put(host, '/h/docs/sub/two.txt', bytes(40, 5));
    files.put(host, '/h/docs/../evil', bytes(5, 6));
    files.mkdirs(files.local, '/l');
    const id = await folders.startFolderDownload('s1', '/h/docs', '/l');
    await run();
    expect(folders.record(id)).toMatchObject({ state: 'failed', totalFiles: 3, completedFiles: 2, failedFiles: 1, error: '1 file(s) refused: unsafe host path' });
    expect(sha(files.file(files.local, '/l/docs/ok.txt'))).toBe(sha(bytes(30, 4)));
    expect(sha(files.file(files.local, '/l/docs/sub/two.txt'))).toBe(sha(bytes(40, 5)));
    expect([...files.local.keys()].filter((p) => p.includes('evil'))).toEqual([]);
  });

  test('a truncated host listing fails the folder transfer and the call', async () => {
    fake.core.answer('multi_file_op', (a) => {
      const req = a.req as { request_id: number };
      queueMicrotask(() =>
        fake.core.emit('multi-file-op-event', { session_id: 's1', resp: { request_id: req.request_id, result: { kind: 'ListDirRecursive', path: '/h/big', entries: [], truncated: true } } })
      );
      return null;
    });
    await expect(folders.startFolderDownload('s1', '/h/big', '/l')).rejects.toThrow(TRUNCATED_LISTING);
    expect(folders.list[0]).toMatchObject({ state: 'failed', error: TRUNCATED_LISTING });
  });

  test('a folder with no files completes once its folders exist', async () => {
    files.mkdirs(files.local, '/l/hollow/inner');
    files.host('s1').set('C:\\Users\\me', 'dir');
    const id = await folders.startFolderUpload('s1', '/l/hollow', 'C:\\Users\\me');
    await run();
    expect(folders.record(id)).toMatchObject({ state: 'completed', totalFiles: 0, rootDest: 'C:\\Users\\me\\hollow' });
    const made = (fake.calls('multi_file_op') as Array<{ req: { op: { kind: string; path?: string } } }>).map((c) => c.req.op.path);
    expect(made).toEqual(['C:\\Users\\me\\hollow', 'C:\\Users\\me\\hollow\\inner']);
  });

  test('cancelling during the third of five files cancels it and starts no other', async () => {
    for (let i = 1; i <= 5; i++) files.put(files.local, `/l/five/f${i}`, bytes(10, i));
    files.mkdirs(files.host('s1'), '/h');
    files.cutAfter('s1', 20, 0); // the third file's bytes never reach the host
    const id = await folders.startFolderUpload('s1', '/l/five', '/h');
    await run();
    expect(folders.record(id)).toMatchObject({ state: 'running', completedFiles: 2, currentFileName: 'f3' });
    folders.cancel(id);
    await run();
    expect(folders.record(id)).toMatchObject({ state: 'cancelled', completedFiles: 2, failedFiles: 1, currentSubTransferId: null });
    expect(transfers.list.map((t) => [t.name, t.state])).toEqual([['f1', 'completed'], ['f2', 'completed'], ['f3', 'cancelled']]);
  });

  test('a download makes its folders as it writes its files: none through a link inside the destination', async () => {
    const host = files.host('s1');
    files.put(host, '/h/top/a.txt', bytes(10, 1));
    files.mkdirs(host, '/h/top/inner/empty');
    files.put(host, '/h/top/inner/b.txt', bytes(20, 2));
    files.mkdirs(files.local, '/outside');
    files.mkdirs(files.local, '/l/top');
    files.link('/l/top/inner', '/outside');
    await expect(folders.startFolderDownload('s1', '/h/top', '/l')).rejects.toThrow('refusing /l/top/inner: a symbolic link under /l/top');
    expect(folders.list[0]).toMatchObject({ state: 'failed' });
    // Nothing was made through the link, and no file was fetched.
    expect(files.local.has('/l/top/inner/empty')).toBe(false);
    expect(fake.calls('fs.mkdir').map((c) => [c.path, c.within])).toEqual([
      ['/l/top', '/l'],
      ['/l/top/inner', '/l/top']
    ]);
    expect(transfers.list).toEqual([]);
  });

  test('a download makes its root beneath the chosen folder, refusing a root that is a link', async () => {
    files.put(files.host('s1'), '/h/top/a.txt', bytes(10, 1));
    files.mkdirs(files.local, '/outside');
    files.mkdirs(files.local, '/l');
    files.link('/l/top', '/outside');
    await expect(folders.startFolderDownload('s1', '/h/top', '/l')).rejects.toThrow('refusing /l/top: a symbolic link under /l');
    expect(files.local.has('/l/top/a.txt')).toBe(false);
  });

  test.each(['/h/..', '/h/.', 'C:x', 'x\0'])('a host folder named by %j is refused before anything is listed or written', async (hostDir) => {
    files.mkdirs(files.local, '/l/in');
    await expect(folders.startFolderDownload('s1', hostDir, '/l/in')).rejects.toThrow(/refused host file name/);
    expect(folders.list[0]).toMatchObject({ state: 'failed' });
    expect(fake.calls('multi_file_op')).toEqual([]);
    expect([...files.local.keys()].filter((p) => p.startsWith('/l/in/'))).toEqual([]);
  });
});
