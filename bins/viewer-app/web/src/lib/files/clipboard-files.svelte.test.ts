import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { installFakeFiles, type FakeFiles } from '$lib/ipc/testing/fake-files';
import { createTransferStore, type TransferStore } from '$lib/stores/transfers.svelte';
import { createFileOpClient } from './file-op-client';
import { FakeSessions } from './testing/fake-sessions.svelte';
import { createClipboardFiles, type ClipboardFiles } from './clipboard-files';

const NOW = 1_765_000_000_000;
let fake: FakeBridge;
let files: FakeFiles;
let sessions: FakeSessions;
let transfers: TransferStore;
let clip: ClipboardFiles;
let localClipboard: string[];

const sha = (bytes: Uint8Array | undefined) => (bytes === undefined ? 'missing' : createHash('sha256').update(bytes).digest('hex'));
const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 17 + seed) % 256);
const run = (ms = 1_000) => vi.advanceTimersByTimeAsync(ms);
const diag = () => fake.calls('log_diagnostic').map((c) => String(c.msg));
/** The batch folder of the first clipboard write. */
const batchDir = () => String((fake.calls('set_clipboard_files')[0]?.paths as string[] | undefined)?.[0]).replace(/\/[^/]*$/, '');

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  for (const level of ['info', 'debug', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  fake = createFakeBridge();
  files = installFakeFiles(fake.core);
  sessions = new FakeSessions();
  sessions.add('host-one-session', 'connected');
  sessions.activeId = 'host-one-session';
  localClipboard = [];
  fake.core.answer('read_local_clipboard_files', () => localClipboard);
  fake.core.answer('set_clipboard_files', (a) => {
    localClipboard = a.paths as string[];
    return null;
  });
  const fileOps = createFileOpClient(fake.source);
  transfers = createTransferStore({ bridge: fake.source, fileOps, sessions, now: () => Date.now() });
  await transfers.restored;
  clip = createClipboardFiles({ bridge: fake.source, fileOps, transfers, sessions, now: () => Date.now() });
});

afterEach(() => {
  clip.stopForTesting();
  transfers.stop();
  expect(fake.core.violations).toEqual([]);
  expect(files.violations).toEqual([]);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const entry = (name: string, path: string, size: number) => ({ name, path, size });

describe('host to local', () => {
  test('a host batch lands in its own folder, reaches the clipboard, and is not sent back', async () => {
    const host = files.host('host-one-session');
    files.put(host, '/home/host/report.pdf', bytes(10 * 1024, 1));
    files.put(host, '/home/host/notes.txt', bytes(40, 2));
    clip.initLocalClipboardMonitor();
    const done = clip.handleHostClipboardFiles('host-one-session', [entry('report.pdf', '/home/host/report.pdf', 10 * 1024), entry('notes.txt', '/home/host/notes.txt', 40)]);
    await run(1_000);
    await done;
    const dir = batchDir();
    expect(dir).toMatch(new RegExp(`^/run/user/1000/quorvantelis-clipboard/${NOW}-[0-9a-z]{6}$`));
    expect(fake.calls('set_clipboard_files')).toEqual([{ paths: [`${dir}/report.pdf`, `${dir}/notes.txt`] }]);
    // Only this user may enter the folders or read the files.
    expect([files.modes.get('/run/user/1000/quorvantelis-clipboard'), files.modes.get(dir)]).toEqual([0o700, 0o700]);
    expect([files.modes.get(`${dir}/report.pdf`), files.modes.get(`${dir}/notes.txt`)]).toEqual([0o600, 0o600]);
    expect(sha(files.file(files.local, `${dir}/report.pdf`))).toBe(sha(bytes(10 * 1024, 1)));
    expect(clip.clipboardFilesEcho()).toEqual([`${dir}/report.pdf`, `${dir}/notes.txt`]);
    await run(2_000);
    expect(diag()).toContain('[clipboardFiles] tick: echo-guard match, skip');
    expect(fake.calls('multi_send_input')).toEqual([]);
    expect(diag()).toEqual(expect.arrayContaining([
      '[clipboardFiles] handleHostClipboardFiles: 2 file(s) from session host-one',
      `[clipboardFiles] handleHostClipboardFiles: local temp dir = ${dir}`,
      '[clipboardFiles] handleHostClipboardFiles: set_clipboard_files OK (n=2)'
    ]));
  });

  test('a host name that would leave the batch folder fails only that file', async () => {
    const host = files.host('host-one-session');
    files.put(host, '/home/host/good.txt', bytes(5, 3));
    files.put(host, '/home/host/evil', bytes(5, 4));
    const done = clip.handleHostClipboardFiles('host-one-session', [entry('../evil', '/home/host/evil', 5), entry('good.txt', '/home/host/good.txt', 5)]);
    await run();
    await done;
    expect(diag().some((l) => l.startsWith('[clipboardFiles] handleHostClipboardFiles: path.join failed for ../evil: refused host file name'))).toBe(true);
    expect(fake.calls('set_clipboard_files')).toEqual([{ paths: [`${batchDir()}/good.txt`] }]);
    expect([...files.local.keys()].filter((p) => p.includes('evil'))).toEqual([]);
  });

  test.each([
    ['an oversized batch', {}, [entry('big', '/b', 536_870_913)], 'handleHostClipboardFiles: batch 536870913 > cap 536870912; skipping'],
    ['a session whose policy forbids the clipboard', { allowClipboard: false }, [entry('a', '/a', 1)], 'handleHostClipboardFiles: session host-one policy forbids clipboard; skipping'],
    ['a session whose policy forbids file transfer', { allowFileTransfer: false }, [entry('a', '/a', 1)], 'handleHostClipboardFiles: session host-one policy forbids file transfer; skipping']
  ])('%s is skipped with its line', async (_, policy, list, line) => {
    sessions.set('host-one-session', policy);
    await clip.handleHostClipboardFiles('host-one-session', list);
    await run(0);
    expect(diag()).toContain(`[clipboardFiles] ${line}`);
    expect(fake.calls('multi_file_op')).toEqual([]);
  });

  test.each([
    ['its root is a link', () => files.link('/run/user/1000/quorvantelis-clipboard', '/tmp')],
    ['its root belongs to another user', () => {
      files.mkdirs(files.local, '/run/user/1000/quorvantelis-clipboard');
      files.foreign.add('/run/user/1000/quorvantelis-clipboard');
    }]
  ])('no batch is made where %s', async (_, plant) => {
    plant();
    files.put(files.host('host-one-session'), '/home/host/a', bytes(5, 5));
    await clip.handleHostClipboardFiles('host-one-session', [entry('a', '/home/host/a', 5)]);
    await run();
    expect(diag()).toContain('[clipboardFiles] handleHostClipboardFiles: makeBatchTempDir returned null; abort');
    expect(fake.calls('multi_file_op')).toEqual([]);
    expect([...files.local.keys()].filter((p) => p.startsWith('/tmp/') || p.startsWith('/run/user/1000/quorvantelis-clipboard/'))).toEqual([]);
  });

  test('without a runtime folder the batch goes to the cache folder', async () => {
    fake = createFakeBridge();
    files = installFakeFiles(fake.core, { runtime: null });
    const fileOps = createFileOpClient(fake.source);
    transfers.stop();
    transfers = createTransferStore({ bridge: fake.source, fileOps, sessions, now: () => Date.now() });
    clip = createClipboardFiles({ bridge: fake.source, fileOps, transfers, sessions, now: () => Date.now() });
    files.put(files.host('host-one-session'), '/home/host/a', bytes(5, 5));
    const done = clip.handleHostClipboardFiles('host-one-session', [entry('a', '/home/host/a', 5)]);
    await run();
    await done;
    expect(batchDir()).toMatch(new RegExp(`^/home/user/.cache/quorvantelis-clipboard/${NOW}-[0-9a-z]{6}$`));
    expect(files.modes.get('/home/user/.cache/quorvantelis-clipboard')).toBe(0o700);
  });

  test('the cap counts the bytes that arrive, not the sizes the host declared', async () => {
    clip = createClipboardFiles({ bridge: fake.source, fileOps: createFileOpClient(fake.source), transfers, sessions, now: () => Date.now(), batchCap: 512 * 1024 });
    files.put(files.host('host-one-session'), '/home/host/big', bytes(2 * 1_048_576, 7));
    const done = clip.handleHostClipboardFiles('host-one-session', [entry('big', '/home/host/big', 10)]);
    await run(2_000);
    await done;
    expect(diag()).toContain('[clipboardFiles] handleHostClipboardFiles: waitForTransfers returned false; abort');
    expect(transfers.list.map((t) => t.state)).toEqual(['cancelled']);
    expect(fake.calls('set_clipboard_files')).toEqual([]);
    expect([...files.local.keys()].filter((p) => p.includes('/big'))).toEqual([]);
  });

  test('a batch that times out cancels its downloads with it: no partial stays, nothing comes back after a restart', async () => {
    files.put(files.host('host-one-session'), '/home/host/slow', bytes(3 * 1_048_576, 8));
    files.put(files.host('host-one-session'), '/home/host/quick', bytes(10, 9));
    // The host never hears the page's credit: the big file stops at its first window.
    fake.core.answer('multi_file_download_credit', { result: null });
    const done = clip.handleHostClipboardFiles('host-one-session', [entry('slow', '/home/host/slow', 3 * 1_048_576), entry('quick', '/home/host/quick', 10)]);
    await run(119_000);
    expect(transfers.list.map((t) => t.state)).toEqual(['running', 'completed']);
    await run(2_000);
    await done;
    expect(diag()).toContain('[clipboardFiles] handleHostClipboardFiles: waitForTransfers returned false; abort');
    expect(transfers.list.map((t) => t.state)).toEqual(['cancelled', 'completed']);
    expect((fake.calls('multi_file_op') as Array<{ req: { op: { kind: string } } }>).filter((c) => c.req.op.kind === 'CancelTransfer')).toHaveLength(1);
    expect([...files.local.keys()].filter((p) => p.endsWith('.partial'))).toEqual([]);
    expect(fake.calls('set_clipboard_files')).toEqual([]);
    await transfers.flushManifest();
    expect(JSON.parse(new TextDecoder().decode(files.file(files.local, '/data/app/transfers.json'))).entries).toEqual([]);
  });

  test('a second announcement during a batch is dropped', async () => {
    files.put(files.host('host-one-session'), '/home/host/a', bytes(5, 5));
    const first = clip.handleHostClipboardFiles('host-one-session', [entry('a', '/home/host/a', 5)]);
    await clip.handleHostClipboardFiles('host-one-session', [entry('a', '/home/host/a', 5)]);
    await run();
    await first;
    expect(diag()).toContain('[clipboardFiles] handleHostClipboardFiles: busy with prior batch; ignoring');
    expect(fake.calls('set_clipboard_files')).toHaveLength(1);
  });
});

describe('local to host', () => {
  test('a local copy goes into a host paste folder and onto the host clipboard', async () => {
    files.put(files.local, '/home/me/photo.jpg', bytes(3000, 6));
    files.mkdirs(files.local, '/home/me/folder');
    localClipboard = ['/home/me/already-there'];
    clip.initLocalClipboardMonitor();
    await run(800);
    expect(fake.calls('multi_file_op')).toEqual([]); // what was there at start is not pushed
    localClipboard = ['/home/me/photo.jpg', '/home/me/folder'];
    await run(2_000);
    const hostPath = '/home/host/paste-1\\photo.jpg';
    expect(fake.calls('multi_send_input')).toEqual([{ sessionId: 'host-one-session', event: { kind: 'SetClipboardFiles', paths: [hostPath] } }]);
    expect(sha(files.file(files.host('host-one-session'), hostPath))).toBe(sha(bytes(3000, 6)));
    expect(diag()).toContain('[clipboardFiles] push: 1 regular file(s), total 3000 bytes');
  });

  test('a folder alone is not pushed', async () => {
    files.mkdirs(files.local, '/home/me/folder');
    clip.initLocalClipboardMonitor();
    await run(0);
    localClipboard = ['/home/me/folder'];
    await run(800);
    expect(diag()).toContain('[clipboardFiles] push: 0 regular files after stat (dirs/missing skipped); abort');
  });

  test.each([
    ['two connected sessions and an active one that is not', ['connected', 'connected', 'reconnecting'], 'third-session', null],
    ['exactly one connected session, not the active tab', ['error', 'connected'], 'first-session', 'second-session']
  ])('%s', async (_, statuses, active, target) => {
    sessions.list = [];
    const names = ['first-session', 'second-session', 'third-session'];
    statuses.forEach((status, i) => sessions.add(names[i], status as 'connected'));
    sessions.activeId = active;
    files.put(files.local, '/home/me/a', bytes(3, 7));
    clip.initLocalClipboardMonitor();
    await run(0);
    localClipboard = ['/home/me/a'];
    await run(800);
    if (target === null) {
      expect(diag().some((l) => l.startsWith('[clipboardFiles] tick: no connected session (activeId=third-se'))).toBe(true);
      expect(fake.calls('multi_file_op')).toEqual([]);
    } else {
      expect(diag()).toContain(`[clipboardFiles] tick: target session=${target.slice(0, 8)} status=connected; starting paste`);
    }
  });
});
