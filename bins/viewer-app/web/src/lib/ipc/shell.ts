// The shell's own operations (files, paths, dialogs, outside links, the process and the
// window) as the page uses them. Every call goes through the page bridge and the core's
// permission set; outside the application window `shell()` answers null.
import { ipcBridge, type BridgeSource, type IpcBridge } from './bridge';
import type { DialogFilter, LocalDirEntry, FileInfo, KnownFolder, Monitor, OpenOptions, SeekFrom, WindowSize } from './contract.gen';

export type { DialogFilter, LocalDirEntry, FileInfo, KnownFolder, Monitor, OpenOptions, SeekFrom, WindowSize };

function toBase64(bytes: Uint8Array): string {
  // Blocks of a multiple of 3 bytes encode to base64 that simply joins up.
  const block = 0x6000;
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += block) {
    let text = '';
    const part = bytes.subarray(i, i + block);
    for (let j = 0; j < part.length; j += 0x1000) text += String.fromCharCode.apply(null, part.subarray(j, j + 0x1000) as unknown as number[]);
    parts.push(btoa(text));
  }
  return parts.join('');
}

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

/** File bytes the core holds for the page, named by `ref`. */
export interface HeldChunk {
  ref: number;
  length: number;
}

/** An open local file; close it when done. */
export interface ShellFile {
  readonly rid: number;
  /** Up to `len` bytes, or null at the end of the file. */
  read(len: number): Promise<Uint8Array | null>;
  write(bytes: Uint8Array): Promise<number>;
  /** As `read`, the bytes as the base64 text the core answers, never decoded here. */
  readBase64(len: number): Promise<string | null>;
  /** As `write`, from base64 text handed on as it stands. */
  writeBase64(text: string): Promise<number>;
  /** As `read`, the bytes kept in the core under `ref` (taken once, dropped after a minute); null at the end of the file. */
  readHeld(len: number): Promise<HeldChunk | null>;
  /** As `write`, the bytes the core holds under `ref`; the ref is used up. */
  writeHeld(ref: number): Promise<number>;
  seek(offset: number, whence?: SeekFrom): Promise<number>;
  close(): Promise<void>;
}

export interface WriteOptions {
  append?: boolean;
  create?: boolean;
}

export function shellOver(bridge: IpcBridge) {
  const file = (rid: number): ShellFile => ({
    rid,
    async read(len) {
      const data = await bridge.invoke('fs.read', { rid, len });
      return data === null ? null : fromBase64(data);
    },
    write: (bytes) => bridge.invoke('fs.write', { rid, data_b64: toBase64(bytes) }),
    readBase64: (len) => bridge.invoke('fs.read', { rid, len }),
    writeBase64: (text) => bridge.invoke('fs.write', { rid, data_b64: text }),
    readHeld: (len) => bridge.invoke('fs.read_held', { rid, len }),
    writeHeld: (ref) => bridge.invoke('fs.write', { rid, data_ref: ref }),
    seek: (offset, whence = 'start') => bridge.invoke('fs.seek', { rid, offset, whence }),
    async close() {
      await bridge.invoke('resources.close', { rid });
    }
  });

  return {
    app: {
      name: () => bridge.invoke('app.name'),
      version: () => bridge.invoke('app.version')
    },
    fs: {
      /** `within`: the core refuses a path that, normalised or through a link, leaves that folder. */
      open: async (path: string, options: OpenOptions, within?: string) =>
        file(await bridge.invoke('fs.open', within === undefined ? { path, options } : { path, options, within })),
      readDir: (path: string): Promise<LocalDirEntry[]> => bridge.invoke('fs.read_dir', { path }),
      stat: (path: string): Promise<FileInfo> => bridge.invoke('fs.stat', { path }),
      /** `within`: beneath that folder no link is followed, and a path outside it is refused. */
      lstat: (path: string, within?: string): Promise<FileInfo> => bridge.invoke('fs.lstat', within === undefined ? { path } : { path, within }),
      exists: (path: string) => bridge.invoke('fs.exists', { path }),
      /**
       * `private`: 0700, an existing folder only when it is the user's own real one; a name ending in XXXXXX gets a random suffix.
       * `within`: folders are made (and entered) beneath that folder only, never through a link. Answers the path made.
       */
      mkdir: (path: string, options: { recursive?: boolean; private?: boolean; within?: string } = {}) => bridge.invoke('fs.mkdir', { path, ...options }),
      /** `within`: removes only beneath that folder, never through a link on the way (the last name is never followed). */
      remove: (path: string, options: { recursive?: boolean; within?: string } = {}) => bridge.invoke('fs.remove', { path, ...options }),
      rename: (oldPath: string, newPath: string, within?: string) =>
        bridge.invoke('fs.rename', within === undefined ? { oldPath, newPath } : { oldPath, newPath, within }),
      copyFile: (fromPath: string, toPath: string) => bridge.invoke('fs.copy_file', { fromPath, toPath }),
      readFile: async (path: string) => fromBase64(await bridge.invoke('fs.read_file', { path })),
      readTextFile: (path: string) => bridge.invoke('fs.read_text_file', { path }),
      writeFile: (path: string, bytes: Uint8Array, options: WriteOptions = {}) =>
        bridge.invoke('fs.write_file', { path, data_b64: toBase64(bytes), ...options }),
      writeTextFile: (path: string, data: string, options: WriteOptions = {}) =>
        bridge.invoke('fs.write_text_file', { path, data, ...options }),
      /** Moves the paths to the platform's Trash in one request. */
      trash: async (paths: string[]): Promise<void> => void (await bridge.invoke('delete_to_trash', { paths }))
    },
    path: {
      folder: (directory: KnownFolder) => bridge.invoke('path.resolve_directory', { directory }),
      appDataDir: () => bridge.invoke('path.resolve_directory', { directory: 'appData' }),
      tempDir: () => bridge.invoke('path.resolve_directory', { directory: 'temp' }),
      homeDir: () => bridge.invoke('path.resolve_directory', { directory: 'home' }),
      join: (...paths: string[]) => bridge.invoke('path.join', { paths }),
      resolve: (...paths: string[]) => bridge.invoke('path.resolve', { paths }),
      normalize: (path: string) => bridge.invoke('path.normalize', { path }),
      dirname: (path: string) => bridge.invoke('path.dirname', { path }),
      basename: (path: string, ext?: string) => bridge.invoke('path.basename', ext === undefined ? { path } : { path, ext }),
      extname: (path: string) => bridge.invoke('path.extname', { path }),
      isAbsolute: (path: string) => bridge.invoke('path.is_absolute', { path })
    },
    dialog: {
      /** Null when the user cancels; a list with `multiple`. */
      open: (options: { title?: string; directory?: boolean; multiple?: boolean; defaultPath?: string; filters?: DialogFilter[] } = {}) =>
        bridge.invoke('dialog.open', options),
      save: (options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) => bridge.invoke('dialog.save', options),
      message: (message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) =>
        bridge.invoke('dialog.message', { message, ...options })
    },
    openUrl: (url: string) => bridge.invoke('opener.open_url', { url }),
    process: {
      exit: (code = 0) => bridge.invoke('process.exit', { code }),
      restart: () => bridge.invoke('process.restart')
    },
    window: {
      setFullscreen: (value: boolean) => bridge.invoke('window.set_fullscreen', { value }),
      isFullscreen: () => bridge.invoke('window.is_fullscreen'),
      maximize: () => bridge.invoke('window.maximize'),
      toggleMaximize: () => bridge.invoke('window.internal_toggle_maximize'),
      isMaximized: () => bridge.invoke('window.is_maximized'),
      isFocused: () => bridge.invoke('window.is_focused'),
      innerSize: (): Promise<WindowSize> => bridge.invoke('window.inner_size'),
      scaleFactor: () => bridge.invoke('window.scale_factor'),
      currentMonitor: (): Promise<Monitor | null> => bridge.invoke('window.current_monitor')
    }
  };
}

export type Shell = ReturnType<typeof shellOver>;

/** The shell's operations, or null outside the application window. */
export async function shell(source: BridgeSource = ipcBridge): Promise<Shell | null> {
  const bridge = await source();
  return bridge === null ? null : shellOver(bridge);
}
