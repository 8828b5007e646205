import { beforeAll, describe, expect, it } from 'vitest';
import { initLocale, t } from '$lib/i18n';
import type { DirEntry, DirEntryKind } from '$lib/ipc/contract.gen';
import { sendSelection, type SendServices } from './send-selection';
import type { PaneSource } from './pane-state';

const entry = (name: string, kind: DirEntryKind, size = 10): DirEntry => ({ name, kind, size, modified_unix_seconds: 1, is_hidden: false, is_readonly: false });
const local: PaneSource = { kind: 'local' };
const s1: PaneSource = { kind: 'session', sessionId: 's1' };
const s2: PaneSource = { kind: 'session', sessionId: 's2' };

function recorder(failing: string[] = []) {
  const calls: unknown[][] = [];
  const alerts: string[] = [];
  const op = (name: string) => async (...args: unknown[]) => {
    calls.push([name, ...args]);
    if (failing.includes(name)) throw new Error(`${name} refused`);
    return 1;
  };
  const services: SendServices = {
    serverCopy: async (...args) => void (await op('serverCopy')(...args)),
    startUpload: op('startUpload'),
    startDownload: op('startDownload'),
    startCrossHost: op('startCrossHost'),
    startFolderUpload: op('startFolderUpload'),
    startFolderDownload: op('startFolderDownload'),
    localStat: async (path) => {
      if (path.endsWith('missing.bin')) throw new Error('gone');
      return { isFile: true, isDirectory: false, isSymlink: false, size: 1536, mtime: 5_000, atime: null, birthtime: null, readonly: false, mode: 0 };
    },
    localCopy: async (...args) => void (await op('localCopy')(...args)),
    alert: (m) => alerts.push(m),
    t,
    now: () => 9_000
  };
  return { services, calls, alerts };
}

beforeAll(() => initLocale());

describe('sendSelection', () => {
  it('copies inside one host with a single request for all items', async () => {
    const r = recorder();
    const items = [entry('a', 'File'), entry('b', 'File', 20), entry('d', 'Directory', 0)];
    expect(await sendSelection(r.services, { source: s1, path: 'C:\\src' }, { source: s1, path: 'C:\\dst' }, items)).toBe(true);
    expect(r.calls).toEqual([
      ['serverCopy', 's1', 'C:\\dst', [
        { name: 'a', size: 10, srcPath: 'C:\\src\\a', destPath: 'C:\\dst\\a' },
        { name: 'b', size: 20, srcPath: 'C:\\src\\b', destPath: 'C:\\dst\\b' },
        { name: 'd', size: 0, srcPath: 'C:\\src\\d', destPath: 'C:\\dst\\d' }
      ]]
    ]);
  });

  it('reports a failed copy once', async () => {
    const r = recorder(['serverCopy']);
    expect(await sendSelection(r.services, { source: s1, path: '/a' }, { source: s1, path: '/b' }, [entry('x', 'File')])).toBe(false);
    expect(r.alerts).toEqual(['Copy failed: serverCopy refused']);
  });

  it.each([
    ['upload', local, s1, entry('f.txt', 'File'), ['startUpload', 's1', '/home/me/f.txt', 'C:\\dst\\f.txt', 'f.txt', 1536, 5]],
    ['upload of an unreadable file', local, s1, entry('missing.bin', 'File'), ['startUpload', 's1', '/home/me/missing.bin', 'C:\\dst\\missing.bin', 'missing.bin', 0, 9]],
    ['folder upload', local, s1, entry('d', 'Directory'), ['startFolderUpload', 's1', '/home/me/d', 'C:\\dst']],
    ['download', s1, local, entry('f.txt', 'File'), ['startDownload', 's1', '/home/me/f.txt', 'C:\\dst\\f.txt', { within: 'C:\\dst' }]],
    ['folder download', s1, local, entry('d', 'Directory'), ['startFolderDownload', 's1', '/home/me/d', 'C:\\dst']],
    ['relay', s1, s2, entry('f.txt', 'File'), ['startCrossHost', 's1', '/home/me/f.txt', 's2', 'C:\\dst\\f.txt']],
    ['local copy', local, local, entry('f.txt', 'File'), ['localCopy', '/home/me/f.txt', 'C:\\dst\\f.txt']]
  ] as const)('%s', async (_, a, b, item, call) => {
    const r = recorder();
    await sendSelection(r.services, { source: a, path: '/home/me' }, { source: b, path: 'C:\\dst' }, [item]);
    expect(r.calls).toEqual([call]);
    expect(r.alerts).toEqual([]);
  });

  it('refuses folders between hosts and locally, and the other items still go', async () => {
    const r = recorder();
    await sendSelection(r.services, { source: s1, path: '/x' }, { source: s2, path: '/y' }, [entry('d', 'Directory'), entry('f', 'File')]);
    expect(r.alerts).toEqual(["Transfer failed for d: Cross-host folder copy isn't implemented yet — pick individual files for now."]);
    expect(r.calls).toEqual([['startCrossHost', 's1', '/x/f', 's2', '/y/f']]);

    const l = recorder(['localCopy']);
    expect(await sendSelection(l.services, { source: local, path: '/x' }, { source: local, path: '/y' }, [entry('d', 'Directory'), entry('f', 'File')])).toBe(false);
    expect(l.alerts).toEqual([
      "Transfer failed for d: Local→local folder copy isn't implemented yet — pick individual files for now.",
      'Transfer failed for f: localCopy refused'
    ]);
  });

  it.each(['..', '../x', 'a/b', 'C:x', 'x\0', '.', 'a\\b'])('refuses the host name %j for a local destination and starts nothing', async (name) => {
    for (const kind of ['File', 'Directory'] as const) {
      const r = recorder();
      await sendSelection(r.services, { source: s1, path: '/h' }, { source: local, path: '/home/me/in' }, [entry(name, kind), entry('ok', 'File')]);
      expect(r.calls).toEqual([['startDownload', 's1', '/h/ok', '/home/me/in/ok', { within: '/home/me/in' }]]);
      expect(r.alerts).toEqual([expect.stringMatching(/^Transfer failed for .*: refused host file name/)]);
    }
  });
});
