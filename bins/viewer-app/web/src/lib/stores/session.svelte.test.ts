import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { NEEDS_APPLICATION } from '$lib/ipc/bridge';
import { sessionListeners } from '$lib/ipc/session-events';
import type { HostControlCmd } from '$lib/ipc/contract.gen';
import { BACKGROUND_PAUSE_MS, createSessionStore, type FullscreenHost, type SessionStore, type VideoMessage } from './session.svelte';

const TICKET = { mode: 'ticket' as const, org_id: 'o1', device_id: 'd1' };

let fake: FakeBridge;
let navigations: string[];
let ids: number;
let screen: FullscreenHost & { full: boolean; requests: number; exits: number; locks: string[] };

function makeStore(options: { bridge?: boolean; canRequest?: boolean; keyboardLock?: boolean; refuseFullscreen?: boolean } = {}): SessionStore {
  fake = createFakeBridge();
  navigations = [];
  ids = 0;
  screen = {
    full: false,
    requests: 0,
    exits: 0,
    locks: [],
    canRequest: () => options.canRequest ?? true,
    isFullscreen: () => screen.full,
    request: async () => {
      screen.requests++;
      if (options.refuseFullscreen) throw new Error('Permissions check failed');
      screen.full = true;
    },
    exit: async () => {
      screen.exits++;
      screen.full = false;
    },
    keyboard:
      options.keyboardLock === false ? undefined : { lock: async () => void screen.locks.push('lock'), unlock: () => void screen.locks.push('unlock') }
  };
  return createSessionStore({
    bridge: options.bridge === false ? async () => null : fake.source,
    navigate: async (path) => void navigations.push(path),
    now: () => 1_000,
    newId: () => `tab-${++ids}`,
    fullscreen: screen
  });
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const hostControls = (id?: string) =>
  fake
    .calls('multi_host_control')
    .filter((c) => id === undefined || c.sessionId === id)
    .map((c) => c.cmd as HostControlCmd);
const lifecycle = (session_id: string, status: string, extra: Record<string, unknown> = {}) => ({
  session_id,
  status,
  target_device_id: null,
  target_label: null,
  error: null,
  ...extra
});
const sessionEvent = (session_id: string, status: string, extra: Record<string, unknown> = {}) => ({
  session_id,
  status,
  message: null,
  path: null,
  relay: null,
  ...extra
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Opens a tab and brings it through its first pairing. */
async function connectedTab(store: SessionStore, deviceId: string, track = false): Promise<string> {
  const tab = await store.open({ deviceId, label: `PC ${deviceId}`, connect: { ...TICKET, device_id: deviceId }, track });
  store.applySessionEvent(sessionEvent(tab.id, 'paired') as never);
  return tab.id;
}

describe('opening and the first connection', () => {
  test('a tracked open walks connecting → connected → connecting → connected, then navigates once paired', async () => {
    const store = makeStore();
    const tab = await store.open({ deviceId: 'd1', label: 'Office PC', connect: TICKET });
    const [open] = fake.calls('multi_open');
    expect(open).toMatchObject({ sessionId: tab.id, targetDeviceId: 'd1', targetLabel: 'Office PC', args: TICKET });
    expect(store.connecting).toEqual({ id: tab.id, label: 'Office PC' });
    expect(store.activeId).toBe(tab.id);

    const seen: unknown[] = [];
    const note = () => seen.push([store.tab(tab.id)!.status, store.tab(tab.id)!.everConnected ?? false, store.tab(tab.id)!.paired ?? false]);
    note();
    store.applyLifecycle(lifecycle(tab.id, 'connected') as never);
    note();
    store.applySessionEvent(sessionEvent(tab.id, 'connecting') as never);
    note();
    store.applySessionEvent(sessionEvent(tab.id, 'paired', { path: 'relay', relay: { display_name: 'EU', region: 'eu' } }) as never);
    note();
    // The core's "connected" comes before pairing; only "paired" means the host can take requests.
    expect(seen).toEqual([
      ['connecting', false, false],
      ['connected', false, false],
      ['connecting', false, false],
      ['connected', true, true]
    ]);
    expect(store.tab(tab.id)).toMatchObject({ connectedAt: 1_000, path: 'relay', relay: { display_name: 'EU', region: 'eu' } });
    await settle();
    expect(navigations).toEqual(['/app/sessions']);
    expect(store.connecting).toBeNull();
  });

  test('reconnecting keeps its countdown through "connecting" events; paired clears it; connectedAt stays', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    store.applySessionEvent(sessionEvent(id, 'reconnecting', { reconnect_remaining_secs: 42, message: 'link down' }) as never);
    expect(store.tab(id)).toMatchObject({ status: 'reconnecting', reconnectRemainingSecs: 42, error: 'link down' });
    store.applySessionEvent(sessionEvent(id, 'connecting') as never);
    expect(store.tab(id)).toMatchObject({ status: 'reconnecting', reconnectRemainingSecs: 42 });
    expect(store.tab(id)!.error).toBeUndefined();
    store.applySessionEvent(sessionEvent(id, 'paired') as never);
    expect(store.tab(id)!.reconnectRemainingSecs).toBeUndefined();
    expect(store.tab(id)!.connectedAt).toBe(1_000);
  });

  test.each([
    { stream: 'lifecycle', message: '403 Forbidden: relay error: host offline', shown: '403 Forbidden: relay error: host offline' },
    { stream: 'session', message: null, shown: 'Connection failed' }
  ])('an error ($stream) before pairing removes the tab and fills the dialog', async ({ stream, message, shown }) => {
    const store = makeStore();
    const tab = await store.open({ deviceId: 'd1', label: 'Office PC', connect: TICKET });
    if (stream === 'lifecycle') store.applyLifecycle(lifecycle(tab.id, 'error', { error: message }) as never);
    else store.applySessionEvent(sessionEvent(tab.id, 'error', { message }) as never);
    expect(store.connectError).toEqual({ label: 'Office PC', message: shown });
    expect(store.connecting).toBeNull();
    await settle();
    expect(fake.calls('multi_close')).toEqual([{ sessionId: tab.id }]);
    expect(store.list).toEqual([]);
    store.dismissConnectError();
    expect(store.connectError).toBeNull();
  });

  test('the same error after pairing leaves the tab with status "error"', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    store.applyLifecycle(lifecycle(id, 'error', { error: 'wrong password' }) as never);
    expect(store.tab(id)).toMatchObject({ status: 'error', error: 'wrong password' });
    expect(store.connectError).toBeNull();
  });

  test('without the application the open fails with its text; a refused multi_open likewise', async () => {
    const outside = makeStore({ bridge: false });
    await outside.open({ label: 'Office PC', connect: TICKET });
    expect(outside.connectError).toEqual({ label: 'Office PC', message: NEEDS_APPLICATION });

    const store = makeStore();
    fake.core.answer('multi_open', { error: 'session_id is empty' });
    await store.open({ label: 'Office PC', publicId: '123456789', connect: TICKET });
    expect(store.connectError).toEqual({ label: 'Office PC', message: 'session_id is empty' });
  });

  test('a tab without connection arguments becomes connected 500 ms later without the core', async () => {
    const store = makeStore();
    const tab = await store.open({ label: 'Demo' });
    await vi.advanceTimersByTimeAsync(499);
    expect(store.tab(tab.id)!.status).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.tab(tab.id)!.status).toBe('connected');
    expect(fake.core.calls).toEqual([]);
  });

  test('opening a device again reuses its tab; unpauses only a background tab; track false never navigates', async () => {
    const store = makeStore();
    const first = await connectedTab(store, 'd1');
    const again = await store.open({ deviceId: 'd1', label: 'again', connect: TICKET, track: false });
    expect(again.id).toBe(first);
    expect(fake.calls('multi_open')).toHaveLength(1);
    expect(hostControls()).toEqual([]);

    await store.runInBackground(first);
    expect(store.tab(first)).toMatchObject({ runningInBackground: true, pausedByBackground: true });
    expect(store.activeId).toBeNull();
    await store.open({ deviceId: 'd1', label: 'again', connect: TICKET });
    await settle();
    // Unpaused by the reopening; activated, it asks for a fresh picture.
    expect(hostControls()).toEqual([
      { kind: 'set_paused', paused: true },
      { kind: 'set_paused', paused: false },
      { kind: 'force_keyframe' }
    ]);
    expect(store.tab(first)!.runningInBackground).toBeUndefined();
    expect(navigations).toEqual(['/app/sessions']);
    expect(store.connecting).toBeNull();
  });

  test('a "connected" policy copies only the booleans it carries', async () => {
    const store = makeStore();
    const tab = await store.open({ label: 'x', connect: TICKET });
    store.applyLifecycle(
      lifecycle(tab.id, 'connected', {
        target_label: 'Renamed',
        effective_policy: { show_remote_cursor: true, remove_remote_wallpaper: false, allow_audio: true }
      }) as never
    );
    const after = store.tab(tab.id)!;
    expect(after).toMatchObject({ targetLabel: 'Renamed', showHostCursor: true, wallpaperRemoved: false, allowAudio: true });
    for (const key of ['allowInputBlocking', 'allowBlackout', 'allowClipboard', 'allowFileTransfer']) expect(key in after).toBe(false);
  });
});

describe('video before a canvas', () => {
  test('121 early messages keep the last 120, then live messages follow', async () => {
    const store = makeStore();
    const tab = await store.open({ label: 'x', connect: TICKET });
    const channel = fake.calls('multi_open')[0].onVideo;
    const message = (n: number): VideoMessage => ({ data_b64: 'AA==', keyframe: n === 0, pts_us: n });
    for (let n = 0; n < 121; n++) fake.core.send(channel, message(n));
    await settle();
    const got: number[] = [];
    const detach = store.attachVideoSink(tab.id, (m) => got.push(m.pts_us));
    expect(got).toEqual(Array.from({ length: 120 }, (_, i) => i + 1));
    fake.core.send(channel, message(121));
    await settle();
    expect(got.at(-1)).toBe(121);

    // A replaced sink is not removed by its predecessor's detach.
    const newer: number[] = [];
    store.attachVideoSink(tab.id, (m) => newer.push(m.pts_us));
    detach();
    fake.core.send(channel, message(122));
    await settle();
    expect(newer).toEqual([122]);
  });
});

describe('closing, reconnecting, background', () => {
  test('closing the active tab activates the first remaining one, background or not; the last leaves none', async () => {
    const store = makeStore();
    const a = await connectedTab(store, 'a');
    const b = await connectedTab(store, 'b');
    const c = await connectedTab(store, 'c');
    await store.runInBackground(a);
    store.setActive(c);
    fake.core.answer('multi_close', { error: 'gone' });
    await store.close(c);
    expect(store.activeId).toBe(a);
    await store.close(a);
    await store.close(b);
    expect(store.activeId).toBeNull();
    expect(store.list).toEqual([]);
  });

  test('runInBackground moves the active tab to the first other tab that is not in the background', async () => {
    const store = makeStore();
    const a = await connectedTab(store, 'a');
    const b = await connectedTab(store, 'b');
    const c = await connectedTab(store, 'c');
    await store.runInBackground(a);
    store.setActive(b);
    await store.runInBackground(b);
    expect(store.activeId).toBe(c);
  });

  test('reconnect keeps the id and arguments and clears the error texts', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    store.applyHostControlResult(id, 'refused');
    store.applyLifecycle(lifecycle(id, 'error', { error: 'lost' }) as never);
    await store.reconnect(id);
    const opens = fake.calls('multi_open');
    expect(opens).toHaveLength(2);
    expect(opens[1]).toMatchObject({ sessionId: id, args: { ...TICKET, device_id: 'd1' } });
    expect(store.tab(id)).toMatchObject({ status: 'connecting', everConnected: true });
    expect(store.tab(id)!.error).toBeUndefined();
    expect(store.tab(id)!.hostControlError).toBeUndefined();
  });
});

describe('host control', () => {
  test.each([
    [{ kind: 'set_capture_scale', width: 0, height: 0 }, { captureScale: null }],
    [{ kind: 'set_capture_scale', width: 0, height: 720 }, { captureScale: { width: 0, height: 720 } }],
    [{ kind: 'set_display_resolution', width: 1920, height: 1080 }, { displayResolution: { width: 1920, height: 1080 } }],
    [{ kind: 'set_quality', quality: 'medium' }, { quality: 'medium' }],
    [{ kind: 'set_input_disabled', disabled: true }, { inputDisabled: true }],
    [{ kind: 'set_blackout', enabled: true }, { blackoutEnabled: true }],
    [{ kind: 'set_show_host_cursor', shown: false }, { showHostCursor: false }]
  ])('%o updates the tab', async (cmd, change) => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    await store.sendHostControl(id, cmd as HostControlCmd);
    expect(store.tab(id)).toMatchObject(change);
    expect(hostControls(id).at(-1)).toEqual(cmd);
  });

  test('a refusal is shown on the tab and the change stays; a result without error clears it', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    fake.core.answer('multi_host_control', { error: 'session input not ready' });
    await store.sendHostControl(id, { kind: 'set_blackout', enabled: true });
    expect(store.tab(id)).toMatchObject({ blackoutEnabled: true, hostControlError: 'session input not ready' });
    store.applyHostControlResult(id, null);
    expect(store.tab(id)!.hostControlError).toBeUndefined();
  });
});

describe('core services', () => {
  test('the frame-server address puts the token first as the path and encodes it and the id; port 0 means none', async () => {
    const store = makeStore();
    fake.core.answer('native_ws_info', { result: { port: 40123, token: 'a b&c' } });
    expect(await store.getNativeWsUrl('x y&z')).toBe('ws://127.0.0.1:40123/a%20b%26c?session=x%20y%26z');
    fake.core.answer('native_ws_info', { result: { port: 0, token: '' } });
    expect(await store.getNativeWsUrl('x')).toBeNull();
    fake.core.answer('native_ws_info', { error: 'boom' });
    expect(await store.getNativeWsUrl('x')).toBeNull();
  });

  test('keyboard-capture-changed: only the boolean true turns capture on', async () => {
    const store = makeStore();
    const stop = sessionListeners(fake.bridge, store.sink);
    await stop.ready;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const [payload, want] of [
      [true, true],
      ['true', false],
      [true, true],
      [1, false]
    ] as const) {
      fake.core.emit('keyboard-capture-changed', payload);
      await settle();
      expect(store.keyboardCapture).toBe(want);
    }
    stop();
  });

  test('audio goes to the attached sink only; cursor image and shape replace each other', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    const heard: unknown[] = [];
    store.applyAudio(id, { data_b64: 'AA==', pts_us: 1 });
    store.attachAudioSink(id, (p) => heard.push(p));
    store.applyAudio(id, { data_b64: 'AQ==', pts_us: 2 });
    expect(heard).toEqual([{ data_b64: 'AQ==', pts_us: 2 }]);

    store.applyCursorImage(id, [137, 80, 78, 71], 3, 4);
    expect(store.tab(id)!.cursorImage).toEqual({ url: 'data:image/png;base64,iVBORw==', hx: 3, hy: 4 });
    store.applyCursor(id, 'text');
    expect(store.tab(id)).toMatchObject({ cursorCss: 'text', cursorImage: null });
  });
});

describe('keyboard capture', () => {
  test('through full screen: enabling in full screen asks nothing more; disabling may keep full screen', async () => {
    const store = makeStore();
    await store.setKeyboardCapture('t', true);
    expect([screen.requests, store.keyboardCapture, screen.locks]).toEqual([1, true, ['lock']]);
    await store.setKeyboardCapture('t', true);
    expect(screen.requests).toBe(1);
    await store.setKeyboardCapture('t', false, false);
    expect([screen.full, store.keyboardCapture]).toEqual([true, false]);
    await store.setKeyboardCapture('t', true);
    await store.setKeyboardCapture('t', false);
    expect([screen.full, screen.exits]).toEqual([false, 1]);
    expect(fake.calls('set_keyboard_capture')).toEqual([]);
  });

  test('full screen refused: rejects with the reason and leaves the flag', async () => {
    const store = makeStore({ refuseFullscreen: true });
    await expect(store.setKeyboardCapture('t', true)).rejects.toThrow(
      "Couldn't enter fullscreen, which is required to capture keys: Permissions check failed"
    );
    expect(store.keyboardCapture).toBe(false);
  });

  test('without full screen the core captures; its refusal reaches the caller', async () => {
    const store = makeStore({ canRequest: false });
    await store.setKeyboardCapture('t', true);
    expect(fake.calls('set_keyboard_capture')).toEqual([{ sessionId: 't', enabled: true }]);
    expect(store.keyboardCapture).toBe(true);
    fake.core.answer('set_keyboard_capture', { error: 'keyboard grab refused' });
    await expect(store.setKeyboardCapture('t', false)).rejects.toThrow('keyboard grab refused');
    expect(store.keyboardCapture).toBe(true);
  });

  // Full screen alone cannot hold the desktop's shortcuts (a web view without a keyboard lock).
  test.each([
    { name: 'full screen and a keyboard lock: the page', canRequest: true, keyboardLock: true, core: false },
    { name: 'full screen without a keyboard lock: the core', canRequest: true, keyboardLock: false, core: true },
    { name: 'a keyboard lock without full screen: the core', canRequest: false, keyboardLock: true, core: true }
  ])('who captures with $name', async ({ canRequest, keyboardLock, core }) => {
    const store = makeStore({ canRequest, keyboardLock });
    await store.setKeyboardCapture('t', true);
    await store.setKeyboardCapture('t', false);
    const coreCalls = core ? [{ sessionId: 't', enabled: true }, { sessionId: 't', enabled: false }] : [];
    expect(fake.calls('set_keyboard_capture')).toEqual(coreCalls);
    expect(screen.requests).toBe(core ? 0 : 1);
  });

  test("the page's full screen ending leaves the core's capture on", async () => {
    const store = makeStore({ keyboardLock: false });
    screen.full = true;
    await store.setKeyboardCapture('t', true);
    screen.full = false;
    store.syncKeyboardCaptureToFullscreen();
    expect(store.keyboardCapture).toBe(true);
  });

  test('leaving full screen by hand turns the flag off', async () => {
    const store = makeStore();
    await store.setKeyboardCapture('t', true);
    screen.full = false;
    store.syncKeyboardCaptureToFullscreen();
    expect(store.keyboardCapture).toBe(false);
  });
});

describe('background tabs', () => {
  async function tabs(store: SessionStore, count: number): Promise<string[]> {
    const out: string[] = [];
    for (let i = 0; i < count; i++) out.push(await connectedTab(store, `d${i}`));
    await settle();
    fake.core.calls.length = 0;
    return out;
  }

  test('with 2 tabs switching changes nothing but a fresh key frame', async () => {
    const store = makeStore();
    const [a, b] = await tabs(store, 2);
    await store.sendHostControl(a, { kind: 'set_quality', quality: 'high' });
    store.setActive(a);
    store.setActive(b);
    await settle();
    expect(hostControls(a)).toEqual([{ kind: 'set_quality', quality: 'high' }, { kind: 'force_keyframe' }]);
  });

  test('with 3 tabs a tab at fixed "high" goes low when left and high with a key frame when back', async () => {
    const store = makeStore();
    const [a, b, c] = await tabs(store, 3);
    await store.sendHostControl(a, { kind: 'set_quality', quality: 'high' });
    store.setActive(a);
    await settle();
    fake.core.calls.length = 0;
    store.setActive(b);
    await settle();
    expect(hostControls(a)).toEqual([{ kind: 'set_quality', quality: 'low' }]);
    expect(store.tab(a)!.quality).toBe('low');
    store.setActive(a);
    await settle();
    expect(hostControls(a)).toEqual([
      { kind: 'set_quality', quality: 'low' },
      { kind: 'set_quality', quality: 'high' },
      { kind: 'force_keyframe' }
    ]);
    // Automatic tabs are left alone.
    fake.core.calls.length = 0;
    store.setActive(c);
    store.setActive(a);
    await settle();
    expect(hostControls(c)).toEqual([{ kind: 'force_keyframe' }]);
  });

  test('with 6 tabs a tab left for 120 s is paused; back, it is unpaused without a key frame', async () => {
    const store = makeStore();
    const [a, b] = await tabs(store, 6);
    store.setActive(a);
    await settle();
    fake.core.calls.length = 0;
    store.setActive(b);
    await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS - 1);
    expect(hostControls(a)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(hostControls(a)).toEqual([{ kind: 'set_paused', paused: true }]);
    expect(store.tab(a)!.pausedByBackground).toBe(true);
    store.setActive(a);
    await settle();
    expect(hostControls(a)).toEqual([
      { kind: 'set_paused', paused: true },
      { kind: 'set_paused', paused: false }
    ]);
  });

  test('the pause is skipped when tabs were closed meanwhile, and cancelled by coming back', async () => {
    const store = makeStore();
    const [a, b, c, d] = await tabs(store, 6);
    store.setActive(a);
    await settle();
    fake.core.calls.length = 0;
    store.setActive(b);
    await store.close(d);
    await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS);
    expect(hostControls(a)).toEqual([]);

    await connectedTab(store, 'again');
    store.setActive(c);
    store.setActive(b);
    store.setActive(c);
    await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS);
    expect(hostControls(c).filter((cmd) => cmd.kind === 'set_paused')).toEqual([]);
    expect(hostControls(b)).toContainEqual({ kind: 'set_paused', paused: true });
  });

  test('activating a tab that is not connected sends nothing', async () => {
    const store = makeStore();
    const a = await connectedTab(store, 'a');
    const b = await store.open({ label: 'b', connect: TICKET, track: false });
    await settle();
    fake.core.calls.length = 0;
    store.setActive(a);
    store.setActive(b.id);
    await settle();
    expect(hostControls(b.id)).toEqual([]);
  });
});

describe('automatic quality in the store', () => {
  test('steady good samples raise a dropped tier a step per 8 samples; at "high" nothing more is sent', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    store.applyNetStats(id, 20, 3);
    store.applyNetStats(id, 20, 3);
    store.applyNetStats(id, 20, 3);
    store.applyNetStats(id, 20, 3);
    await settle();
    expect(store.tab(id)).toMatchObject({ autoTier: 'low', quality: 'auto' });
    for (let i = 0; i < 24; i++) store.applyNetStats(id, 20, 0);
    await settle();
    expect(hostControls(id)).toEqual([
      { kind: 'set_quality', quality: 'medium' },
      { kind: 'set_quality', quality: 'low' },
      { kind: 'set_quality', quality: 'medium' },
      { kind: 'set_quality', quality: 'high' }
    ]);
    expect(store.tab(id)!.quality).toBe('auto');
  });

  test('a fixed tier is never steered; setQualityAuto starts from it, an automatic tab restarts at high', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    await store.sendHostControl(id, { kind: 'set_quality', quality: 'low' });
    for (let i = 0; i < 4; i++) store.applyNetStats(id, 500, 10);
    await settle();
    expect(hostControls(id)).toEqual([{ kind: 'set_quality', quality: 'low' }]);
    store.setQualityAuto(id);
    expect(store.tab(id)).toMatchObject({ quality: 'auto', autoTier: 'low' });
    store.setQualityAuto(id);
    await settle();
    expect(store.tab(id)!.autoTier).toBe('high');
    expect(hostControls(id).slice(1)).toEqual([
      { kind: 'set_quality', quality: 'low' },
      { kind: 'set_quality', quality: 'high' }
    ]);
  });

  test('a refused tier shows on the tab and the new tier stays', async () => {
    const store = makeStore();
    const id = await connectedTab(store, 'd1');
    fake.core.answer('multi_host_control', { error: 'session not running' });
    store.applyNetStats(id, 20, 5);
    store.applyNetStats(id, 20, 5);
    await settle();
    expect(store.tab(id)).toMatchObject({ autoTier: 'medium', hostControlError: 'session not running' });
  });
});
