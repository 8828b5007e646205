// In-memory file systems behind the fake core: the local disk the shell's fs
// and path operations reach, and one host disk per session that answers
// `multi_file_op` and the chunk commands the way a host does: upload chunks
// are acknowledged, downloads stream only as far as the page's credit allows.
// The host is strict: a chunk at the wrong offset is recorded in `violations`
// and not acknowledged. Chunk bytes may stay in the core under a ref, as the
// core keeps them: held by `fs.read_held` and by a download chunk, taken once by
// `fs.write` (from the moment it is asked) or an upload chunk, let go by
// `fs.release_held`, dropped when nobody took them within a minute. What one
// session's host sends is held up to a bound: the chunk past it comes with a
// stand-in ref that fails when used, and the core cancels that download on the host.
import type { FileOp, FileOpResult } from '../contract.gen';
import type { FakeCore } from './fake-core';

export type Disk = Map<string, Uint8Array | 'dir'>;

function b64(bytes: Uint8Array): string {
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
function unb64(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/** The path with "." and ".." resolved, as the core normalises it. */
function normalised(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return `/${out.join('/')}`;
}

/** The longest name of one path component, in UTF-8 bytes, as on the local file systems. */
export const NAME_MAX = 255;

/** The core's refusal of a name the file system cannot hold. */
function nameFits(path: string): void {
  for (const part of path.split('/')) {
    if (new TextEncoder().encode(part).length > NAME_MAX) throw new Error(`File name too long (os error 36): ${path}`);
  }
}

const parentOf = (path: string): string => path.replace(/[\\/][^\\/]*$/, '') || '/';
const baseOf = (path: string): string => path.replace(/^.*[\\/]/, '');

/** Appends in place when the file's buffer has room, so a long stream of chunks costs no copy each. */
function appended(data: Uint8Array, bytes: Uint8Array): Uint8Array {
  const length = data.length + bytes.length;
  if (data.byteOffset === 0 && data.buffer.byteLength >= length) {
    const out = new Uint8Array(data.buffer, 0, length);
    out.set(bytes, data.length);
    return out;
  }
  const out = new Uint8Array(new ArrayBuffer(Math.max(length, data.length * 2)), 0, length);
  out.set(data);
  out.set(bytes, data.length);
  return out;
}

function overwritten(data: Uint8Array, bytes: Uint8Array, pos: number): Uint8Array {
  const out = new Uint8Array(Math.max(data.length, pos + bytes.length));
  out.set(data);
  out.set(bytes, pos);
  return out;
}

interface LocalHandle {
  path: string;
  pos: number;
  append: boolean;
}

interface HostUpload {
  dest: string;
  total: number;
  data: Uint8Array;
  /** The bytes acknowledged so far. */
  acked: number;
}

interface HostDownload {
  data: Uint8Array;
  /** The size the host announced; the data may disagree, as a faulty host's would. */
  announced: number;
  sent: number;
  credit: number;
  stalled: boolean;
  /** A paced stream waits for its next chunk. */
  waiting: boolean;
}

/** How long the core keeps held bytes that nobody takes. */
export const HELD_CHUNK_MS = 60_000;

/** What a download's host reports as pressure, from how far it is and whether it ran out of credit. */
export type PressureRule = (d: { sent: number; stalled: boolean }) => number;

interface Host {
  disk: Disk;
  uploads: Map<number, HostUpload>;
  downloads: Map<number, HostDownload>;
}

export interface FakeFilesOptions {
  /** Bytes per download chunk the host sends. */
  chunkBytes?: number;
  /** What a fresh download may send before the first credit grant. */
  initialWindow?: number;
  /** Where the path facility puts the application data and the temporary folder. */
  appData?: string;
  temp?: string;
  /** The private runtime folder (null: the session has none) and the cache folder. */
  runtime?: string | null;
  cache?: string;
  /** The host's pressure reports for its downloads; none by default. */
  pressure?: PressureRule;
  /** Milliseconds between two download chunks; 0 sends all the credit allows at once. */
  chunkIntervalMs?: number;
  /** Milliseconds before each answer, acknowledgement or stream of the host: its distance from the page. */
  answerDelayMs?: number;
  /** How download chunks reach the page: held in the core under a ref (as the core sends them), or as base64 text. */
  chunkForm?: 'ref' | 'base64';
  /** The most one session's host may have held for it, each chunk weighing its bytes and `HELD_ENTRY_BYTES`. */
  sessionHeldBytes?: number;
}

export const SESSION_HELD_BYTES = 512 * 1_048_576;
export const HELD_ENTRY_BYTES = 1_024;

/** The core's refusal of a chunk past its session's bound, as using its stand-in ref fails. */
export const overBound = (transferId: number, sessionId: string, bound: number) =>
  `transfer ${transferId} failed: the host of session ${sessionId} sent more than the ${bound / 1_048_576} MiB of chunks a session may hold before they are written or sent; the transfer is cancelled on the host`;

/** The test host's rule: 255 whenever a download's credit runs out, `base` otherwise. */
export const testHostPressure = (base: PressureRule = () => 0): PressureRule => (d) => (d.stalled ? 255 : base(d));

export class FakeFiles {
  readonly local: Disk = new Map([['/', 'dir']]);
  readonly violations: string[] = [];
  readonly #hosts = new Map<string, Host>();
  readonly #handles = new Map<number, LocalHandle>();
  #nextRid = 1;
  #pasteDirs = 0;
  readonly #core: FakeCore;
  readonly #chunk: number;
  readonly #window: number;
  readonly #pressure: PressureRule | null;
  readonly #interval: number;
  readonly #delay: number;
  readonly #chunkForm: 'ref' | 'base64';
  readonly #heldChunks = new Map<number, { bytes: Uint8Array; since: number; session?: string; refusal?: string }>();
  readonly #sessionBound: number;
  /** The length of every chunk ever held, by ref, for tests to read what a ref stood for. */
  readonly #heldLengths = new Map<number, number>();
  #nextRef = 1;
  readonly #levels = new Map<string, number>();
  readonly #gates = new Map<string, { open: Promise<void>; only: (args: Record<string, unknown>) => boolean }>();
  /** Refs dropped for their age, never taken or let go: what a page that forgets its refs leaves behind. */
  readonly expiredRefs: number[] = [];
  /** Per session, how its host acknowledges upload chunks: at once (absent), never, or one chunk per this many milliseconds. */
  readonly ackPace = new Map<string, 'never' | number>();
  readonly #nextAckAt = new Map<string, number>();
  /** Host paths whose downloads announce another size than they send. */
  readonly announce = new Map<string, number>();
  /** Permission bits given when a local file or folder was made. */
  readonly modes = new Map<string, number>();
  /** Local paths that belong to another user. */
  readonly foreign = new Set<string>();
  /** Local paths that are symbolic links, and where they point. */
  readonly links = new Map<string, string>();
  /** Room left on the local disk; a write beyond it fails as on a full disk. */
  localRoom = Infinity;
  /** When false, the host holds its answers and chunks until `resumeHost`. */
  answering = true;
  readonly #held: Array<() => void> = [];
  /** When true, the host holds only its answers to transfer starts (and restarts) until `answerStart`. */
  holdingStarts = false;
  readonly #heldStarts: Array<() => void> = [];
  /** Per session, how many more bytes move each way before the connection is cut. */
  readonly #upBudget = new Map<string, number>();
  readonly #downBudget = new Map<string, number>();

  constructor(core: FakeCore, options: FakeFilesOptions = {}) {
    this.#core = core;
    this.#chunk = options.chunkBytes ?? 1_048_576;
    this.#window = options.initialWindow ?? 2 * this.#chunk;
    this.#pressure = options.pressure ?? null;
    this.#interval = options.chunkIntervalMs ?? 0;
    this.#delay = options.answerDelayMs ?? 0;
    this.#chunkForm = options.chunkForm ?? 'ref';
    this.#sessionBound = options.sessionHeldBytes ?? SESSION_HELD_BYTES;
    const appData = options.appData ?? '/data/app';
    const temp = options.temp ?? '/tmp';
    this.mkdirs(this.local, appData);
    this.mkdirs(this.local, temp);
    const runtime = options.runtime === undefined ? '/run/user/1000' : options.runtime;
    if (runtime !== null) {
      this.mkdirs(this.local, runtime);
      this.modes.set(runtime, 0o700);
    }
    this.#installLocal(appData, temp, runtime, options.cache ?? '/home/user/.cache');
    this.#installHost();
  }

  /** The disk of the host behind a session; sessions given the same disk share a host. */
  host(sessionId: string, disk?: Disk): Disk {
    let host = this.#hosts.get(sessionId);
    if (host === undefined || disk !== undefined) {
      host = { disk: disk ?? new Map([['/', 'dir']]), uploads: new Map(), downloads: new Map() };
      this.#hosts.set(sessionId, host);
    }
    return host.disk;
  }

  mkdirs(disk: Disk, path: string): void {
    const parts = path.split(/[\\/]/).filter((p) => p !== '');
    let at = '';
    for (const part of parts) {
      at += `/${part}`;
      if (!disk.has(at)) disk.set(at, 'dir');
    }
  }

  put(disk: Disk, path: string, bytes: Uint8Array): void {
    this.mkdirs(disk, parentOf(path));
    disk.set(path, bytes);
  }

  file(disk: Disk, path: string): Uint8Array | undefined {
    const entry = disk.get(path);
    return entry instanceof Uint8Array ? entry : undefined;
  }

  /** Sends what the host held while `answering` was false, in the order it was asked or the `reversed` one. */
  resumeHost(order: 'asked' | 'reversed' = 'asked'): void {
    this.answering = true;
    const held = this.#held.splice(0);
    for (const run of order === 'asked' ? held : held.reverse()) run();
  }

  /** Sends one held answer to a start, the one asked `first` or `last`; false when none is held. */
  answerStart(which: 'first' | 'last' = 'first'): boolean {
    const send = which === 'first' ? this.#heldStarts.shift() : this.#heldStarts.pop();
    send?.();
    return send !== undefined;
  }

  /** Answers to starts the host holds. */
  get heldStarts(): number {
    return this.#heldStarts.length;
  }

  #later(run: () => void): void {
    if (!this.answering) this.#held.push(run);
    else if (this.#delay > 0) setTimeout(run, this.#delay);
    else queueMicrotask(run);
  }

  /** Holds every later call of a local file-system command (those `only` picks) until the returned function is called. */
  holdLocal(command: string, only: (args: Record<string, unknown>) => boolean = () => true): () => void {
    let release = () => {};
    this.#gates.set(command, { open: new Promise<void>((resolve) => (release = resolve)), only });
    return () => {
      this.#gates.delete(command);
      release();
    };
  }

  /** Holds the core's answer to every later upload chunk, as a busy core would, until the returned function is called. */
  holdUploadChunks(): () => void {
    return this.holdLocal('multi_file_upload_chunk');
  }

  /** A private folder as the core makes one; answers its path. */
  #mkdirPrivate(path: string, recursive: boolean): string {
    const disk = this.local;
    if (path.endsWith('XXXXXX')) path = path.slice(0, -6) + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
    if (this.links.has(path)) throw new Error(`mkdir ${path}: a symbolic link`);
    if (disk.has(path)) {
      if (!recursive) throw new Error(`mkdir ${path}: File exists`);
      if (disk.get(path) !== 'dir') throw new Error(`mkdir ${path}: Not a directory`);
      if (this.foreign.has(path)) throw new Error(`mkdir ${path}: owned by another user`);
    } else {
      if (recursive) this.mkdirs(disk, path);
      else if (disk.get(parentOf(path)) !== 'dir') throw new Error(`mkdir ${path}: No such file or directory`);
      disk.set(path, 'dir');
    }
    this.modes.set(path, 0o700);
    return path;
  }

  /**
   * The core's walk beneath the folder the user chose: a path outside it, or
   * the folder itself, is refused, and so is one that passes through a link
   * below it (`last`: the last name too, as when opening or making a folder).
   */
  #confine(path: string, within: unknown, last = false): void {
    if (typeof within !== 'string') return;
    const root = normalised(within);
    const at = normalised(path.startsWith('/') ? path : `${root}/${path}`);
    if (!at.startsWith(root === '/' ? '/' : `${root}/`) || at === root) throw new Error(`refusing ${path}: outside ${within}`);
    const parts = at.slice(root.length).split('/').filter((p) => p !== '');
    let walked = root === '/' ? '' : root;
    for (const [i, part] of parts.entries()) {
      walked += `/${part}`;
      if ((last || i < parts.length - 1) && this.links.has(walked)) throw new Error(`refusing ${path}: a symbolic link under ${within}`);
    }
  }

  /** Makes `path` a symbolic link to the folder or file at `target`. */
  link(path: string, target: string): void {
    this.links.set(path, target);
    this.local.set(path, this.local.get(target) ?? 'dir');
  }

  #installLocal(appData: string, temp: string, runtime: string | null, cache: string): void {
    const gated = this.#core;
    const core = {
      answer: (command: string, run: (a: Record<string, unknown>) => unknown) =>
        gated.answer(command, async (a: Record<string, unknown>) => {
          const gate = this.#gates.get(command);
          if (gate?.only(a)) await gate.open;
          return run(a);
        })
    };
    const disk = this.local;
    const need = (path: string) => {
      const entry = disk.get(path);
      if (entry === undefined) throw new Error(`No such file or directory (os error 2): ${path}`);
      return entry;
    };
    const needFile = (path: string) => {
      const entry = need(path);
      if (entry === 'dir') throw new Error(`Is a directory (os error 21): ${path}`);
      return entry;
    };
    const needParent = (path: string) => {
      if (disk.get(parentOf(path)) !== 'dir') throw new Error(`No such file or directory (os error 2): ${path}`);
    };
    const handle = (rid: unknown) => {
      const h = this.#handles.get(rid as number);
      if (h === undefined) throw new Error('resource id is invalid');
      return h;
    };
    core.answer('path.resolve_directory', (a) => {
      if (a.directory === 'runtime' && runtime === null) throw new Error('XDG_RUNTIME_DIR is not set');
      return ({ appData, temp, cache, runtime, home: '/home/user' } as Record<string, string | null>)[a.directory as string] ?? '/';
    });
    core.answer('path.join', (a) => (a.paths as string[]).join('/').replace(/\/+/g, '/'));
    core.answer('fs.exists', (a) => disk.has(a.path as string));
    core.answer('fs.mkdir', (a) => {
      const path = a.path as string;
      this.#confine(path, a.within, true);
      nameFits(path);
      if (a.private === true) return this.#mkdirPrivate(path, a.recursive === true);
      // As the core: an existing folder is no failure for a recursive make (beneath `within` a link was refused above).
      if (disk.has(path) && !(a.recursive === true && disk.get(path) === 'dir')) throw new Error(`File exists (os error 17): ${path}`);
      if (a.recursive === true) this.mkdirs(disk, path);
      else {
        needParent(path);
        disk.set(path, 'dir');
      }
      return null;
    });
    const stat = (a: Record<string, unknown>, follow: boolean) => {
      const path = a.path as string;
      this.#confine(path, a.within);
      const entry = need(path);
      const dir = entry === 'dir';
      const mode = this.modes.get(path) ?? (dir ? 0o755 : 0o644);
      return { isFile: !dir, isDirectory: dir, isSymlink: !follow && this.links.has(path), size: dir ? 0 : entry.length, mtime: 1_700_000_000_000, atime: null, birthtime: null, readonly: false, mode };
    };
    core.answer('fs.stat', (a) => stat(a, true));
    core.answer('fs.lstat', (a) => stat(a, false));
    core.answer('fs.read_dir', (a) => {
      const path = (a.path as string).replace(/\/$/, '');
      if (need(a.path as string) !== 'dir') throw new Error(`Not a directory (os error 20): ${path}`);
      return [...disk.entries()]
        .filter(([p]) => p !== path && parentOf(p) === (path || '/'))
        .map(([p, e]) => ({ name: baseOf(p), isDirectory: e === 'dir', isFile: e !== 'dir', isSymlink: false }));
    });
    core.answer('fs.remove', (a) => {
      const path = a.path as string;
      this.#confine(path, a.within);
      need(path);
      for (const p of [...disk.keys()]) if (p === path || (a.recursive === true && p.startsWith(`${path}/`))) disk.delete(p);
      return null;
    });
    core.answer('fs.rename', (a) => {
      this.#confine(a.oldPath as string, a.within);
      this.#confine(a.newPath as string, a.within);
      nameFits(a.newPath as string);
      const from = needFile(a.oldPath as string);
      const mode = this.modes.get(a.oldPath as string);
      if (mode !== undefined) this.modes.set(a.newPath as string, mode);
      needParent(a.newPath as string);
      disk.delete(a.oldPath as string);
      disk.set(a.newPath as string, from);
      return null;
    });
    core.answer('fs.read_text_file', (a) => new TextDecoder().decode(needFile(a.path as string)));
    core.answer('fs.write_text_file', (a) => {
      needParent(a.path as string);
      disk.set(a.path as string, new TextEncoder().encode(a.data as string));
      return null;
    });
    core.answer('fs.open', (a) => {
      const path = a.path as string;
      this.#confine(path, a.within, true);
      nameFits(path);
      const o = a.options as { read?: boolean; write?: boolean; append?: boolean; truncate?: boolean; create?: boolean; createNew?: boolean; noFollow?: boolean; mode?: number };
      if (o.createNew && disk.has(path)) throw new Error(`File exists (os error 17): ${path}`);
      if (o.noFollow && this.links.has(path)) throw new Error(`Too many levels of symbolic links (os error 40): ${path}`);
      if (!disk.has(path)) {
        if (!o.create && !o.createNew) throw new Error(`No such file or directory (os error 2): ${path}`);
        needParent(path);
        disk.set(path, new Uint8Array());
        if (o.mode !== undefined) this.modes.set(path, o.mode);
      }
      const current = needFile(path);
      if (o.truncate) disk.set(path, new Uint8Array());
      const rid = this.#nextRid++;
      this.#handles.set(rid, { path, pos: o.append ? current.length : 0, append: o.append === true });
      return rid;
    });
    // The next bytes of an open file, or null at its end.
    const readNext = (a: Record<string, unknown>): Uint8Array | null => {
      const h = handle(a.rid);
      const data = needFile(h.path);
      if (h.pos >= data.length) return null;
      const out = data.subarray(h.pos, h.pos + (a.len as number));
      h.pos += out.length;
      return out;
    };
    core.answer('fs.read', (a) => {
      const out = readNext(a);
      return out === null ? null : b64(out);
    });
    core.answer('fs.read_held', (a) => {
      const out = readNext(a);
      return out === null ? null : { ref: this.holdChunk(out), length: out.length };
    });
    core.answer('fs.release_held', (a) => {
      this.release(a.refs as number[]);
      return null;
    });
    gated.answer('fs.write', async (a) => {
      // The core has made sure exactly one of the two forms is given. A ref is pinned as the call arrives, however
      // long the write then waits its turn, and is used up even when the write fails; a bad one fails in its turn.
      let bytes: Uint8Array | Error;
      try {
        bytes = typeof a.data_ref === 'number' ? this.takeChunk(a.data_ref) : unb64(a.data_b64 as string);
      } catch (err) {
        bytes = err as Error;
      }
      const gate = this.#gates.get('fs.write');
      if (gate?.only(a)) await gate.open;
      if (bytes instanceof Error) throw bytes;
      const h = handle(a.rid);
      const data = needFile(h.path);
      const pos = h.append ? data.length : h.pos;
      const grows = Math.max(0, pos + bytes.length - data.length);
      if (grows > this.localRoom) throw new Error('No space left on device (os error 28)');
      this.localRoom -= grows;
      disk.set(h.path, pos === data.length ? appended(data, bytes) : overwritten(data, bytes, pos));
      h.pos = pos + bytes.length;
      return bytes.length;
    });
    core.answer('fs.seek', (a) => {
      const h = handle(a.rid);
      const base = a.whence === 'end' ? needFile(h.path).length : a.whence === 'current' ? h.pos : 0;
      h.pos = base + (a.offset as number);
      return h.pos;
    });
    core.answer('resources.close', (a) => {
      handle(a.rid);
      this.#handles.delete(a.rid as number);
      return null;
    });
  }

  /** Keeps a copy of `bytes` in the core; answers its ref. */
  holdChunk(bytes: Uint8Array): number {
    this.#dropStale();
    const ref = this.#nextRef++;
    this.#heldChunks.set(ref, { bytes: bytes.slice(), since: Date.now() });
    this.#heldLengths.set(ref, bytes.length);
    return ref;
  }

  /** Lets go of held bytes as `fs.release_held` does: refs taken, let go or dropped already are no fault. */
  release(refs: number[]): void {
    for (const ref of refs) this.#heldChunks.delete(ref);
  }

  /** How many bytes `ref` was given for, taken or not; undefined for a ref never given. */
  heldLength(ref: number): number | undefined {
    return this.#heldLengths.get(ref);
  }

  /** The held bytes of `ref`, which is used up; fails as the core does for a ref taken already or dropped. */
  takeChunk(ref: number): Uint8Array {
    this.#dropStale();
    const held = this.#heldChunks.get(ref);
    if (held === undefined) throw new Error(`no held chunk ${ref} (taken already, or dropped)`);
    this.#heldChunks.delete(ref);
    if (held.refusal !== undefined) throw new Error(held.refusal);
    return held.bytes;
  }

  /** `takeChunk` for an upload chunk's `bytes_ref`: the core names the argument in its refusal. */
  #takeArgument(ref: number): Uint8Array {
    try {
      return this.takeChunk(ref);
    } catch (err) {
      throw new Error(`invalid args \`bytes_ref\` for command \`multi_file_upload_chunk\`: ${(err as Error).message}`);
    }
  }

  /** Held bytes nobody has taken yet (and not dropped). */
  get heldChunks(): number {
    this.#dropStale();
    return this.#heldChunks.size;
  }

  /** The bytes of `heldChunks`. */
  get heldBytes(): number {
    this.#dropStale();
    let bytes = 0;
    for (const held of this.#heldChunks.values()) bytes += held.bytes.length;
    return bytes;
  }

  #dropStale(): void {
    const now = Date.now();
    for (const [ref, held] of this.#heldChunks) {
      if (now - held.since < HELD_CHUNK_MS) continue;
      this.#heldChunks.delete(ref);
      this.expiredRefs.push(ref);
    }
  }

  /** Bytes the session's host has taken for its uploads and not acknowledged yet. */
  unacked(sessionId: string): number {
    let bytes = 0;
    for (const up of this.#hostOf(sessionId).uploads.values()) bytes += up.data.length - up.acked;
    return bytes;
  }

  /** Local files still open; a finished transfer leaves none behind. */
  get openHandles(): number {
    return this.#handles.size;
  }

  #hostOf(sessionId: string): Host {
    this.host(sessionId);
    return this.#hosts.get(sessionId)!;
  }

  #installHost(): void {
    const core = this.#core;
    core.answer('multi_file_op', (a) => {
      const sessionId = a.sessionId as string;
      const req = a.req as { request_id: number; op: FileOp };
      const host = this.#hostOf(sessionId);
      let result: FileOpResult;
      try {
        result = this.#operate(host, sessionId, req.op);
      } catch (err) {
        result = { kind: 'Error', code: (err as { code?: 'NotFound' }).code ?? 'Other', message: (err as Error).message };
      }
      const send = () => {
        core.emit('multi-file-op-event', { session_id: sessionId, resp: { request_id: req.request_id, result } });
        if (req.op.kind === 'StartDownload' && result.kind === 'DownloadStarted') this.#stream(sessionId, req.op.transfer_id);
      };
      if (this.holdingStarts && (req.op.kind === 'StartDownload' || req.op.kind === 'StartUpload')) this.#heldStarts.push(send);
      else this.#later(send);
      return null;
    });
    core.answer('multi_file_upload_chunk', async (a) => {
      await this.#gates.get('multi_file_upload_chunk')?.open;
      // The core has made sure exactly one of the three forms is given; held bytes are taken as it reads the arguments.
      const bytes =
        typeof a.bytes_ref === 'number' ? this.#takeArgument(a.bytes_ref) : typeof a.bytes_b64 === 'string' ? unb64(a.bytes_b64) : Uint8Array.from(a.bytes as number[]);
      const host = this.#hostOf(a.sessionId as string);
      const up = host.uploads.get(a.transferId as number);
      if (up === undefined) {
        this.violations.push(`upload chunk for unknown transfer ${String(a.transferId)}`);
        return null;
      }
      if (!this.#spend(this.#upBudget, a.sessionId as string, bytes.length)) return null;
      if (a.offset !== up.data.length) {
        this.violations.push(`upload chunk of ${String(a.transferId)} at ${String(a.offset)}, ${up.data.length} written`);
        return null;
      }
      up.data = appended(up.data, bytes);
      this.#acknowledge(a.sessionId as string, a.transferId as number, up);
      return null;
    });
    core.answer('multi_file_download_credit', (a) => {
      const down = this.#hostOf(a.sessionId as string).downloads.get(a.transferId as number);
      if (down === undefined) return null;
      down.credit += a.bytes as number;
      this.#later(() => this.#stream(a.sessionId as string, a.transferId as number));
      return null;
    });
  }

  /** Acknowledges an upload written through `writtenThrough` at the pace of the session's host. */
  #acknowledge(sessionId: string, transferId: number, up: HostUpload): void {
    const writtenThrough = up.data.length;
    const emit = () => {
      up.acked = Math.max(up.acked, writtenThrough);
      this.#core.emit('multi-file-transfer-ack-event', { session_id: sessionId, transfer_id: transferId, written_through: writtenThrough });
    };
    const pace = this.ackPace.get(sessionId);
    if (pace === 'never') return;
    if (pace === undefined) return this.#later(emit);
    // A slow disk: each chunk is written, and acknowledged, one pace after the one before.
    const at = Math.max(Date.now(), this.#nextAckAt.get(sessionId) ?? 0) + pace;
    this.#nextAckAt.set(sessionId, at);
    setTimeout(emit, at - Date.now());
  }

  #stream(sessionId: string, transferId: number): void {
    const host = this.#hostOf(sessionId);
    const down = host.downloads.get(transferId);
    if (down === undefined || down.waiting) return;
    if (down.data.length === 0) {
      host.downloads.delete(transferId);
      this.#core.emit('multi-file-transfer-chunk-event', { session_id: sessionId, transfer_id: transferId, offset: 0, ...this.#chunkBytes(sessionId, transferId, new Uint8Array()), eof: true });
      return;
    }
    while (down.sent < down.data.length) {
      if (down.credit <= 0) {
        down.stalled = true;
        this.#report(sessionId, down);
        return;
      }
      down.stalled = false;
      this.#report(sessionId, down);
      const n = Math.min(this.#chunk, down.credit, down.data.length - down.sent);
      if (!this.#spend(this.#downBudget, sessionId, n)) return;
      const offset = down.sent;
      down.sent += n;
      down.credit -= n;
      const eof = down.sent === down.data.length;
      if (eof) host.downloads.delete(transferId);
      const bytes = this.#chunkBytes(sessionId, transferId, down.data.subarray(offset, offset + n));
      this.#core.emit('multi-file-transfer-chunk-event', { session_id: sessionId, transfer_id: transferId, offset, ...bytes, eof });
      // Past the session's bound the core has cancelled the download on the host: nothing more comes.
      if (!host.downloads.has(transferId)) return;
      if (this.#interval > 0 && !eof) {
        down.waiting = true;
        setTimeout(() => {
          down.waiting = false;
          this.#stream(sessionId, transferId);
        }, this.#interval);
        return;
      }
    }
  }

  /** A download chunk's bytes in the form the core sends them: field order as the core writes them. */
  #chunkBytes(sessionId: string, transferId: number, bytes: Uint8Array): { bytes_b64: string } | { bytes_ref: number; length: number } {
    if (this.#chunkForm === 'base64') return { bytes_b64: b64(bytes) };
    this.#dropStale();
    let weight = bytes.length + HELD_ENTRY_BYTES;
    for (const held of this.#heldChunks.values()) if (held.session === sessionId) weight += held.bytes.length + HELD_ENTRY_BYTES;
    const ref = this.#nextRef++;
    this.#heldLengths.set(ref, bytes.length);
    if (weight <= this.#sessionBound) {
      this.#heldChunks.set(ref, { bytes: bytes.slice(), since: Date.now(), session: sessionId });
    } else {
      this.#heldChunks.set(ref, { bytes: new Uint8Array(), since: Date.now(), session: sessionId, refusal: overBound(transferId, sessionId, this.#sessionBound) });
      this.#hostOf(sessionId).downloads.delete(transferId);
    }
    return { bytes_ref: ref, length: bytes.length };
  }

  #report(sessionId: string, down: HostDownload): void {
    if (this.#pressure === null) return;
    const level = this.#pressure({ sent: down.sent, stalled: down.stalled });
    if (this.#levels.get(sessionId) === level) return;
    this.#levels.set(sessionId, level);
    this.#core.emit('multi-file-transfer-pressure-event', { session_id: sessionId, level });
  }

  #operate(host: Host, sessionId: string, op: FileOp): FileOpResult {
    const disk = host.disk;
    const notFound = (path: string) => Object.assign(new Error(`not found: ${path}`), { code: 'NotFound' });
    const entryOf = (path: string, name: string) => {
      const e = disk.get(path)!;
      return { kind: e === 'dir' ? ('Directory' as const) : ('File' as const), size: e === 'dir' ? 0 : e.length, modified_unix_seconds: 1_700_000_000, is_hidden: name.startsWith('.'), is_readonly: false };
    };
    const below = (root: string) => [...disk.keys()].filter((p) => p.startsWith(`${root}/`)).sort();
    switch (op.kind) {
      case 'GetHomeDir':
        return { kind: 'GetHomeDir', path: '/home/host' };
      case 'ListDir': {
        if (disk.get(op.path) !== 'dir') throw notFound(op.path);
        const entries = below(op.path)
          .filter((p) => parentOf(p) === op.path)
          .map((p) => ({ name: baseOf(p), ...entryOf(p, baseOf(p)) }))
          .filter((e) => op.show_hidden || !e.is_hidden);
        return { kind: 'ListDir', path: op.path, entries };
      }
      case 'ListDirRecursive': {
        if (disk.get(op.path) !== 'dir') throw notFound(op.path);
        const entries = [{ rel_path: '', ...entryOf(op.path, '') }, ...below(op.path).map((p) => ({ rel_path: p.slice(op.path.length + 1), ...entryOf(p, baseOf(p)) }))];
        return { kind: 'ListDirRecursive', path: op.path, entries, truncated: false };
      }
      case 'MakeDir':
        if (disk.has(op.path)) throw Object.assign(new Error(`already exists: ${op.path}`), { code: 'AlreadyExists' });
        if (disk.get(parentOf(op.path)) !== 'dir') throw notFound(parentOf(op.path));
        disk.set(op.path, 'dir');
        return { kind: 'MakeDir', path: op.path };
      case 'Delete': {
        let count = 0;
        for (const path of op.paths) {
          if (!disk.has(path)) continue;
          for (const p of [path, ...below(path)]) disk.delete(p);
          count++;
        }
        return { kind: 'Deleted', count };
      }
      case 'Copy': {
        for (const src of op.src_paths) {
          if (!disk.has(src)) throw notFound(src);
          const dest = `${op.dest_dir}/${baseOf(src)}`;
          for (const p of [src, ...below(src)]) disk.set(dest + p.slice(src.length), disk.get(p)!);
        }
        return { kind: 'Copied', count: op.src_paths.length };
      }
      case 'CreateClipboardPasteDir': {
        const dir = `/home/host/paste-${++this.#pasteDirs}`;
        this.mkdirs(disk, dir);
        return { kind: 'ClipboardPasteDir', dir };
      }
      case 'StartUpload': {
        if (disk.get(parentOf(op.dest_path)) !== 'dir') throw notFound(parentOf(op.dest_path));
        const old = host.uploads.get(op.transfer_id);
        const have = old?.data.length ?? 0;
        const from = op.resume_from_offset == null ? 0 : Math.min(have, op.resume_from_offset);
        host.uploads.set(op.transfer_id, { dest: op.dest_path, total: op.total_size, data: (old?.data ?? new Uint8Array()).slice(0, from), acked: from });
        return { kind: 'UploadStarted', transfer_id: op.transfer_id, resume_offset: from };
      }
      case 'FinalizeUpload': {
        const up = host.uploads.get(op.transfer_id);
        if (up === undefined) throw new Error(`unknown transfer ${op.transfer_id}`);
        if (up.data.length !== up.total) throw new Error(`short upload: ${up.data.length} of ${up.total}`);
        host.uploads.delete(op.transfer_id);
        disk.set(up.dest, up.data);
        return { kind: 'UploadFinalized', transfer_id: op.transfer_id };
      }
      case 'StartDownload': {
        const data = disk.get(op.src_path);
        if (!(data instanceof Uint8Array)) throw notFound(op.src_path);
        const from = op.resume_from_offset ?? 0;
        const announced = this.announce.get(op.src_path) ?? data.length;
        host.downloads.set(op.transfer_id, { data: data.slice(), announced, sent: from, credit: from === 0 ? this.#window : 0, stalled: false, waiting: false });
        return { kind: 'DownloadStarted', transfer_id: op.transfer_id, total_size: announced, mtime_unix_seconds: 1_700_000_000 };
      }
      case 'CancelTransfer':
        host.uploads.delete(op.transfer_id);
        host.downloads.delete(op.transfer_id);
        return { kind: 'Cancelled', transfer_id: op.transfer_id };
    }
  }

  /** After this many bytes each way, chunks of the session are lost as on a dead connection. */
  cutAfter(sessionId: string, upBytes: number, downBytes: number): void {
    this.#upBudget.set(sessionId, upBytes);
    this.#downBudget.set(sessionId, downBytes);
  }

  /** A new connection to the host: nothing is cut, and the host has forgotten its downloads. */
  reconnectHost(sessionId: string): void {
    this.#upBudget.delete(sessionId);
    this.#downBudget.delete(sessionId);
    this.#hostOf(sessionId).downloads.clear();
  }

  #spend(budgets: Map<string, number>, sessionId: string, bytes: number): boolean {
    const left = budgets.get(sessionId);
    if (left === undefined) return true;
    if (left < bytes) {
      budgets.set(sessionId, 0);
      return false;
    }
    budgets.set(sessionId, left - bytes);
    return true;
  }
}

/** Attaches both file systems to a fake core. */
export const installFakeFiles = (core: FakeCore, options?: FakeFilesOptions) => new FakeFiles(core, options);
