// The session store and canvas in Chromium, on the fake core: status overlays
// and the connect-failed dialog, the picture through WebCodecs or through the
// local frame server's JPEGs, and keyboard input.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { expect, test } from './fixtures';
import type { Browser, Page, WebSocketRoute } from '@playwright/test';
import { openHarness, type OpenedPage } from './browser';

const media = path.join(import.meta.dirname, 'media');
// ffmpeg -f lavfi -i testsrc=size=160x90:rate=10 -frames:v 4 -c:v libx264 -profile:v baseline -level 3.0
//   -pix_fmt yuv420p -bf 0 -g 100 -x264-params aud=1:repeat-headers=1 -bsf:v h264_mp4toannexb -f h264 clip.h264
const CLIP = readFileSync(path.join(media, 'clip.h264'));
// ffmpeg -f lavfi -i color=c=0xff0000:size=64x36 -frames:v 1 -q:v 2 red.jpg
const RED_JPEG = readFileSync(path.join(media, 'red.jpg'));

/** The clip's access units, split at each access-unit delimiter; the first is the key frame. */
function accessUnits(stream: Buffer): Buffer[] {
  const starts: number[] = [];
  for (let i = 0; i + 4 < stream.length; i++) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 0 && stream[i + 3] === 1 && (stream[i + 4] & 0x1f) === 9) starts.push(i);
  }
  return starts.map((s, n) => stream.subarray(s, starts[n + 1] ?? stream.length));
}

const TICKET = { mode: 'ticket', org_id: 'o1', device_id: 'd1' };

let browser: Browser;
test.beforeAll(({ browser: shared }) => {
  browser = shared;
});

async function openSessionHarness(init?: (page: Page) => Promise<void>): Promise<OpenedPage> {
  const opened = await openHarness(browser, { fakeCore: true });
  if (init) {
    await init(opened.page);
    await opened.page.reload();
    await opened.page.waitForSelector('body[data-ready="true"]');
  }
  await opened.page.evaluate(() => {
    const h = (window as any).harness;
    h.events.registerSessionListeners(h.session.store.sink);
  });
  return opened;
}

/** Opens a session through the store and shows its canvas; resolves the tab id. */
function openSession(page: Page, label = 'Office PC', deviceId = 'd1'): Promise<string> {
  return page.evaluate(
    async ([label, deviceId, connect]) => {
      const h = (window as any).harness;
      const tab = await h.session.store.open({ deviceId, label, connect });
      h.session.showCanvas(tab.id);
      return tab.id as string;
    },
    [label, deviceId, { ...TICKET, device_id: deviceId }] as const
  );
}

const tabField = (page: Page, id: string, field: string) =>
  page.evaluate(([id, field]) => (window as any).harness.session.store.tab(id)?.[field], [id, field] as const);
const overlay = (page: Page) => page.getByTestId('session-overlay');
const sessionEvent = (session_id: string, status: string, extra: Record<string, unknown> = {}) => ({
  session_id,
  status,
  message: null,
  path: null,
  relay: null,
  ...extra
});

test.describe('status overlays and the first connection', () => {
  test('connecting, a failure before pairing, pairing, reconnecting, a locked host', async () => {
    const { page, core } = await openSessionHarness();
    const first = await openSession(page);
    await expect(overlay(page)).toContainText('Connecting to Office PC…');
    await expect(page.getByTestId('connecting-overlay')).toContainText('Connecting to Office PC…');

    await core!.emit('multi-session-lifecycle', {
      session_id: first,
      status: 'error',
      target_device_id: 'd1',
      target_label: 'Office PC',
      error: '403 Forbidden: relay error: host offline'
    });
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByRole('heading')).toHaveText("Couldn't connect");
    await expect(dialog.getByTestId('connect-failed').locator('p')).toHaveText(['We couldn’t connect to “Office PC”.', 'host offline']);
    await expect.poll(() => core!.calls('multi_close')).toEqual([{ command: 'multi_close', args: { sessionId: first } }]);
    await dialog.getByRole('button', { name: 'OK' }).click();
    await page.getByTestId('connecting-overlay').waitFor({ state: 'detached' });

    const second = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(second, 'paired'));
    await expect.poll(() => page.evaluate(() => (window as any).harness.session.navigations)).toEqual(['/app/sessions']);
    await overlay(page).waitFor({ state: 'detached' });
    await page.getByTestId('connecting-overlay').waitFor({ state: 'detached' });

    await core!.emit('multi-session-event', sessionEvent(second, 'reconnecting', { reconnect_remaining_secs: 42, message: 'relay timed out' }));
    await expect(overlay(page)).toContainText("Giving up in 42s if the host doesn't come back");
    await expect(overlay(page)).toContainText('relay timed out');

    await core!.emit('multi-host-locked-event', { session_id: second, locked: true });
    await expect(page.getByTestId('host-locked')).toContainText('Host is locked');

    await core!.emit('multi-session-event', sessionEvent(second, 'error', { message: 'Lost connection to host' }));
    await expect(overlay(page)).toContainText('Connection lost');
    await expect(overlay(page)).toContainText('Lost connection to host');
  });
});

test.describe('the picture', () => {
  test('the H.264 clip is decoded with WebCodecs and drawn, in a 1000 × 562.5 box', async () => {
    // This Chromium has no hardware decoder and answers "unsupported" for the
    // hardware preference; its software decoder stands in for one.
    const { page, core } = await openSessionHarness(async (p) => {
      await p.addInitScript(() => {
        const Real = (window as any).VideoDecoder;
        if (!Real) return;
        const soft = (config: any) => ({ ...config, hardwareAcceleration: 'no-preference' });
        class Decoder extends Real {
          static isConfigSupported(config: any) {
            return Real.isConfigSupported(soft(config));
          }
          configure(config: any) {
            super.configure(soft(config));
          }
        }
        (window as any).VideoDecoder = Decoder;
      });
    });
    const supported = await page.evaluate(
      async () => (await (window as any).VideoDecoder.isConfigSupported({ codec: 'avc1.42E01E', hardwareAcceleration: 'prefer-hardware' })).supported
    );
    expect(supported, 'WebCodecs H.264 in this Chromium').toBe(true);

    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    const units = accessUnits(CLIP);
    expect(units).toHaveLength(4);
    // A delta before the key frame is dropped, not decoded.
    await core!.pushVideo(id, { data_b64: units[1].toString('base64'), keyframe: false, pts_us: 0 });
    for (const [n, unit] of units.entries()) {
      await core!.pushVideo(id, { data_b64: unit.toString('base64'), keyframe: n === 0, pts_us: 100_000 * (n + 1) });
    }
    await expect.poll(() => tabField(page, id, 'decoderName')).toBe('WebCodecs');
    const canvas = page.getByTestId('session-canvas');
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([160, 90]);
    // testsrc draws colour bars: the picture is not one flat colour.
    const colours = () =>
      canvas.evaluate((c: HTMLCanvasElement) => {
        const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        const seen = new Set<string>();
        for (let i = 0; i < d.length; i += 4 * 97) seen.add(`${d[i] >> 5},${d[i + 1] >> 5},${d[i + 2] >> 5}`);
        return seen.size;
      });
    await expect.poll(colours).toBeGreaterThan(4);
    await expect.poll(async () => ((box) => [box?.width, box?.height])(await page.getByTestId('video-box').boundingBox())).toEqual([1000, 562.5]);
    // Decoded here (above): native decode was never asked for.
    await expect.poll(() => core!.calls('set_native_decode')).toEqual([]);
  });

  test('frames that come while the decoder is set up follow its key frame; a queue that overflowed waits for a new key frame', async () => {
    // The set-up is held until the test lets it go; every chunk given to the decoder is noted.
    const { page, core } = await openSessionHarness(async (p) => {
      await p.addInitScript(() => {
        const w = window as any;
        const Real = w.VideoDecoder;
        if (!Real) return;
        w.__decodes = [];
        w.__holdSetUp = () => (w.__setUpHeld = new Promise<void>((r) => (w.__releaseSetUp = r)));
        w.__holdSetUp();
        const soft = (config: any) => ({ ...config, hardwareAcceleration: 'no-preference' });
        class Decoder extends Real {
          static async isConfigSupported(config: any) {
            await w.__setUpHeld;
            return Real.isConfigSupported(soft(config));
          }
          configure(config: any) {
            super.configure(soft(config));
          }
          decode(chunk: any) {
            w.__decodes.push(chunk.type);
            if (!w.__noteOnly) super.decode(chunk);
          }
        }
        w.VideoDecoder = Decoder;
      });
    });
    // The chunks given to the decoder since the last `forgetDecodes`.
    const decodes = (): Promise<string[]> => page.evaluate(() => (window as any).__decodes);
    const forgetDecodes = () => page.evaluate(() => void ((window as any).__decodes.length = 0));
    const keyframeAsks = async () =>
      (await core!.calls('multi_host_control')).filter((c) => (c.args.cmd as any).kind === 'force_keyframe').length;
    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    const units = accessUnits(CLIP);
    const push = (n: number, keyframe: boolean) => core!.pushVideo(id, { data_b64: units[n].toString('base64'), keyframe, pts_us: n });

    // The whole clip arrives during the set-up: nothing is lost, nothing goes first.
    // Each push is handed to the page before it answers, so by now the canvas holds all four.
    for (const n of [0, 1, 2, 3]) await push(n, n === 0);
    await expect.poll(decodes).toEqual([]);
    await page.evaluate(() => (window as any).__releaseSetUp());
    await expect.poll(decodes).toEqual(['key', 'delta', 'delta', 'delta']);

    // A new canvas sets up again; more delta frames than the queue holds: what fits is
    // decoded, a key frame is asked for, and delta frames wait for it. (The clip's frames
    // again and again are no stream: the decoder only notes them from here on.)
    await forgetDecodes();
    const asked = await keyframeAsks();
    await page.evaluate((id) => {
      const w = window as any;
      w.__noteOnly = true;
      w.__holdSetUp();
      w.harness.session.hideCanvas();
      w.harness.session.showCanvas(id);
    }, id);
    await push(0, true);
    for (let i = 0; i < 121; i++) await push(1, false);
    await page.evaluate(() => (window as any).__releaseSetUp());
    await expect.poll(async () => (await decodes()).length).toBe(121);
    // One as the new canvas mounts, one for the frames the full queue dropped.
    await expect.poll(keyframeAsks).toBe(asked + 2);
    await forgetDecodes();
    await push(1, false);
    await push(0, true);
    await push(1, false);
    await expect.poll(decodes).toEqual(['key', 'delta']);
  });

  test('without a WebCodecs decoder the frame server\'s JPEGs are drawn after native decode is on and a key frame asked', async () => {
    const sockets: WebSocketRoute[] = [];
    const { page, core } = await openSessionHarness(async (p) => {
      await p.addInitScript(() => delete (window as any).VideoDecoder);
      await p.routeWebSocket(/^ws:\/\/127\.0\.0\.1:40123\//, (ws) => {
        sockets.push(ws);
      });
    });
    await core!.answer('native_ws_info', { result: { port: 40123, token: 'tok en' } });
    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    await core!.pushVideo(id, { data_b64: accessUnits(CLIP)[0].toString('base64'), keyframe: true, pts_us: 1 });

    await expect.poll(() => sockets.length).toBe(1);
    expect(sockets[0].url()).toBe(`ws://127.0.0.1:40123/tok%20en?session=${encodeURIComponent(id)}`);
    await expect.poll(async () => (await core!.calls('set_native_decode')).map((c) => c.args)).toEqual([{ sessionId: id, enabled: true }]);
    await expect
      .poll(async () => (await core!.calls('multi_host_control')).filter((c) => (c.args.cmd as any).kind === 'force_keyframe').length)
      .toBeGreaterThanOrEqual(2);
    await expect.poll(() => tabField(page, id, 'decoderName')).toBe('MJPEG');

    // A 4-byte message carries no picture and counts nothing.
    sockets[0].send(Buffer.from([1, 0, 0, 0]));
    const count = Buffer.alloc(4);
    count.writeUInt32LE(5000);
    sockets[0].send(Buffer.concat([count, RED_JPEG]));
    const canvas = page.getByTestId('session-canvas');
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([64, 36]);
    const pixel = await canvas.evaluate((c: HTMLCanvasElement) => [...c.getContext('2d')!.getImageData(32, 18, 1, 1).data]);
    expect(pixel[0]).toBeGreaterThan(230);
    expect(pixel[1] + pixel[2]).toBeLessThan(40);
    // Later onVideo messages are ignored.
    await core!.pushVideo(id, { data_b64: accessUnits(CLIP)[1].toString('base64'), keyframe: false, pts_us: 2 });
    await expect.poll(() => tabField(page, id, 'frameCount')).toBe(1);
    await expect.poll(() => tabField(page, id, 'bytesReceived')).toBe(5000);
  });

  test('a frame socket the server drops is opened again after a short pause while the session lives', async () => {
    const sockets: WebSocketRoute[] = [];
    const logs: string[] = [];
    const { page, core } = await openSessionHarness(async (p) => {
      await p.addInitScript(() => delete (window as any).VideoDecoder);
      await p.routeWebSocket(/^ws:\/\/127\.0\.0\.1:40123\//, (ws) => void sockets.push(ws));
    });
    page.on('console', (message) => logs.push(message.text()));
    await core!.answer('native_ws_info', { result: { port: 40123, token: 't' } });
    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    await core!.pushVideo(id, { data_b64: accessUnits(CLIP)[0].toString('base64'), keyframe: true, pts_us: 1 });
    await expect.poll(() => sockets.length).toBe(1);

    sockets[0].close({ code: 1011 });
    await expect.poll(() => sockets.length).toBe(2);
    expect(sockets[1].url()).toBe(sockets[0].url());
    expect(logs).toContain('native decode: frame socket closed (code 1011); reopening in 250 ms');
    const count = Buffer.alloc(4);
    count.writeUInt32LE(900);
    sockets[1].send(Buffer.concat([count, RED_JPEG]));
    const canvas = page.getByTestId('session-canvas');
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([64, 36]);

    // Once the session is over a dropped socket stays closed.
    await core!.emit('multi-session-event', sessionEvent(id, 'error', { message: 'Lost connection to host' }));
    await expect(overlay(page)).toContainText('Connection lost');
    sockets[1].close({ code: 1011 });
    await expect.poll(() => logs).toContain('native decode: frame socket closed; the session is over, not reopened');
    expect(sockets).toHaveLength(2);
  });
});

test.describe('keyboard', () => {
  test('"a" is typed then released; losing the window releases a held Alt', async () => {
    const { page, core } = await openSessionHarness();
    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    await page.getByTestId('session-canvas').focus();
    await page.keyboard.press('a');
    await page.keyboard.down('Alt');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const none = { shift: false, ctrl: false, alt: false, meta: false };
    await expect
      .poll(async () => (await core!.calls('multi_send_input')).map((c) => c.args))
      .toEqual([
        { sessionId: id, event: { kind: 'TypeChar', text: 'a' } },
        { sessionId: id, event: { kind: 'Key', key: 'KeyA', pressed: false, mods: none, repeat: false } },
        { sessionId: id, event: { kind: 'Key', key: 'AltLeft', pressed: true, mods: { ...none, alt: true }, repeat: false } },
        { sessionId: id, event: { kind: 'Key', key: 'AltLeft', pressed: false, mods: none, repeat: false } }
      ]);
  });
});

test.describe('the last picture, a reconnect, the host cursor', () => {
  test('a shown-again tab starts with its cached picture; a reconnect clears decoder, count and cache', async () => {
    const sockets: WebSocketRoute[] = [];
    const { page, core } = await openSessionHarness(async (p) => {
      await p.addInitScript(() => delete (window as any).VideoDecoder);
      await p.routeWebSocket(/^ws:\/\/127\.0\.0\.1:40123\//, (ws) => void sockets.push(ws));
    });
    await core!.answer('native_ws_info', { result: { port: 40123, token: 't' } });
    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    await core!.pushVideo(id, { data_b64: accessUnits(CLIP)[0].toString('base64'), keyframe: true, pts_us: 1 });
    await expect.poll(() => sockets.length).toBe(1);
    const count = Buffer.alloc(4);
    count.writeUInt32LE(700);
    sockets[0].send(Buffer.concat([count, RED_JPEG]));
    const canvas = page.getByTestId('session-canvas');
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => c.width)).toBe(64);

    const shot = await page.evaluate(async (id) => {
      const blob: Blob | null = await (window as any).harness.session.store.captureScreenshot(id);
      return blob && [blob.type, blob.size > 0];
    }, id);
    expect(shot).toEqual(['image/png', true]);

    // Shown again: the cached picture (no frame comes from here on), and native decode engaged again for the session.
    await page.evaluate((id) => {
      const h = (window as any).harness;
      h.session.hideCanvas();
      h.session.showCanvas(id);
    }, id);
    const red = () => canvas.evaluate((c: HTMLCanvasElement) => [c.width, c.height, c.getContext('2d')!.getImageData(32, 18, 1, 1).data[0]]);
    await expect.poll(red).toEqual([64, 36, expect.any(Number)]);
    await expect.poll(async () => (await red())[2]).toBeGreaterThan(230);
    await expect.poll(() => sockets.length).toBe(2);

    await page.evaluate((id) => (window as any).harness.session.store.reconnect(id), id);
    await expect.poll(() => tabField(page, id, 'decoderName')).toBeUndefined();
    await expect.poll(() => tabField(page, id, 'bytesReceived')).toBe(700);
    // The cache is gone: a canvas shown now starts empty.
    await page.evaluate((id) => {
      const h = (window as any).harness;
      h.session.hideCanvas();
      h.session.showCanvas(id);
    }, id);
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => c.width)).toBe(300);
  });

  test('the host cursor: shape, image, and the glyph when the host cursor is shown', async () => {
    const { page, core } = await openSessionHarness();
    const id = await openSession(page);
    await core!.emit('multi-session-event', sessionEvent(id, 'paired'));
    // One fresh picture when the shown tab connects, one more when a canvas mounts for it.
    const keyframes = async () => (await core!.calls('multi_host_control')).filter((c) => (c.args.cmd as any).kind === 'force_keyframe').length;
    await expect.poll(keyframes).toBe(1);
    await page.evaluate((id) => {
      const h = (window as any).harness;
      h.session.hideCanvas();
      h.session.showCanvas(id);
    }, id);
    await expect.poll(keyframes).toBe(2);
    const canvas = page.getByTestId('session-canvas');
    const cursor = () => canvas.evaluate((c: HTMLCanvasElement) => c.style.cursor);
    await core!.emit('multi-cursor-event', { session_id: id, cursor: 'text' });
    await expect.poll(cursor).toBe('text');
    await core!.emit('multi-cursor-image-event', { session_id: id, png: [137, 80, 78, 71], hotspot_x: 2, hotspot_y: 3 });
    await expect.poll(cursor).toContain('data:image/png;base64,iVBORw==');
    await core!.emit('multi-cursor-event', { session_id: id, cursor: 'none' });
    await expect.poll(cursor).toBe('default');

    await core!.emit('multi-cursor-position-event', { session_id: id, x: 0.25, y: 0.5 });
    await page.evaluate((id) => (window as any).harness.session.store.sendHostControl(id, { kind: 'set_show_host_cursor', shown: true }), id);
    // Hidden by the host ("none"), no glyph; a shape brings it back.
    await expect(page.getByTestId('cursor-glyph')).toHaveCount(0);
    await core!.emit('multi-cursor-event', { session_id: id, cursor: 'ew-resize' });
    const glyph = page.getByTestId('cursor-glyph');
    await expect(glyph).toHaveAttribute('data-glyph', 'ew-resize');
    // The glyph's centre, in whole pixels from the host's cursor position.
    const offset = async () => {
      const [box, at] = await Promise.all([page.getByTestId('video-box').boundingBox(), glyph.boundingBox()]);
      return [at!.x + at!.width / 2 - (box!.x + box!.width * 0.25), at!.y + at!.height / 2 - (box!.y + box!.height * 0.5)].map((d) => Math.round(d) || 0);
    };
    await expect.poll(offset).toEqual([0, 0]);
  });
});
