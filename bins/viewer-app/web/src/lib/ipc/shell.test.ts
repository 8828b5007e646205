import { describe, expect, test, vi } from 'vitest';
import type { IpcBridge } from './bridge';
import { shell, shellOver } from './shell';

/** A bridge that records each call and answers from a table. */
function fakeBridge(answers: Record<string, unknown>) {
  const calls: Array<[string, unknown]> = [];
  const bridge = {
    invoke: vi.fn(async (command: string, args?: unknown) => {
      calls.push([command, args]);
      if (!(command in answers)) throw new Error(`unexpected ${command}`);
      return answers[command];
    }),
    listen: vi.fn(),
    channel: vi.fn()
  } as unknown as IpcBridge;
  return { bridge, calls };
}

describe('shell', () => {
  test('is null outside the application window', async () => {
    expect(await shell(async () => null)).toBeNull();
  });

  test('files travel as base64 and come back as the same bytes', async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    const { bridge, calls } = fakeBridge({ 'fs.open': 4, 'fs.write': bytes.length, 'fs.read': null, 'resources.close': null });
    const s = shellOver(bridge);
    const file = await s.fs.open('/tmp/x.part', { write: true, create: true, truncate: true });
    expect(await file.write(bytes)).toBe(bytes.length);
    expect(await file.read(16)).toBeNull(); // end of file
    await file.close();
    const written = calls[1][1] as { rid: number; data_b64: string };
    expect(written.rid).toBe(4);
    expect(Uint8Array.from(atob(written.data_b64), (c) => c.charCodeAt(0))).toEqual(bytes);
    expect(calls.map(([c]) => c)).toEqual(['fs.open', 'fs.write', 'fs.read', 'resources.close']);
  });

  test('held chunks are named by ref both ways, and the end of the file is null', async () => {
    const { bridge, calls } = fakeBridge({ 'fs.open': 4, 'fs.read_held': { ref: 9, length: 3 }, 'fs.write': 3 });
    const file = await shellOver(bridge).fs.open('/tmp/x', { read: true, write: true });
    expect(await file.readHeld(64)).toEqual({ ref: 9, length: 3 });
    expect(await file.writeHeld(9)).toBe(3);
    expect(calls.slice(1)).toEqual([
      ['fs.read_held', { rid: 4, len: 64 }],
      ['fs.write', { rid: 4, data_ref: 9 }]
    ]);
    const { bridge: atEnd } = fakeBridge({ 'fs.open': 5, 'fs.read_held': null });
    expect(await (await shellOver(atEnd).fs.open('/tmp/x', { read: true })).readHeld(64)).toBeNull();
  });

  test('reads decode the core base64', async () => {
    const { bridge } = fakeBridge({ 'fs.read_file': 'AAEC/w==' });
    expect(await shellOver(bridge).fs.readFile('/a')).toEqual(new Uint8Array([0, 1, 2, 255]));
  });

  test('arguments are named as the core expects', async () => {
    const { bridge, calls } = fakeBridge({
      'path.resolve_directory': '/home/u/.local/share/com.kestrova.viewer',
      'path.join': '/a/b',
      'fs.rename': null,
      'dialog.save': null,
      'window.set_fullscreen': null,
      delete_to_trash: 2
    });
    const s = shellOver(bridge);
    await s.path.appDataDir();
    await s.path.join('/a', 'b');
    await s.fs.rename('/a/f.part', '/a/f');
    await s.dialog.save({ defaultPath: 'shot.png', filters: [{ name: 'PNG', extensions: ['png'] }] });
    await s.window.setFullscreen(true);
    await s.fs.trash(['/a/x', '/a/y']);
    expect(calls).toEqual([
      ['path.resolve_directory', { directory: 'appData' }],
      ['path.join', { paths: ['/a', 'b'] }],
      ['fs.rename', { oldPath: '/a/f.part', newPath: '/a/f' }],
      ['dialog.save', { defaultPath: 'shot.png', filters: [{ name: 'PNG', extensions: ['png'] }] }],
      ['window.set_fullscreen', { value: true }],
      ['delete_to_trash', { paths: ['/a/x', '/a/y'] }]
    ]);
  });
});
