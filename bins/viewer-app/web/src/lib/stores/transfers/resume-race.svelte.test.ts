// One resume at a time per transfer: the user's Resume, a second click and the
// watcher's automatic resume, whatever order the host's answers come back in,
// restart a transfer on the host once, and no late answer cancels it.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { PAIRING_MS } from '$lib/files/testing/fake-sessions.svelte';
import type { TransferStore } from '../transfers.svelte';
import { MiB, pattern, run, sha, TransferRig } from './testing/transfer-rig';

vi.setConfig({ testTimeout: 60_000 });

let rig: TransferRig;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['info', 'debug', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  // The host answers 400 ms after it is asked, as in the probe that found the race, and streams a chunk every 50 ms.
  rig = new TransferRig({ answerDelayMs: 400, chunkIntervalMs: 50 });
});

afterEach(() => rig.finish());

const SIZE = 4 * MiB;

/** A transfer of SIZE bytes whose connection died after 1 MiB: paused, and its host has forgotten the download. */
async function pausedByADrop(store: TransferStore, direction: 'download' | 'upload'): Promise<{ id: number; src: Uint8Array }> {
  const { files, sessions } = rig;
  const src = pattern(SIZE, direction === 'download' ? 3 : 4);
  let started: Promise<number>;
  if (direction === 'download') {
    files.put(files.host('s1'), '/h/f', src);
    files.cutAfter('s1', 0, MiB);
    started = store.startDownload('s1', '/h/f', '/l/f');
  } else {
    files.put(files.local, '/l/f', src);
    files.cutAfter('s1', MiB, 0);
    started = store.startUpload('s1', '/l/f', '/h/f', 'f', SIZE, 0);
  }
  // The host answers, 1 MiB gets through, and the rest is lost on the dead connection.
  await run(2_000);
  const id = await started;
  expect(store.record(id)!.transferredBytes).toBe(MiB);
  sessions.drop('s1');
  await run(0);
  files.reconnectHost('s1');
  expect(store.record(id)!.state).toBe('paused');
  return { id, src };
}

function arrived(direction: 'download' | 'upload'): Uint8Array | undefined {
  return direction === 'download' ? rig.files.file(rig.files.local, '/l/f') : rig.files.file(rig.files.host('s1'), '/h/f');
}

const starts = (direction: 'download' | 'upload') => rig.ops(direction === 'download' ? 'StartDownload' : 'StartUpload');

describe('the user\'s resume and the automatic resume together', () => {
  for (const direction of ['download', 'upload'] as const) {
    for (const first of ['the user', 'the watcher'] as const) {
      for (const answers of ['asked', 'reversed'] as const) {
        test(`${direction}: ${first} first, the host's answers in the ${answers} order`, async () => {
          const store = rig.store();
          await store.restored;
          const { id, src } = await pausedByADrop(store, direction);
          // The host holds its answers to restarts while both resumes ask.
          rig.files.holdingStarts = true;
          const resumes: Array<Promise<void>> = [];
          if (first === 'the user') {
            // Clicked while the session is still down: it reconnects, and the watcher resumes too once the host pairs.
            resumes.push(store.resume(id));
            await run(1_000);
          } else {
            rig.sessions.reconnected('s1');
            await run(PAIRING_MS + 10);
            resumes.push(store.resume(id));
            await run(400);
          }
          // One answer, and another a little later if the host was asked twice.
          rig.files.answerStart(answers === 'asked' ? 'first' : 'last');
          await run(100);
          rig.files.answerStart();
          rig.files.holdingStarts = false;
          await rig.settle(store, id);
          await Promise.all(resumes);
          expect(store.record(id)).toMatchObject({ state: 'completed', transferredBytes: SIZE });
          expect(sha(arrived(direction))).toBe(sha(src));
          // The first start and one restart; nothing asked the host to drop the transfer it resumed.
          expect(starts(direction)).toHaveLength(2);
          expect(rig.ops('CancelTransfer')).toEqual([]);
          expect(rig.files.openHandles).toBe(0);
        });
      }
    }
  }
});

describe('a double-click on Resume', () => {
  test.each(['download', 'upload'] as const)('of a %s restored after a restart opens its file once and restarts it once', async (direction) => {
    const { files } = rig;
    const src = pattern(SIZE, 5);
    const done = 2 * MiB;
    if (direction === 'download') {
      files.put(files.host('s1'), '/h/f', src);
      files.put(files.local, '/l/f.40.partial', src.slice(0, done));
      rig.manifest([{ id: 40, sessionId: 's1', targetDeviceId: 'dev-1', direction, srcPath: '/h/f', destPath: '/l/f', partialPath: '/l/f.40.partial', name: 'f', totalBytes: SIZE, transferredBytes: done, state: 'paused', startedAt: 1, ackedOffset: 0, pressureLevel: 0 }]);
    } else {
      files.put(files.local, '/l/f', src);
      rig.manifest([{ id: 40, sessionId: 's1', targetDeviceId: 'dev-1', direction, srcPath: '/l/f', destPath: '/h/f', name: 'f', totalBytes: SIZE, transferredBytes: 0, state: 'paused', startedAt: 1, ackedOffset: 0, pressureLevel: 0, mtimeUnixSeconds: 0 }]);
    }
    const store = rig.store();
    await store.restored;
    files.holdingStarts = true;
    const clicks = [store.resume(40), store.resume(40)];
    await run(400);
    files.answerStart();
    await run(100);
    files.answerStart();
    files.holdingStarts = false;
    await rig.settle(store, 40);
    await Promise.all(clicks);
    expect(store.record(40)!.state).toBe('completed');
    expect(sha(arrived(direction))).toBe(sha(src));
    expect(starts(direction)).toHaveLength(1);
    expect(rig.ops('CancelTransfer')).toEqual([]);
    expect(files.openHandles).toBe(0);
  });
});

describe('a late answer to a restart', () => {
  test.each(['download', 'upload'] as const)('of a %s cancelled meanwhile drops it on the host', async (direction) => {
    const store = rig.store();
    await store.restored;
    const { id } = await pausedByADrop(store, direction);
    rig.files.holdingStarts = true;
    rig.sessions.reconnected('s1');
    await run(PAIRING_MS + 10);
    expect(starts(direction)).toHaveLength(2);
    const cancelled = store.cancel(id);
    await run(500);
    await cancelled;
    rig.files.answerStart();
    rig.files.holdingStarts = false;
    await run();
    expect(store.record(id)!.state).toBe('cancelled');
    // The store's own cancel, and one more once the host had taken the restart.
    expect(rig.ops('CancelTransfer')).toHaveLength(2);
    expect(rig.partials()).toEqual([]);
    expect(rig.files.openHandles).toBe(0);
  });
});
