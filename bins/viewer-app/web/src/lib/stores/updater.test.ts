import { afterEach, describe, expect, test, vi } from 'vitest';
import { createUpdaterStore, type DownloadEvent, type FoundUpdate, type UpdaterShell } from './updater.svelte';

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';

afterEach(() => vi.useRealTimers());

function update(run: (emit: (e: DownloadEvent) => void) => Promise<void> = async () => {}): FoundUpdate {
  return { version: '0.7.0', body: 'notes', downloadAndInstall: vi.fn(run) };
}

function setup({ ua = WINDOWS, inside = true, found = update() as FoundUpdate | null } = {}) {
  const shell = {
    appVersion: vi.fn(async () => '0.6.2'),
    check: vi.fn(async (): Promise<FoundUpdate | null> => found),
    relaunch: vi.fn(async () => {})
  } satisfies UpdaterShell;
  const store = createUpdaterStore({ shell: async () => (inside ? shell : null), userAgent: () => ua });
  return { store, shell };
}

describe('updaterStore', () => {
  test('the version is asked once, and never outside the application window', async () => {
    const { store, shell } = setup();
    await store.loadCurrentVersion();
    await store.loadCurrentVersion();
    expect(store.current).toBe('0.6.2');
    expect(shell.appVersion).toHaveBeenCalledTimes(1);
    const outside = setup({ inside: false });
    await outside.store.loadCurrentVersion();
    expect(outside.store.current).toBeNull();
  });

  test.each([
    { name: 'a Windows user agent finds the update', ua: WINDOWS, inside: true, checks: 1, available: true },
    { name: 'a macOS user agent never checks', ua: MAC, inside: true, checks: 0, available: false },
    { name: 'outside the application window nothing is checked', ua: WINDOWS, inside: false, checks: 0, available: false }
  ])('$name', async ({ ua, inside, checks, available }) => {
    const { store, shell } = setup({ ua, inside });
    await store.checkNow();
    expect(shell.check).toHaveBeenCalledTimes(checks);
    expect(store.available).toBe(available);
    expect(store.version).toBe(available ? '0.7.0' : null);
  });

  test('a check while one runs does nothing; no update keeps the old version text', async () => {
    const { store, shell } = setup();
    const first = store.checkNow();
    const second = store.checkNow();
    await Promise.all([first, second]);
    expect(shell.check).toHaveBeenCalledTimes(1);
    shell.check.mockResolvedValueOnce(null);
    await store.checkNow();
    expect(store.available).toBe(false);
    expect(store.version).toBe('0.7.0');
    await store.installAndRelaunch();
    expect(shell.relaunch).not.toHaveBeenCalled();
  });

  test('a failed check keeps what was found and shows its message', async () => {
    const { store, shell } = setup();
    await store.checkNow();
    shell.check.mockRejectedValueOnce(new Error('feed unreachable'));
    await store.checkNow();
    expect(store.available).toBe(true);
    expect(store.error).toBe('feed unreachable');
    expect(store.checking).toBe(false);
  });

  test.each([
    { name: '1000 bytes in chunks of 250', events: [{ event: 'Started', data: { contentLength: 1000 } }, ...Array(4).fill({ event: 'Progress', data: { chunkLength: 250 } }), { event: 'Finished' }], seen: [0, 0.25, 0.5, 0.75, 1, 1] },
    { name: 'no content length', events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 250 } }, { event: 'Finished' }], seen: [0, 0, 1] },
    { name: 'more than announced', events: [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 150 } }], seen: [0, 1] }
  ] as { name: string; events: DownloadEvent[]; seen: number[] }[])('progress: $name', async ({ events, seen }) => {
    const progress: number[] = [];
    const { store, shell } = setup({
      found: update(async (emit) => {
        for (const e of events) {
          emit(e);
          progress.push(store.progress);
        }
      })
    });
    await store.checkNow();
    await store.installAndRelaunch();
    expect(progress).toEqual(seen);
    expect(shell.relaunch).toHaveBeenCalledTimes(1);
    expect(store.downloading).toBe(true);
  });

  test('a failed installation shows its message and can be tried again; a second start while downloading does nothing', async () => {
    let fail = true;
    let release: () => void = () => {};
    const found = update(
      () =>
        new Promise<void>((resolve, reject) => {
          release = () => (fail ? reject(new Error('signature mismatch')) : resolve());
        })
    );
    const { store, shell } = setup({ found });
    await store.checkNow();
    const first = store.installAndRelaunch();
    await Promise.resolve();
    await store.installAndRelaunch();
    await store.checkNow();
    expect(found.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(shell.check).toHaveBeenCalledTimes(1);
    release();
    await first;
    expect(store.error).toBe('signature mismatch');
    expect(store.downloading).toBe(false);
    fail = false;
    const second = store.installAndRelaunch();
    await Promise.resolve();
    release();
    await second;
    expect(store.error).toBeNull();
    expect(shell.relaunch).toHaveBeenCalledTimes(1);
  });

  test('polling keeps one timer and stops', async () => {
    vi.useFakeTimers();
    const { store, shell } = setup();
    await store.startPolling(1000);
    await store.startPolling(1000);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.check).toHaveBeenCalledTimes(2);
    store.stopPolling();
    expect(vi.getTimerCount()).toBe(0);
    const outside = setup({ inside: false });
    await outside.store.startPolling();
    expect(vi.getTimerCount()).toBe(0);
  });
});
