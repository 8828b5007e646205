import { afterEach, describe, expect, test, vi } from 'vitest';
import { clearQueries, getQuery, invalidateQueries, isAnyRefreshing } from './query-cache.svelte';

afterEach(() => {
  clearQueries();
  vi.useRealTimers();
});

/** A fetcher whose calls wait until the test settles them. */
function controlled<T>() {
  const pending: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const fetcher = vi.fn(() => new Promise<T>((resolve, reject) => pending.push({ resolve, reject })));
  return { fetcher, pending };
}

const tick = () => new Promise<void>((r) => setTimeout(r, 0));

describe('getQuery', () => {
  test('the fetch starts after the current synchronous work, and concurrent asks share it', async () => {
    const { fetcher, pending } = controlled<number[]>();
    const q = getQuery('devices:o1', fetcher);
    getQuery('devices:o1', fetcher);
    expect(fetcher).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(q.isLoading).toBe(true);
    expect(q.isRefreshing).toBe(true);
    expect(isAnyRefreshing()).toBe(true);
    const joined = q.refresh();
    pending[0].resolve([1, 2]);
    await joined;
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(q.data).toEqual([1, 2]);
    expect(q.fetchedAt).toBeGreaterThan(0);
    expect(q.isLoading).toBe(false);
    expect(isAnyRefreshing()).toBe(false);
  });

  test('fresh data is reused; stale data stays visible while it is fetched again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    let n = 0;
    const fetcher = vi.fn(async () => ++n);
    const q = getQuery('roles:o1', fetcher, { staleMs: 1000 });
    await q.refresh();
    vi.advanceTimersByTime(1000);
    getQuery('roles:o1', fetcher);
    await tick();
    expect(fetcher).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    getQuery('roles:o1', fetcher);
    expect(q.data).toBe(1);
    await Promise.resolve();
    expect(q.isLoading).toBe(false);
    expect(q.isRefreshing).toBe(true);
    await tick();
    expect(q.data).toBe(2);
  });

  test('the first stale time stays; a later fetcher replaces the earlier one', async () => {
    const first = vi.fn(async () => 'first');
    const second = vi.fn(async () => 'second');
    const q = getQuery('policies:o', first, { staleMs: 60_000 });
    const again = getQuery('policies:o', second, { staleMs: 5 });
    expect(again).toBe(q);
    expect(q.staleMs).toBe(60_000);
    await tick();
    expect(first).not.toHaveBeenCalled();
    expect(q.data).toBe('second');
  });

  test('a failure keeps the last good data, sets the error, and the next ask fetches again', async () => {
    const { fetcher, pending } = controlled<string>();
    const q = getQuery('members:o', fetcher);
    await Promise.resolve();
    pending[0].resolve('good');
    await tick();
    const failing = q.refresh();
    pending[1].reject(new Error('HTTP 500'));
    await failing;
    expect(q.data).toBe('good');
    expect(q.error).toBe('HTTP 500');
    expect(q.isRefreshing).toBe(false);
    const retry = q.refresh();
    expect(q.error).toBeNull();
    pending[2].reject('plain text');
    await retry;
    expect(q.error).toBe('plain text');
  });

  test('invalidate empties the entry without cancelling the fetch in flight', async () => {
    const { fetcher, pending } = controlled<string>();
    const q = getQuery('devices:o', fetcher);
    await Promise.resolve();
    q.invalidate();
    pending[0].resolve('late');
    await tick();
    expect(q.data).toBe('late');
    q.invalidate();
    expect(q).toMatchObject({ data: null, fetchedAt: 0, error: null });
    getQuery('devices:o', fetcher);
    await Promise.resolve();
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(q.isLoading).toBe(true);
  });
});

describe('an entry', () => {
  test('changes only through its operations; setData puts a result in place and keeps its age', async () => {
    const q = getQuery('devices:o', async () => [1]);
    await q.refresh();
    const fetchedAt = q.fetchedAt;
    for (const field of ['data', 'isLoading', 'isRefreshing', 'error', 'fetchedAt']) {
      expect(() => Object.assign(q, { [field]: null }), field).toThrow(TypeError);
    }
    q.setData([2]);
    expect([q.data, q.fetchedAt]).toEqual([[2], fetchedAt]);
  });
});

describe('invalidateQueries and clearQueries', () => {
  test('a prefix matches the start of the whole key', async () => {
    const devices = getQuery('devices:o1', async () => 'd');
    const groups = getQuery('device-groups:o1', async () => 'g');
    await tick();
    invalidateQueries('devices:');
    expect(devices.data).toBeNull();
    expect(groups.data).toBe('g');
  });

  test('clearing forgets every entry: the next ask creates a new one', async () => {
    const old = getQuery('roles:o', async () => 1, { staleMs: 120_000 });
    await tick();
    clearQueries();
    expect(old.data).toBeNull();
    const fresh = getQuery('roles:o', async () => 2, { staleMs: 10 });
    expect(fresh).not.toBe(old);
    expect(fresh.staleMs).toBe(10);
  });
});
