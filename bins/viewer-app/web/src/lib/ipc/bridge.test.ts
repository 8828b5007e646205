import { afterEach, describe, expect, test, vi } from 'vitest';
import { ipcBridge, requireBridge, NEEDS_APPLICATION, resetIpcBridgeForTesting, IpcError } from './bridge';
import { buildBridge } from './bridge-record';
import { onDroppedEvent, type DroppedEvent } from './dropped-events';
import type { NativeIpc } from './native-global';
import { subscribeAll } from './subscription';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  resetIpcBridgeForTesting();
});

/** A native object whose listen confirms only when the test says so. */
function slowNative() {
  const handlers = new Map<string, (payload: unknown) => void>();
  const confirm: Array<() => void> = [];
  const unlistened: string[] = [];
  const native: NativeIpc = {
    invoke: vi.fn(async () => null),
    listen: (event, handler) =>
      new Promise((resolve, reject) => {
        if (event === 'multi-cursor-event' && failCursor) return reject('listener table full');
        confirm.push(() => {
          handlers.set(event, handler);
          resolve(() => {
            unlistened.push(event);
            handlers.delete(event);
          });
        });
      }),
    Channel: class {} as unknown as NativeIpc['Channel']
  };
  let failCursor = false;
  return {
    native,
    handlers,
    unlistened,
    failCursorSubscriptions: () => (failCursor = true),
    confirmAll: async () => {
      for (const c of confirm.splice(0)) c();
      await new Promise((r) => setTimeout(r, 0));
    }
  };
}

describe('ipcBridge', () => {
  test('without a window there is no bridge, and native features say they need the application', async () => {
    expect(await ipcBridge()).toBeNull();
    await expect(requireBridge()).rejects.toThrow(NEEDS_APPLICATION);
  });

  test('a window without the injected object has no bridge', async () => {
    vi.stubGlobal('window', {});
    expect(await ipcBridge()).toBeNull();
    expect(await ipcBridge()).toBeNull();
  });

  test('a malformed injected object warns once and counts as absent', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('window', { __KESTROVA_IPC__: { invoke: 1 } });
    expect(await ipcBridge()).toBeNull();
    expect(await ipcBridge()).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe('invoke', () => {
  const state = { logged_in: false, email: null, rurevarav_url: 'https://c.invalid', token: null };

  test.each([
    { name: 'answer', reply: () => Promise.resolve(state), answer: state },
    { name: 'core error text', reply: () => Promise.reject('keychain locked'), error: 'keychain locked' },
    { name: 'unparsable reply', reply: () => Promise.reject(new SyntaxError('Unexpected token')), error: 'Unexpected token' },
    { name: 'answer that breaks the contract', reply: () => Promise.resolve({ ...state, token: 7 }), error: /answer\.token: expected text/ }
  ])('$name', async ({ reply, answer, error }) => {
    const invoke = vi.fn(reply);
    const bridge = buildBridge({ invoke, listen: vi.fn(), Channel: class {} } as unknown as NativeIpc);
    const call = bridge.invoke('auth_state');
    expect(invoke).toHaveBeenCalledWith('auth_state', {});
    if (error === undefined) return expect(await call).toEqual(answer);
    const err = await call.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(IpcError);
    expect((err as IpcError).command).toBe('auth_state');
    expect((err as IpcError).message).toMatch(error);
  });

  test('names, arguments and events come from the contract', () => {
    const bridge = buildBridge({ invoke: vi.fn(), listen: vi.fn(), Channel: class {} } as unknown as NativeIpc);
    // Only the type check matters here; nothing is called.
    const typeOnly = (f: () => unknown) => f;
    // @ts-expect-error a misspelled command
    typeOnly(() => bridge.invoke('auth_stat'));
    // @ts-expect-error a missing argument
    typeOnly(() => bridge.invoke('multi_close', {}));
    // @ts-expect-error an argument of the wrong type
    typeOnly(() => bridge.invoke('multi_close', { sessionId: 1 }));
    // @ts-expect-error a misspelled event
    typeOnly(() => bridge.listen('multi-cursor-evnt', () => {}));
    typeOnly(() =>
      bridge.listen('multi-cursor-event', (e) => {
        // @ts-expect-error a field the payload does not have
        void e.curser;
      })
    );
  });
});

describe('listen', () => {
  test('ended before the core confirms, the listener is removed once it does and never delivers', async () => {
    const fake = slowNative();
    const bridge = buildBridge(fake.native);
    const seen: unknown[] = [];
    const stop = bridge.listen('multi-cursor-event', (e) => seen.push(e));
    stop(); // the component went away at once
    await fake.confirmAll();
    await stop.ready;
    expect(fake.unlistened).toEqual(['multi-cursor-event']);
    expect(fake.handlers.size).toBe(0);
  });

  test('an aborted signal ends the subscription; one aborted before subscribes nothing', async () => {
    const fake = slowNative();
    const bridge = buildBridge(fake.native);
    const controller = new AbortController();
    bridge.listen('multi-cursor-event', () => {}, { signal: controller.signal });
    await fake.confirmAll();
    controller.abort();
    expect(fake.unlistened).toEqual(['multi-cursor-event']);
    bridge.listen('multi-host-locked-event', () => {}, { signal: controller.signal });
    await fake.confirmAll();
    expect(fake.handlers.size).toBe(0);
  });

  test('a payload that breaks the contract is reported and dropped; a good one is delivered', async () => {
    const fake = slowNative();
    const bridge = buildBridge(fake.native);
    const dropped: DroppedEvent[] = [];
    const stopObserving = onDroppedEvent((d) => dropped.push(d));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.listen('multi-audio-event', (e) => seen.push(e));
    await fake.confirmAll();
    const deliver = fake.handlers.get('multi-audio-event')!;
    deliver({ data_b64: 'AA==', pts_us: '1', session_id: 's' });
    deliver({ data_b64: 'AA==', pts_us: 1, session_id: 's', extra: true });
    deliver({ data_b64: 'AA==', pts_us: 1, session_id: 's' });
    stopObserving();
    expect(seen).toEqual([{ data_b64: 'AA==', pts_us: 1, session_id: 's' }]);
    expect(dropped.map((d) => d.reason)).toEqual([
      'payload.pts_us: expected uint, got the text "1"',
      'payload.extra: not in the contract'
    ]);
    expect(console.warn).toHaveBeenCalledWith('[ipc] dropped multi-audio-event: payload.pts_us: expected uint, got the text "1"');
  });

  test('a group whose member fails leaves no listener and rejects with the failure', async () => {
    const fake = slowNative();
    fake.failCursorSubscriptions();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = buildBridge(fake.native);
    const group = subscribeAll([
      bridge.listen('multi-host-locked-event', () => {}),
      bridge.listen('multi-cursor-event', () => {}),
      bridge.listen('multi-encoder-event', () => {})
    ]);
    const failure = group.ready.catch((e: unknown) => e);
    await fake.confirmAll();
    const err = await failure;
    expect(err).toBeInstanceOf(IpcError);
    expect((err as IpcError).command).toBe('listen multi-cursor-event');
    expect((err as IpcError).message).toBe('listener table full');
    expect(fake.handlers.size).toBe(0);
    expect(fake.unlistened.sort()).toEqual(['multi-encoder-event', 'multi-host-locked-event']);
  });
});

describe('registerSessionListeners', () => {
  test('ended before the bridge and the core are ready, it leaves no listener behind', async () => {
    const fake = slowNative();
    vi.stubGlobal('window', { __KESTROVA_IPC__: fake.native });
    const { registerSessionListeners } = await import('./session-events');
    const stop = registerSessionListeners({} as never);
    stop();
    let settled = false;
    void stop.ready.then(() => (settled = true));
    // The core confirms whatever the page asked for, whenever it asks.
    await vi.waitFor(async () => {
      await fake.confirmAll();
      expect(settled).toBe(true);
    });
    expect(fake.handlers.size).toBe(0);
    expect(fake.unlistened).toHaveLength(13);
  });
});
