import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { exportAuditLog } from './audit-export';
import { rurevaravOrigin } from './build-settings';

let requested: { url: string; headers: Record<string, string> }[];
beforeEach(() => {
  requested = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    requested.push({ url, headers: init.headers as Record<string, string> });
    return new Response('at,kind\n1,login\n', { status: 200, headers: { 'content-disposition': 'attachment; filename="audit.csv"' } });
  });
});
afterEach(() => vi.unstubAllGlobals());

function fakeShell(chosen: string | null) {
  return {
    dialog: { save: vi.fn(async () => chosen) },
    fs: { writeFile: vi.fn(async () => null) }
  };
}

describe('exportAuditLog', () => {
  test('fetches with the token and writes the file where the user chose', async () => {
    const shell = fakeShell('/home/ada/audit.csv');
    const download = vi.fn();
    const saved = await exportAuditLog({ bearer: 'tok' }, { kind: 'login' }, { shell: async () => shell as never, download });
    expect(saved).toBe(true);
    expect(requested).toEqual([{ url: `${rurevaravOrigin}/api/v1/admin/audit-log.csv?kind=login`, headers: { Authorization: 'Bearer tok' } }]);
    expect(shell.dialog.save).toHaveBeenCalledWith({ defaultPath: 'audit.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    const [path, bytes] = shell.fs.writeFile.mock.calls[0] as unknown as [string, Uint8Array];
    expect(path).toBe('/home/ada/audit.csv');
    expect(new TextDecoder().decode(bytes)).toBe('at,kind\n1,login\n');
    expect(download).not.toHaveBeenCalled();
  });

  test('a cancelled save dialog writes nothing', async () => {
    const shell = fakeShell(null);
    expect(await exportAuditLog({ bearer: 'tok' }, {}, { shell: async () => shell as never, download: vi.fn() })).toBe(false);
    expect(shell.fs.writeFile).not.toHaveBeenCalled();
  });

  test.each([
    { name: 'a refused save dialog', fail: 'dialog' },
    { name: 'a failed write', fail: 'write' }
  ])('$name rejects and never falls back to a download, which the window would drop', async ({ fail }) => {
    const shell = {
      dialog: { save: vi.fn(async () => (fail === 'dialog' ? Promise.reject(new Error('not allowed')) : '/etc/audit.csv')) },
      fs: { writeFile: vi.fn(async () => Promise.reject(new Error('outside the allowed folders'))) }
    };
    const download = vi.fn();
    await expect(exportAuditLog({ bearer: 'tok' }, {}, { shell: async () => shell as never, download })).rejects.toThrow(
      fail === 'dialog' ? 'not allowed' : 'outside the allowed folders'
    );
    expect(download).not.toHaveBeenCalled();
  });

  test('outside the application window the browser downloads it', async () => {
    const download = vi.fn();
    expect(await exportAuditLog({ bearer: 'tok' }, {}, { shell: async () => null, download })).toBe(true);
    expect(download.mock.calls[0][0]).toBe('audit.csv');
  });
});
