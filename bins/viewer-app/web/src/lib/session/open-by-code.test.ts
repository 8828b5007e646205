import { describe, expect, it, vi } from 'vitest';
import type { OpenSessionOptions, SessionTab } from '$lib/stores/session.svelte';
import { openByCode, type OpenByCodeDeps } from './open-by-code';

function deps(pick: Awaited<ReturnType<OpenByCodeDeps['pickRelay']>>, org: string | null): OpenByCodeDeps & { opened: OpenSessionOptions[] } {
  const opened: OpenSessionOptions[] = [];
  return {
    opened,
    pickRelay: async () => pick,
    open: async (o) => {
      opened.push(o);
      return { id: 's1' } as SessionTab;
    },
    activeOrgId: () => org
  };
}

describe('openByCode', () => {
  it('connects through the picked relay with the viewer, organisation and pinned fingerprint', async () => {
    const d = deps({ relay_addr: 'relay.example:443', relay: { tls_fingerprint: 'ab:cd' } }, 'org-1');
    await openByCode({ code: '123456789', password: 'pw', label: 'Code 123 456 789', publicId: '123456789', viewerUserId: 'u1' }, d);
    expect(d.opened).toEqual([
      {
        label: 'Code 123 456 789',
        publicId: '123456789',
        connect: { mode: 'code', relay_addr: 'relay.example:443', code: '123456789', password: 'pw', viewer_user_id: 'u1', viewer_org_id: 'org-1', relay_tls_fingerprint: 'ab:cd' }
      }
    ]);
  });

  it('leaves out what is not there, and passes track through', async () => {
    const d = deps({ relay_addr: 'r:1' }, null);
    await openByCode({ code: '1', password: 'p', label: 'l', publicId: '1', track: false }, d);
    expect(d.opened[0]).toEqual({ label: 'l', publicId: '1', track: false, connect: { mode: 'code', relay_addr: 'r:1', code: '1', password: 'p' } });
  });

  it('a failed pick opens nothing', async () => {
    const d = deps({ relay_addr: 'x' }, null);
    d.pickRelay = vi.fn(async () => Promise.reject(new Error('no relay available')));
    await expect(openByCode({ code: '1', password: 'p', label: 'l', publicId: '1' }, d)).rejects.toThrow('no relay available');
    expect(d.opened).toEqual([]);
  });
});
