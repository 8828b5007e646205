// The page bridge in headless Chromium: absent in an ordinary browser, and
// with the fake core each session event subscription delivers well-formed
// payloads, drops malformed ones and stops at its unsubscribe.
import { each, expect, expectPageErrors, test } from './fixtures';
import type { Browser, Page } from '@playwright/test';
import { openHarness, type OpenedPage } from './browser';

let browser: Browser;
test.beforeAll(({ browser: shared }) => {
  browser = shared;
});

test.describe('outside the application window', () => {
  test('there is no bridge, and native features report that they need the application', async () => {
    const { page, context } = await openHarness(browser);
    const result = await page.evaluate(async () => {
      const h = (window as any).harness;
      const first = await h.bridge.ipcBridge();
      const second = await h.bridge.ipcBridge();
      let reason = '';
      await h.bridge.requireBridge().catch((err: Error) => (reason = err.message));
      const stop = h.events.registerSessionListeners({});
      await stop.ready;
      stop();
      return { first, second, reason, stopType: typeof stop, needs: h.bridge.NEEDS_APPLICATION };
    });
    expect(result.first).toBeNull();
    expect(result.second).toBeNull();
    expect(result.reason).toBe('Real connections require running inside the host app.');
    expect(result.reason).toBe(result.needs);
    expect(result.stopType).toBe('function');
    await context.close();
  });
});

/** Subscribes a recording sink; every sink call lands in window.sinkCalls as [method, ...args]. */
async function subscribeRecorder(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const w = window as any;
    w.sinkCalls = [];
    const sink = new Proxy({}, { get: (_t, name) => (...args: unknown[]) => w.sinkCalls.push([name, ...args]) });
    w.stopListening = w.harness.events.registerSessionListeners(sink);
    await w.stopListening.ready;
  });
}

const sinkCalls = (page: Page): Promise<unknown[][]> => page.evaluate(() => (window as any).sinkCalls);

/** The events reported as dropped since the last `forgetDropped`. */
const dropped = (page: Page): Promise<string[]> => page.evaluate(() => (window as any).harness.droppedEvents.map((d: any) => d.event));
const forgetDropped = (page: Page): Promise<void> => page.evaluate(() => void ((window as any).harness.droppedEvents.length = 0));

const SID = 'tab-1';

interface EventCase {
  event: string;
  good: unknown;
  call: unknown[];
  bad: Record<string, unknown>;
}

const CASES: EventCase[] = [
  {
    event: 'multi-session-lifecycle',
    good: { session_id: SID, status: 'connected', target_device_id: null, target_label: 'Desk', error: null },
    call: ['applyLifecycle', { session_id: SID, status: 'connected', target_device_id: null, target_label: 'Desk', error: null }],
    bad: {
      'a session status': { session_id: SID, status: 'paired', target_device_id: null, target_label: 'Desk', error: null },
      'a policy flag as text': { session_id: SID, status: 'connected', target_device_id: null, target_label: null, error: null, effective_policy: { allow_audio: 'yes' } }
    }
  },
  {
    event: 'multi-session-event',
    good: { status: 'paired', message: null, path: 'relay', relay: null, session_id: SID },
    call: ['applySessionEvent', { status: 'paired', message: null, path: 'relay', relay: null, session_id: SID }],
    bad: { 'unknown path': { status: 'paired', message: null, path: 'carrier pigeon', relay: null, session_id: SID } }
  },
  {
    event: 'multi-monitors-event',
    good: { session_id: SID, list: { monitors: [] } },
    call: ['applyMonitors', SID, []],
    bad: {
      'list null': { session_id: SID, list: null },
      'monitors missing': { session_id: SID, list: {} },
      'monitors not a list': { session_id: SID, list: { monitors: 'm1' } },
      'empty session id': { session_id: '', list: { monitors: [] } },
      'payload not an object': [SID]
    }
  },
  {
    event: 'multi-host-control-event',
    good: { cmd: 'reboot', error: null, session_id: SID },
    call: ['applyHostControlResult', SID, null],
    bad: { 'no session id': { cmd: 'reboot', error: 'denied' }, 'session id a number': { cmd: 'reboot', error: null, session_id: 7 } }
  },
  {
    event: 'multi-cursor-event',
    good: { cursor: 'text', session_id: SID },
    call: ['applyCursor', SID, 'text'],
    bad: { 'empty session id': { cursor: 'text', session_id: '' }, 'cursor not a text': { cursor: 3, session_id: SID }, 'null payload': null }
  },
  {
    event: 'multi-cursor-image-event',
    good: { png: [137, 80], hotspot_x: 1, hotspot_y: 2, session_id: SID },
    call: ['applyCursorImage', SID, [137, 80], 1, 2],
    bad: {
      'png as base64 text': { png: 'iVBO', hotspot_x: 1, hotspot_y: 2, session_id: SID },
      'hotspot missing': { png: [], hotspot_x: 1, session_id: SID },
      'hotspot as text': { png: [], hotspot_x: '1', hotspot_y: 2, session_id: SID }
    }
  },
  {
    event: 'multi-cursor-position-event',
    good: { x: 0.25, y: 0.5, session_id: SID },
    call: ['applyCursorPos', SID, 0.25, 0.5],
    bad: { 'y missing': { x: 0.25, session_id: SID }, 'x as text': { x: '0.25', y: 0.5, session_id: SID } }
  },
  {
    event: 'multi-netstats-event',
    good: { rtt_ms: 12.5, loss_pct: 0, session_id: SID },
    call: ['applyNetStats', SID, 12.5, 0],
    bad: { 'rtt as text': { rtt_ms: '12', loss_pct: 0, session_id: SID }, 'loss missing': { rtt_ms: 1, session_id: SID } }
  },
  {
    event: 'multi-encoder-event',
    good: { backend: 'nvenc', hardware: true, session_id: SID },
    call: ['applyEncoder', SID, 'nvenc', true],
    bad: { 'hardware as number': { backend: 'x264', hardware: 1, session_id: SID }, 'backend null': { backend: null, hardware: false, session_id: SID } }
  },
  {
    event: 'multi-host-locked-event',
    good: { locked: false, session_id: SID },
    call: ['applyHostLocked', SID, false],
    bad: { 'locked as text': { locked: 'true', session_id: SID } }
  },
  {
    event: 'multi-audio-event',
    good: { data_b64: 'AAEC', pts_us: 1000, session_id: SID },
    call: ['applyAudio', SID, { data_b64: 'AAEC', pts_us: 1000 }],
    bad: {
      'pts as text': { data_b64: 'AAEC', pts_us: '1000', session_id: SID },
      'data missing': { pts_us: 1, session_id: SID },
      'a key the contract lacks': { data_b64: 'AAEC', pts_us: 1000, session_id: SID, extra: 1 }
    }
  },
  {
    event: 'keyboard-capture-changed',
    good: true,
    call: ['setKeyboardCapture', true],
    bad: {}
  },
  {
    event: 'multi-clipboard-file-list-event',
    good: { session_id: SID, files: [{ name: 'a.txt', path: 'C:\\a.txt', size: 3 }] },
    call: ['handleHostClipboardFiles', SID, [{ name: 'a.txt', path: 'C:\\a.txt', size: 3 }]],
    bad: {
      'files not a list': { session_id: SID, files: {} },
      'no session id': { files: [] },
      'entry without size': { session_id: SID, files: [{ name: 'a.txt', path: 'C:\\a.txt' }] }
    }
  }
];

test.describe('inside the application window (fake core)', () => {
  // One page for the whole suite; its tests build on each other, in order.
  test.describe.configure({ mode: 'default' });
  let opened: OpenedPage;
  test.beforeAll(async () => {
    opened = await openHarness(browser, { fakeCore: true });
    await subscribeRecorder(opened.page);
  });
  test.afterAll(async () => {
    await opened?.context.close();
  });

  test('every session event has exactly one subscription', async () => {
    for (const { event } of CASES) await expect.poll(() => opened.core!.listenerCount(event), event).toBe(1);
  });

  each(CASES)('$event delivers a well-formed payload and drops malformed ones', async ({ event, good, call, bad }) => {
    const { page, core } = opened;
    expectPageErrors(/^\[ipc\] dropped /);
    await page.evaluate(() => ((window as any).sinkCalls.length = 0));
    await forgetDropped(page);
    const reported: string[] = [];
    for (const [name, payload] of Object.entries(bad)) {
      await core!.emit(event, payload);
      reported.push(event);
      await expect.poll(() => dropped(page), `${event}: ${name} is reported`).toEqual(reported);
      await expect.poll(() => sinkCalls(page), `${event}: ${name}`).toEqual([]);
    }
    await core!.emit(event, good);
    await expect.poll(() => sinkCalls(page)).toEqual([call]);
    await expect.poll(() => dropped(page)).toEqual(reported);
  });

  test('keyboard capture turns on only for the boolean true', async () => {
    const { page, core } = opened;
    await page.evaluate(() => ((window as any).sinkCalls.length = 0));
    await forgetDropped(page);
    expectPageErrors(/^\[ipc\] dropped keyboard-capture-changed/);
    for (const payload of ['true', 1, null, false]) await core!.emit('keyboard-capture-changed', payload);
    await expect.poll(() => dropped(page)).toHaveLength(3);
    await expect.poll(() => sinkCalls(page)).toEqual([
      ['setKeyboardCapture', false],
      ['setKeyboardCapture', false],
      ['setKeyboardCapture', false],
      ['setKeyboardCapture', false]
    ]);
  });

  test('the returned function ends all thirteen subscriptions', async () => {
    const { page, core } = opened;
    await page.evaluate(() => (window as any).stopListening());
    await page.evaluate(() => ((window as any).sinkCalls.length = 0));
    for (const { event, good } of CASES) {
      expect(await core!.emit(event, good), event).toBe(0);
    }
    // No listener was reached (above), so nothing can still be on its way to the sink.
    await expect.poll(() => sinkCalls(page)).toEqual([]);
    // A fresh registration subscribes again.
    await subscribeRecorder(page);
    await expect.poll(() => core!.listenerCount('multi-cursor-event')).toBe(1);
  });

  test('one subscription stops on its own unsubscribe while the others go on', async () => {
    const { page, core } = opened;
    const delivered = await page.evaluate(async () => {
      const h = (window as any).harness;
      const seen: string[] = [];
      const bridge = await h.bridge.ipcBridge();
      const stop = bridge.listen('multi-cursor-event', (e: any) => seen.push(`${e.session_id}:${e.cursor}`));
      await stop.ready;
      (window as any).seenCursors = seen;
      (window as any).stopCursor = stop;
      return seen.length;
    });
    expect(delivered).toBe(0);
    await core!.emit('multi-cursor-event', { cursor: 'wait', session_id: SID });
    await page.evaluate(() => (window as any).stopCursor());
    await core!.emit('multi-cursor-event', { cursor: 'move', session_id: SID });
    await expect.poll(() => page.evaluate(() => (window as any).seenCursors)).toEqual([`${SID}:wait`]);
    // The session listeners registered earlier still receive it.
    await expect.poll(() => core!.listenerCount('multi-cursor-event')).toBe(1);
  });

  test('invoke reaches the core with JSON arguments and answers with its result or its error text', async () => {
    const { page, core } = opened;
    await core!.answer('multi_close', { error: 'session not running' });
    const out = await page.evaluate(async () => {
      const bridge = await (window as any).harness.bridge.ipcBridge();
      const state = await bridge.invoke('auth_state');
      let error = '';
      await bridge.invoke('multi_close', { sessionId: 'x' }).catch((e: any) => (error = `${e.name} ${e.command}: ${e.message}`));
      return { state, error };
    });
    expect(out.state).toMatchObject({ logged_in: false, token: null });
    expect(out.error).toBe('IpcError multi_close: session not running');
    await expect.poll(() => core!.calls()).toEqual(
      expect.arrayContaining([
        { command: 'auth_state', args: {} },
        { command: 'multi_close', args: { sessionId: 'x' } }
      ])
    );
  });

  test('a channel passed to a command receives pushed video in order', async () => {
    const { page, core } = opened;
    await page.evaluate(async () => {
      const bridge = await (window as any).harness.bridge.ipcBridge();
      const got: unknown[] = [];
      const channel = bridge.channel((m: unknown) => got.push(m));
      (window as any).videoGot = got;
      const args = { mode: 'ticket', org_id: 'o-1', device_id: 'd-1' };
      await bridge.invoke('multi_open', { sessionId: 's-9', targetDeviceId: null, targetLabel: 'Desk', args, onVideo: channel });
    });
    for (let i = 0; i < 3; i++) await core!.pushVideo('s-9', { data_b64: 'AA==', keyframe: i === 0, pts_us: i });
    await expect.poll(() => page.evaluate(() => (window as any).videoGot.map((m: any) => m.pts_us))).toEqual([0, 1, 2]);
  });

  test('either side closes a channel: the core with onclose, the page by dropping what still comes', async () => {
    const { page, core } = opened;
    const [byCore, byPage] = await page.evaluate(async () => {
      const bridge = await (window as any).harness.bridge.ipcBridge();
      const w = window as any;
      w.channelLog = [];
      const make = (name: string) => {
        const channel = bridge.channel((m: any) => w.channelLog.push(`${name}:${m.n}`));
        channel.onclose = () => w.channelLog.push(`${name}:closed`);
        return channel;
      };
      w.byPage = make('page');
      return [make('core').toJSON(), w.byPage.toJSON()];
    });
    await core!.send(byCore, { n: 1 });
    await core!.closeChannel(byCore);
    await core!.send(byCore, { n: 2 });
    await core!.send(byPage, { n: 1 });
    await page.evaluate(() => (window as any).byPage.close());
    await core!.send(byPage, { n: 2 });
    await expect.poll(() => page.evaluate(() => (window as any).channelLog)).toEqual(['core:1', 'core:closed', 'page:1']);
    await expect.poll(() => page.evaluate(() => (window as any).byPage.closed)).toBe(true);
  });

  test('answers can be held, computed from the arguments, and waited for', async () => {
    const { page, core } = opened;
    await core!.hold('multi_close');
    await core!.answer('sync_auth_token', (args) => {
      if (args.token === 'bad') throw new Error('keychain locked');
      return null;
    });
    await page.evaluate(() => {
      const w = window as any;
      w.settled = [];
      void w.harness.bridge.ipcBridge().then(async (bridge: any) => {
        const note = (p: Promise<unknown>, name: string) =>
          p.then(() => w.settled.push(`${name}: ok`), (e: any) => w.settled.push(`${name}: ${e.message}`));
        await note(bridge.invoke('sync_auth_token', { token: 'bad', email: null }), 'bad token');
        await note(bridge.invoke('sync_auth_token', { token: 'good', email: null }), 'good token');
        await note(bridge.invoke('multi_close', { sessionId: 'held' }), 'close');
      });
    });
    expect((await core!.waitForCall('multi_close', { sessionId: 'held' })).args).toEqual({ sessionId: 'held' });
    await expect.poll(() => page.evaluate(() => (window as any).settled)).toEqual(['bad token: keychain locked', 'good token: ok']);
    expect(await core!.release('multi_close', { result: null })).toBe(true);
    await expect.poll(() => page.evaluate(() => (window as any).settled.length)).toBe(3);
  });
});
