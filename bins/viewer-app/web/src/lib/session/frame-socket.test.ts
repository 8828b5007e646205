import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FrameSocket, REOPEN_FIRST_MS, REOPEN_LONGEST_MS, type FrameSocketConnection } from './frame-socket';

class FakeSocket implements FrameSocketConnection {
  binaryType: BinaryType = 'blob';
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  closedByPage = false;
  constructor(readonly url: string) {}
  close(): void {
    this.closedByPage = true;
  }
  open(): void {
    this.onopen?.(new Event('open'));
  }
  /** The server ends the connection (or refuses it, when it never opened). */
  drop(code = 1006): void {
    this.onerror?.(new Event('error'));
    this.onclose?.({ code } as CloseEvent);
  }
  message(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
}

function setUp() {
  const sockets: FakeSocket[] = [];
  const frames: ArrayBuffer[] = [];
  const session = { lives: true };
  const frameSocket = new FrameSocket({
    url: 'ws://127.0.0.1:1/t?session=s',
    onFrame: (data) => frames.push(data),
    sessionLives: () => session.lives,
    connect: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    }
  });
  const latest = () => sockets[sockets.length - 1];
  return { sockets, frames, session, frameSocket, latest };
}

describe('FrameSocket', () => {
  let info: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    info = vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  test('binary messages go to the frame handler; a dropped socket is reopened after the first pause and says so', () => {
    const { sockets, frames, latest } = setUp();
    expect(latest().binaryType).toBe('arraybuffer');
    latest().open();
    const jpeg = new ArrayBuffer(8);
    latest().message(jpeg);
    latest().message('text is ignored');
    expect(frames).toEqual([jpeg]);

    latest().drop(1011);
    expect(info).toHaveBeenCalledWith(`native decode: frame socket closed (code 1011); reopening in ${REOPEN_FIRST_MS} ms`);
    vi.advanceTimersByTime(REOPEN_FIRST_MS - 1);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    expect(sockets[1].url).toBe(sockets[0].url);
    latest().open();
    expect(info).toHaveBeenCalledWith('native decode: frame socket reopened');
    sockets[0].message(new ArrayBuffer(1));
    expect(frames).toHaveLength(1);
  });

  test('attempts that never open wait twice as long each time, up to the bound; one that opens starts over', () => {
    const { sockets, latest } = setUp();
    const pauses: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = sockets.length;
      latest().drop();
      let waited = 0;
      while (sockets.length === before) {
        vi.advanceTimersByTime(50);
        waited += 50;
      }
      pauses.push(waited);
    }
    expect(pauses).toEqual([250, 500, 1000, 2000, REOPEN_LONGEST_MS, REOPEN_LONGEST_MS, REOPEN_LONGEST_MS]);

    latest().open();
    latest().drop();
    vi.advanceTimersByTime(REOPEN_FIRST_MS);
    expect(sockets).toHaveLength(9);
  });

  test('nothing is reopened once the session is over or the socket is closed', () => {
    const ended = setUp();
    ended.latest().open();
    ended.session.lives = false;
    ended.latest().drop();
    expect(info).toHaveBeenCalledWith('native decode: frame socket closed; the session is over, not reopened');
    vi.advanceTimersByTime(60_000);
    expect(ended.sockets).toHaveLength(1);

    // The session ends while the pause runs.
    const endsDuringPause = setUp();
    endsDuringPause.latest().drop();
    endsDuringPause.session.lives = false;
    vi.advanceTimersByTime(60_000);
    expect(endsDuringPause.sockets).toHaveLength(1);
    expect(info).toHaveBeenCalledWith('native decode: the session is over; frame socket not reopened');

    // Closed by the page: the socket goes, with no reopening after its close event or during a pause.
    const closed = setUp();
    closed.latest().open();
    closed.frameSocket.close();
    expect(closed.sockets[0].closedByPage).toBe(true);
    closed.sockets[0].drop();
    vi.advanceTimersByTime(60_000);
    expect(closed.sockets).toHaveLength(1);

    const closedDuringPause = setUp();
    closedDuringPause.latest().drop();
    closedDuringPause.frameSocket.close();
    vi.advanceTimersByTime(60_000);
    expect(closedDuringPause.sockets).toHaveLength(1);
  });
});
