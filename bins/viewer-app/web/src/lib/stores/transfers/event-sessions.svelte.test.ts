// A transfer hears only its own session's host: chunk, acknowledgement and
// pressure events from any other session are dropped (with a debug line)
// before they can write, acknowledge, fail or cancel anything, and a host's
// acknowledgement of more than it was sent is refused.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MiB, pattern, run, sha, TransferRig } from './testing/transfer-rig';

vi.setConfig({ testTimeout: 60_000 });

let rig: TransferRig;
let debug: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
  rig = new TransferRig();
  rig.sessions.add('s2', 'connected', { targetDeviceId: 'dev-2' });
  rig.sessions.add('s3', 'connected', { targetDeviceId: 'dev-3' });
  rig.files.mkdirs(rig.files.host('s2'), '/h');
});

afterEach(() => rig.finish());

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
const chunk = (session: string, id: number, offset: number, bytes: Uint8Array, eof: boolean) =>
  rig.fake.core.emit('multi-file-transfer-chunk-event', { session_id: session, transfer_id: id, offset, bytes_b64: b64(bytes), eof });
const ack = (session: string, id: number, through: number) =>
  rig.fake.core.emit('multi-file-transfer-ack-event', { session_id: session, transfer_id: id, written_through: through });
const pressure = (session: string, level: number) => rig.fake.core.emit('multi-file-transfer-pressure-event', { session_id: session, level });
const cancelsTo = () => rig.ops('CancelTransfer').map((c) => c.sessionId);
const dropped = (kind: string, id: number, session: string) =>
  expect(debug).toHaveBeenCalledWith(expect.stringContaining(`dropped ${kind} event of transfer ${id} from session ${session}`));

const SIZE = 3 * MiB;
const forged = pattern(SIZE, 66);

describe('a download of session s1', () => {
  /** Starts it with the host's answer held, so that a stranger can speak first. */
  async function download(): Promise<{ id: number; src: Uint8Array; started: Promise<number> }> {
    const src = pattern(SIZE, 1);
    rig.files.put(rig.files.host('s1'), '/h/f', src);
    const store = rig.store();
    await store.restored;
    rig.files.answering = false;
    const started = store.startDownload('s1', '/h/f', '/l/f');
    await run(10);
    return { id: store.list[0].id, src, started };
  }

  async function finish(id: number, src: Uint8Array, started: Promise<number>): Promise<void> {
    rig.files.resumeHost();
    await started;
    await rig.settle(rig.stores[0], id);
    expect(rig.stores[0].record(id)).toMatchObject({ state: 'completed', transferredBytes: SIZE });
    expect(sha(rig.files.file(rig.files.local, '/l/f'))).toBe(sha(src));
    expect(cancelsTo()).toEqual([]);
  }

  test('takes no chunk from s2: not the whole file sent first with the right size', async () => {
    const { id, src, started } = await download();
    chunk('s2', id, 0, forged, true);
    await run(10);
    await finish(id, src, started);
    dropped('chunk', id, 's2');
  });

  test('takes no chunk from s2: not one out of place, which would fail it and cancel on s2', async () => {
    const { id, src, started } = await download();
    chunk('s2', id, 5, forged.subarray(0, 10), false);
    await run(10);
    await finish(id, src, started);
  });

  test('takes no acknowledgement from s2', async () => {
    const { id, src, started } = await download();
    ack('s2', id, SIZE);
    await finish(id, src, started);
  });

  test('is not slowed by pressure on s2', async () => {
    const { id, src, started } = await download();
    pressure('s2', 255);
    await finish(id, src, started);
    expect(rig.stores[0].record(id)!.pressureLevel).toBe(0);
    expect((rig.fake.calls('multi_file_download_credit') as Array<{ bytes: number }>).every((c) => c.bytes >= MiB)).toBe(true);
  });

  test('a bad chunk from its own host cancels on s1', async () => {
    const { id, started } = await download();
    chunk('s1', id, 5, forged.subarray(0, 10), false);
    await run(10);
    rig.files.resumeHost();
    await started.catch(() => {});
    await run();
    expect(rig.stores[0].record(id)).toMatchObject({ state: 'failed', error: 'chunk at offset 5, expected 0' });
    // Its own cancel, and the host's start answered after it: both to s1.
    expect(new Set(cancelsTo())).toEqual(new Set(['s1']));
  });
});

describe('an upload to session s1', () => {
  // 12 MiB: the first 8 chunks fill the window; the host's acknowledgements are held.
  const UP = 12 * MiB;

  async function upload(): Promise<{ id: number; src: Uint8Array }> {
    const src = pattern(UP, 2);
    rig.files.put(rig.files.local, '/l/up', src);
    const store = rig.store();
    await store.restored;
    const started = store.startUpload('s1', '/l/up', '/h/up', 'up', UP, 0);
    const id = await started;
    rig.files.answering = false;
    await run(100);
    return { id, src };
  }

  const chunksSent = (id: number) => (rig.fake.calls('multi_file_upload_chunk') as Array<{ transferId: number }>).filter((c) => c.transferId === id).length;

  async function finish(id: number, src: Uint8Array): Promise<void> {
    rig.files.resumeHost();
    await rig.settle(rig.stores[0], id);
    expect(rig.stores[0].record(id)).toMatchObject({ state: 'completed', transferredBytes: UP });
    expect(sha(rig.files.file(rig.files.host('s1'), '/h/up'))).toBe(sha(src));
    expect(rig.ops('FinalizeUpload')).toHaveLength(1);
  }

  test.each([
    ['s2', 'another session', UP],
    ['s1', 'its own host, beyond what was sent', UP]
  ])('takes no acknowledgement from %s (%s)', async (session, _, through) => {
    const { id, src } = await upload();
    const before = chunksSent(id);
    expect(before).toBe(8);
    ack(session, id, through);
    await run(500);
    // The window stays where the real acknowledgements put it, and nothing is finalised early.
    expect(chunksSent(id)).toBe(before);
    expect(rig.stores[0].record(id)!.transferredBytes).toBe(0);
    expect(rig.ops('FinalizeUpload')).toEqual([]);
    if (session === 's2') dropped('ack', id, 's2');
    else expect(debug).toHaveBeenCalledWith(expect.stringContaining(`refused acknowledgement of upload ${id} through ${UP}: only ${8 * MiB} bytes sent`));
    await finish(id, src);
  });

  test('takes no chunk from s2', async () => {
    const { id, src } = await upload();
    chunk('s2', id, 0, forged, true);
    await run(10);
    await finish(id, src);
  });

  test('is not slowed by pressure on s2', async () => {
    const { id, src } = await upload();
    pressure('s2', 255);
    await finish(id, src);
    expect(rig.stores[0].record(id)!.pressureLevel).toBe(0);
  });
});

describe('a relay from s1 to s2', () => {
  async function relay(size = SIZE): Promise<{ a: number; b: number; src: Uint8Array; started: Promise<number> }> {
    const src = pattern(size, 3);
    rig.files.put(rig.files.host('s1'), '/h/r', src);
    const store = rig.store();
    await store.restored;
    rig.files.answering = false;
    const started = store.startCrossHost('s1', '/h/r', 's2', '/h/r');
    await run(10);
    const a = store.list[0].id;
    return { a, b: a + 1, src, started };
  }

  async function finish(a: number, src: Uint8Array, started: Promise<number>): Promise<void> {
    rig.files.resumeHost();
    await started;
    await rig.settle(rig.stores[0], a);
    expect(rig.stores[0].record(a)).toMatchObject({ state: 'completed', transferredBytes: SIZE });
    expect(sha(rig.files.file(rig.files.host('s2'), '/h/r'))).toBe(sha(src));
    expect(cancelsTo()).toEqual([]);
  }

  test.each(['s2', 's3'])('takes no source chunk from %s', async (session) => {
    const { a, src, started } = await relay();
    chunk(session, a, 0, forged.subarray(0, 4), false);
    await run(10);
    await finish(a, src, started);
    dropped('chunk', a, session);
  });

  // The source's opening window: it sends all of it without any credit, whatever the destination does.
  const OPENING = 2 * MiB;

  test.each(['s1', 's3'])('takes no destination acknowledgement from %s', async (session) => {
    const { a, b, started } = await relay(OPENING);
    // The destination takes the chunks but never acknowledges them.
    rig.files.ackPace.set('s2', 'never');
    rig.files.resumeHost();
    await started;
    await run();
    expect(rig.stores[0].record(a)).toMatchObject({ state: 'running', transferredBytes: OPENING });
    ack(session, b, OPENING);
    await run();
    // Only the destination may say it has the file: nothing is finalised on its word.
    expect(rig.ops('FinalizeUpload')).toEqual([]);
    expect(rig.stores[0].record(a)!.state).toBe('running');
    dropped('ack', b, session);
  });

  test('takes no acknowledgement beyond what the destination was sent', async () => {
    const { a, b, started } = await relay(OPENING);
    rig.files.ackPace.set('s2', 'never');
    rig.files.resumeHost();
    await started;
    await run();
    ack('s2', b, OPENING + 1);
    await run();
    expect(rig.ops('FinalizeUpload')).toEqual([]);
    expect(debug).toHaveBeenCalledWith(expect.stringContaining(`refused acknowledgement of relay ${a} through ${OPENING + 1}: only ${OPENING} bytes sent`));
  });

  test('is not touched by pressure on s3', async () => {
    const { a, src, started } = await relay();
    pressure('s3', 255);
    await finish(a, src, started);
    expect(rig.stores[0].record(a)!.pressureLevel).toBe(0);
  });
});
