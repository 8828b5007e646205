import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { installFakeFiles } from '$lib/ipc/testing/fake-files';
import { createFileOpClient, FileOpError, NO_SHELL_RUNTIME, type FileOpClient } from './file-op-client';

let fake: FakeBridge;
let client: FileOpClient;

beforeEach(() => {
  vi.useFakeTimers();
  fake = createFakeBridge();
  client = createFileOpClient(fake.source);
});
afterEach(() => {
  client.close();
  expect(fake.core.violations).toEqual([]);
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const reply = (session_id: string, request_id: number, result: unknown) =>
  fake.core.emit('multi-file-op-event', { session_id, resp: { request_id, result } });
const sent = () => fake.calls('multi_file_op') as Array<{ sessionId: string; req: { request_id: number; op: Record<string, unknown> } }>;

async function failure(promise: Promise<unknown>): Promise<FileOpError> {
  const err = await promise.then(() => null, (e: unknown) => e);
  expect(err).toBeInstanceOf(FileOpError);
  return err as FileOpError;
}

describe('fileOpClient', () => {
  test('answers from the fake host come back as each method promises', async () => {
    const files = installFakeFiles(fake.core);
    files.put(files.host('s1'), '/home/host/a.txt', new Uint8Array(5));
    const home = client.getHomeDir('s1');
    await settle();
    expect(await home).toBe('/home/host');
    const listing = client.listDir('s1', '/home/host');
    await settle();
    expect((await listing).map((e) => [e.name, e.kind, e.size])).toEqual([['a.txt', 'File', 5]]);
    const made = client.makeDir('s1', '/home/host/new');
    await settle();
    await made;
    const exists = failure(client.makeDir('s1', '/home/host/new'));
    await settle();
    expect((await exists).code).toBe('AlreadyExists');
  });

  test('replies are matched by session and request id, in any order', async () => {
    fake.core.answer('multi_file_op', { result: null });
    const a = client.getHomeDir('s1');
    const b = client.getHomeDir('s2');
    await settle();
    const [ra, rb] = sent();
    reply('s2', rb.req.request_id, { kind: 'GetHomeDir', path: '/b' });
    // The same request id from another session settles nothing.
    reply('s2', ra.req.request_id, { kind: 'GetHomeDir', path: '/wrong' });
    reply('s1', ra.req.request_id, { kind: 'GetHomeDir', path: '/a' });
    expect([await a, await b]).toEqual(['/a', '/b']);
    expect(ra.req.request_id).not.toBe(rb.req.request_id);
  });

  test('a late reply after the time-out is dropped and settles nothing', async () => {
    fake.core.answer('multi_file_op', { result: null });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const home = client.getHomeDir('s1');
    const err = failure(home);
    await vi.advanceTimersByTimeAsync(15_000);
    expect((await err).message).toBe('file-op timed out after 15000ms (host may not support file ops, or is paused)');
    reply('s1', sent()[0].req.request_id, { kind: 'GetHomeDir', path: '/late' });
    expect(debug).toHaveBeenCalledWith('file-op: dropping stale response', expect.objectContaining({ session_id: 's1' }));
    debug.mockRestore();
  });

  test.each([
    ['another kind than expected', { kind: 'Copied', count: 1 }, 'Other', 'unexpected result kind Copied for Delete'],
    ['a host error', { kind: 'Error', code: 'PermissionDenied', message: 'Access is denied. (os error 5)' }, 'PermissionDenied', 'Access is denied. (os error 5)']
  ])('%s fails the call with its code and message', async (_, result, code, message) => {
    fake.core.answer('multi_file_op', { result: null });
    const del = client.deletePaths('s1', ['/x']);
    await settle();
    reply('s1', sent()[0].req.request_id, result);
    const err = await failure(del);
    expect([err.code, err.message]).toEqual([code, message]);
  });

  test('a refused send fails at once with the core text and leaves no timer', async () => {
    fake.core.answer('multi_file_op', { error: 'session file-op channel not ready' });
    const err = await failure(client.getHomeDir('s1'));
    expect([err.code, err.message]).toEqual(['Other', 'session file-op channel not ready']);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('without the application there is no request and no timer', async () => {
    const offline = createFileOpClient(async () => null);
    const err = await failure(offline.listDir('s1', '/'));
    expect(err.message).toBe(NO_SHELL_RUNTIME);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a listener whose attach never settles still ends the call in its time-out, with nothing sent', async () => {
    const real = (await fake.source())!;
    const stuck = { ...real, listen: () => Object.assign(() => {}, { ready: new Promise<void>(() => {}) }) };
    const hanging = createFileOpClient(async () => stuck as typeof real);
    const err = failure(hanging.getHomeDir('s1'));
    await vi.advanceTimersByTimeAsync(15_000);
    expect((await err).message).toBe('file-op timed out after 15000ms (host may not support file ops, or is paused)');
    expect(sent()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('close ends the reply listener; the next request attaches it again', async () => {
    fake.core.answer('multi_file_op', { result: null });
    const first = client.getHomeDir('s1');
    await settle();
    reply('s1', sent()[0].req.request_id, { kind: 'GetHomeDir', path: '/home/a' });
    await first;
    expect(fake.core.listenerCount('multi-file-op-event')).toBe(1);
    client.close();
    await settle();
    expect(fake.core.listenerCount('multi-file-op-event')).toBe(0);
    const second = client.getHomeDir('s1');
    await settle();
    expect(fake.core.listenerCount('multi-file-op-event')).toBe(1);
    reply('s1', sent()[1].req.request_id, { kind: 'GetHomeDir', path: '/home/b' });
    expect(await second).toBe('/home/b');
  });

  test('requests carry the fields in the shapes the host reads', async () => {
    fake.core.answer('multi_file_op', { result: null });
    void client.listDirRecursive('s1', '/r').catch(() => {});
    void client.startUpload('s1', 7, '/d/f', 10, 1_700_000_000).catch(() => {});
    void client.startDownload('s1', 8, '/d/f', 4).catch(() => {});
    await settle();
    expect(sent().map((c) => c.req.op)).toEqual([
      { kind: 'ListDirRecursive', path: '/r', show_hidden: false, max_entries: null, max_depth: null },
      { kind: 'StartUpload', transfer_id: 7, dest_path: '/d/f', total_size: 10, mtime_unix_seconds: 1_700_000_000, resume_from_offset: null },
      { kind: 'StartDownload', transfer_id: 8, src_path: '/d/f', resume_from_offset: 4 }
    ]);
    await vi.runAllTimersAsync();
  });
});
