import { describe, expect, it, vi } from 'vitest';
import type { Shell } from '$lib/ipc/shell';
import { saveScreenshot, screenshotFileName } from './screenshot';

const at = new Date('2026-03-01T14:05:09.512Z');

describe('screenshot file name', () => {
  it.each([
    ['Office PC / Floor 2', 'kestrova-Office_PC_Floor_2-2026-03-01T14-05-09.png'],
    ['ééé', 'kestrova-_-2026-03-01T14-05-09.png'],
    ['a'.repeat(50), `kestrova-${'a'.repeat(40)}-2026-03-01T14-05-09.png`]
  ])('%s', (label, name) => expect(screenshotFileName(label, at)).toBe(name));
});

describe('saving', () => {
  const image = new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' });

  const FOLDERS: Record<string, string> = { picture: '/home/ada/Pictures', home: '/home/ada' };

  function deps(save: () => Promise<string | null>, write = vi.fn(async () => null), folders = FOLDERS) {
    const path = {
      folder: async (name: string) => folders[name] ?? Promise.reject(new Error(`no ${name} folder`)),
      join: async (...parts: string[]) => parts.join('/')
    };
    const fakeShell = { dialog: { save: vi.fn(save) }, fs: { writeFile: write }, path } as unknown as Shell;
    return { shell: async () => fakeShell, download: vi.fn(), title: () => 'Save screenshot', write, fakeShell };
  }

  it('writes the bytes to the chosen path with a PNG filter', async () => {
    const d = deps(async () => '/tmp/shot.png');
    await saveScreenshot(image, 'kestrova-x.png', d);
    expect(d.fakeShell.dialog.save).toHaveBeenCalledWith({
      defaultPath: '/home/ada/Pictures/kestrova-x.png',
      title: 'Save screenshot',
      filters: [{ name: 'PNG', extensions: ['png'] }]
    });
    expect(d.write).toHaveBeenCalledWith('/tmp/shot.png', new Uint8Array([137, 80, 78, 71]));
    expect(d.download).not.toHaveBeenCalled();
  });

  it.each([
    ['the pictures folder', FOLDERS, '/home/ada/Pictures/a.png'],
    ['the home folder without a pictures folder', { home: '/home/ada' }, '/home/ada/a.png'],
    ['the bare name without either', {}, 'a.png']
  ])('the dialog starts in %s', async (_, folders, defaultPath) => {
    const d = deps(async () => null, undefined, folders);
    await saveScreenshot(image, 'a.png', d);
    expect(d.fakeShell.dialog.save).toHaveBeenCalledWith(expect.objectContaining({ defaultPath }));
  });

  it('a cancelled dialog saves nothing; a failed write downloads instead', async () => {
    const cancelled = deps(async () => null);
    await saveScreenshot(image, 'a.png', cancelled);
    expect(cancelled.write).not.toHaveBeenCalled();
    expect(cancelled.download).not.toHaveBeenCalled();

    const failing = deps(async () => '/ro/a.png', vi.fn(async () => Promise.reject(new Error('read-only'))));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await saveScreenshot(image, 'a.png', failing);
    expect(failing.download).toHaveBeenCalledWith(image, 'a.png');
  });
});
