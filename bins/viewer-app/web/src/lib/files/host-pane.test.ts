import { describe, expect, it } from 'vitest';
import { FileOpError } from './file-op-error';
import { hostFirstFolder, type HostFileOps } from './host-pane';

const ops = (driveListable: boolean, home: string | FileOpError): HostFileOps => ({
  listDir: async (_, path) => {
    if (!driveListable) throw new FileOpError('NotFound', `no such folder: ${path}`);
    return [];
  },
  getHomeDir: async () => {
    if (home instanceof FileOpError) throw home;
    return home;
  }
});

describe('hostFirstFolder', () => {
  it('starts at C:\\ when the host lists it, else at its home folder', async () => {
    expect(await hostFirstFolder(ops(true, '/home/host'), 's')).toBe('C:\\');
    expect(await hostFirstFolder(ops(false, '/home/host'), 's')).toBe('/home/host');
  });

  it('reports a failed home folder as code and message', async () => {
    await expect(hostFirstFolder(ops(false, new FileOpError('PermissionDenied', 'no home')), 's')).rejects.toThrow('PermissionDenied: no home');
  });
});
