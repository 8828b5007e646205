import { afterEach, describe, expect, test, vi } from 'vitest';
import { authStore } from '$lib/stores/auth.svelte';
import { clearQueries } from './query-cache.svelte';
import * as queries from './queries';
import { rurevaravApi } from './rurevarav-api';

afterEach(() => {
  clearQueries();
  vi.restoreAllMocks();
});

const tick = () => new Promise<void>((r) => setTimeout(r, 0));

describe('cached query helpers', () => {
  test.each([
    { make: () => queries.devicesQuery('o'), staleMs: 30_000 },
    { make: () => queries.supportRequestsQuery('o'), staleMs: 30_000 },
    { make: () => queries.recentSessionsQuery('o'), staleMs: 15_000 },
    { make: () => queries.rolesQuery('o'), staleMs: 120_000 },
    { make: () => queries.permissionsQuery('o'), staleMs: 300_000 },
    { make: () => queries.memberDevicesQuery('o', 'u', { staleMs: 5 }), staleMs: 5 }
  ])('stale after $staleMs ms', ({ make, staleMs }) => {
    vi.spyOn(globalThis, 'fetch').mockImplementation(() => new Promise(() => {}));
    expect(make().staleMs).toBe(staleMs);
  });

  test('keys join the ids with ":", and the token is read when the fetch starts', async () => {
    const recent = vi.spyOn(rurevaravApi.sessions, 'recentForDevice').mockResolvedValue([]);
    const token = vi.spyOn(authStore, 'token', 'get').mockReturnValue(null);
    const q = queries.deviceSessionsQuery('o', 'd', 20);
    token.mockReturnValue('later-token');
    await tick();
    expect(recent).toHaveBeenCalledWith({ bearer: 'later-token' }, 'o', 'd', 20);
    expect(queries.deviceSessionsQuery('o', 'd', 20)).toBe(q);
    expect(queries.deviceSessionsQuery('o', 'd')).not.toBe(q);
  });
});
