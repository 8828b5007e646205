// Every open remote session of the viewer, one tab each. The store opens and
// closes sessions in the core, applies the core's session events, routes each
// session's video and audio to the canvas that shows it, and steers what the
// hosts send: automatic quality and the background-tab policy.
import { ipcBridge, NEEDS_APPLICATION, type BridgeSource, type IpcChannel } from '$lib/ipc/bridge';
import { errorText } from '$lib/ipc/ipc-error';
import type {
  ClipboardFileEntry,
  ConnectArgs,
  HostControlCmd,
  InputEvent,
  MonitorInfo,
  MultiSessionEvent,
  Quality,
  RelayInfo,
  SessionEvent
} from '$lib/ipc/contract.gen';
import type { AudioPacket, SessionEventSink } from '$lib/ipc/session-events';
import { newAutoQualityState, stepAutoQuality, trackBaseline, type AutoQualityState } from '$lib/session/auto-quality';
import { linkSessionStore, type ConnectError, type ConnectingAttempt } from './frame-links.svelte';

export type TabStatus = 'connecting' | 'connected' | 'reconnecting' | 'disconnected' | 'error' | 'idle';

export interface SessionTab {
  id: string;
  targetDeviceId: string | null;
  targetLabel: string;
  publicId: string | null;
  status: TabStatus;
  args?: ConnectArgs;
  quality: Quality | 'auto';
  autoTier: Quality;
  error?: string;
  hostControlError?: string;
  everConnected?: boolean;
  /** The host has paired on the current connection; "connected" alone comes before that. */
  paired?: boolean;
  connectedAt?: number;
  path?: 'relay' | 'direct';
  relay?: RelayInfo;
  reconnectRemainingSecs?: number;
  runningInBackground?: boolean;
  pausedByBackground?: boolean;
  inputDisabled?: boolean;
  blackoutEnabled?: boolean;
  wallpaperRemoved?: boolean;
  showHostCursor?: boolean;
  displayResolution?: { width: number; height: number } | null;
  captureScale?: { width: number; height: number } | null;
  monitors?: MonitorInfo[];
  encoderBackend?: string;
  encoderHardware?: boolean;
  hostLocked?: boolean;
  cursorCss?: string;
  cursorImage?: { url: string; hx: number; hy: number } | null;
  cursorX?: number;
  cursorY?: number;
  rttMs?: number;
  lossPct?: number;
  frameCount?: number;
  bytesReceived?: number;
  decoderName?: 'WebCodecs' | 'MJPEG';
  decoderHardware?: boolean;
  audioMuted?: boolean;
  allowInputBlocking?: boolean;
  allowBlackout?: boolean;
  allowClipboard?: boolean;
  allowFileTransfer?: boolean;
  allowAudio?: boolean;
}

export interface OpenSessionOptions {
  deviceId?: string;
  label: string;
  publicId?: string;
  connect?: ConnectArgs;
  /** False: no connecting overlay and no navigation. */
  track?: boolean;
}

/** One encoded H.264 frame as the core sends it on the onVideo channel. */
export interface VideoMessage {
  data_b64: string;
  keyframe: boolean;
  pts_us: number;
}

export type VideoSink = (message: VideoMessage) => void;
export type AudioSink = (packet: AudioPacket) => void;
export type Screenshotter = () => Promise<Blob | null>;

/** Early video kept per session until a canvas attaches, so the first key frame is not lost. */
export const MAX_BUFFERED_CHUNKS = 120;
/** From this many tabs a deactivated tab at quality "high" drops to "low". */
export const LOW_QUALITY_TAB_THRESHOLD = 3;
/** From this many tabs a deactivated tab is paused after `BACKGROUND_PAUSE_MS`. */
export const PAUSE_TAB_THRESHOLD = 6;
export const BACKGROUND_PAUSE_MS = 120_000;
/** A tab opened without connection arguments counts as connected after this long. */
const OFFLINE_TAB_CONNECT_MS = 500;

export const SESSIONS_PATH = '/app/sessions';

/** What the store needs of the page for keyboard capture through full screen. */
export interface FullscreenHost {
  /** False when the web view cannot request full screen. */
  canRequest(): boolean;
  isFullscreen(): boolean;
  request(): Promise<void>;
  exit(): Promise<void>;
  /** The keyboard-lock facility, when the web view has one. */
  keyboard?: { lock(): Promise<void>; unlock(): void };
}

export interface SessionDeps {
  bridge: BridgeSource;
  navigate: (path: string) => Promise<unknown>;
  now: () => number;
  newId: () => string;
  fullscreen: FullscreenHost;
  /** Where the host's clipboard file lists go. */
  hostClipboardFiles?: (sessionId: string, files: ClipboardFileEntry[]) => void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

const POLICY_FIELDS = [
  ['show_remote_cursor', 'showHostCursor'],
  ['remove_remote_wallpaper', 'wallpaperRemoved'],
  ['allow_input_blocking', 'allowInputBlocking'],
  ['allow_blackout', 'allowBlackout'],
  ['allow_clipboard', 'allowClipboard'],
  ['allow_file_transfer', 'allowFileTransfer'],
  ['allow_audio', 'allowAudio']
] as const;

/** Copies a record, leaving out the fields given as undefined (absent fields stay absent). */
function withFields(tab: SessionTab, changes: Partial<SessionTab>): SessionTab {
  const next: Record<string, unknown> = { ...tab };
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next as unknown as SessionTab;
}

function mapSessionStatus(core: string, current: TabStatus): TabStatus {
  switch (core) {
    case 'idle':
      return 'disconnected';
    case 'awaiting':
    case 'connecting':
      return current === 'reconnecting' ? 'reconnecting' : 'connecting';
    case 'reconnecting':
      return 'reconnecting';
    case 'paired':
      return 'connected';
    case 'error':
      return 'error';
    default:
      return 'idle';
  }
}

function sizeOrNull(width: number, height: number): { width: number; height: number } | null {
  return width === 0 && height === 0 ? null : { width, height };
}

function bytesToBase64(bytes: readonly number[]): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b & 0xff);
  return btoa(text);
}

export class SessionStore {
  #list = $state.raw<SessionTab[]>([]);
  #activeId = $state<string | null>(null);
  #connectError = $state.raw<ConnectError | null>(null);
  #connecting = $state.raw<ConnectingAttempt | null>(null);
  #keyboardCapture = $state(false);
  readonly active = $derived(this.#list.find((t) => t.id === this.#activeId) ?? null);

  readonly #deps: SessionDeps;
  readonly #videoSinks = new Map<string, VideoSink>();
  readonly #audioSinks = new Map<string, AudioSink>();
  readonly #screenshotters = new Map<string, Screenshotter>();
  readonly #channels = new Map<string, IpcChannel<VideoMessage>>();
  readonly #pendingVideo = new Map<string, VideoMessage[]>();
  readonly #autoQuality = new Map<string, AutoQualityState>();
  readonly #pauseTimers = new Map<string, ReturnType<typeof setTimeout>>();

  /** Where the gated layout delivers the core's session events. */
  readonly sink: SessionEventSink;

  constructor(deps: SessionDeps) {
    this.#deps = deps;
    this.sink = {
      applyLifecycle: (e) => this.applyLifecycle(e),
      applySessionEvent: (e) => this.applySessionEvent(e),
      applyMonitors: (id, monitors) => this.applyMonitors(id, monitors),
      applyHostControlResult: (id, error) => this.applyHostControlResult(id, error),
      applyCursor: (id, cursor) => this.applyCursor(id, cursor),
      applyCursorImage: (id, png, hx, hy) => this.applyCursorImage(id, png, hx, hy),
      applyCursorPos: (id, x, y) => this.applyCursorPos(id, x, y),
      applyNetStats: (id, rtt, loss) => this.applyNetStats(id, rtt, loss),
      applyEncoder: (id, backend, hardware) => this.applyEncoder(id, backend, hardware),
      applyHostLocked: (id, locked) => this.applyHostLocked(id, locked),
      applyAudio: (id, packet) => this.applyAudio(id, packet),
      // Only the boolean true turns capture on.
      setKeyboardCapture: (captured) => (this.#keyboardCapture = captured === true),
      handleHostClipboardFiles: (id, files) => this.#deps.hostClipboardFiles?.(id, files)
    };
  }

  get list(): readonly SessionTab[] {
    return this.#list;
  }

  /** The frame's name for the tab list (its badge counts the tabs that ever connected). */
  get tabs(): readonly SessionTab[] {
    return this.#list;
  }

  get activeId(): string | null {
    return this.#activeId;
  }

  get connectError(): ConnectError | null {
    return this.#connectError;
  }

  get connecting(): ConnectingAttempt | null {
    return this.#connecting;
  }

  get keyboardCapture(): boolean {
    return this.#keyboardCapture;
  }

  has(id: string): boolean {
    return this.#list.some((t) => t.id === id);
  }

  isActive(id: string): boolean {
    return this.#activeId === id;
  }

  tab(id: string): SessionTab | null {
    return this.#list.find((t) => t.id === id) ?? null;
  }

  setActive(id: string | null): void {
    const previous = this.#activeId;
    this.#activeId = id;
    if (previous === id) return;
    if (previous !== null && this.has(previous)) this.#onTabDeactivated(previous);
    if (id !== null && this.has(id)) this.#onTabActivated(id);
  }

  async open(options: OpenSessionOptions): Promise<SessionTab> {
    const tracked = options.track !== false;
    if (options.deviceId !== undefined) {
      const existing = this.#list.find((t) => t.targetDeviceId === options.deviceId);
      if (existing) {
        if (existing.runningInBackground) {
          this.#update(existing.id, { runningInBackground: undefined });
          void this.sendHostControl(existing.id, { kind: 'set_paused', paused: false });
        }
        this.setActive(existing.id);
        if (tracked) void this.#navigate();
        return this.tab(existing.id) ?? existing;
      }
    }
    const tab: SessionTab = {
      id: this.#deps.newId(),
      targetDeviceId: options.deviceId ?? null,
      targetLabel: options.label,
      publicId: options.publicId ?? null,
      status: 'connecting',
      quality: 'auto',
      autoTier: 'high'
    };
    if (options.connect !== undefined) tab.args = options.connect;
    this.#list = [...this.#list, tab];
    this.setActive(tab.id);
    if (options.connect !== undefined) {
      if (tracked) this.#connecting = { id: tab.id, label: options.label };
      await this.#openSession(tab, options.connect);
    } else {
      // Never opened in the core: such a tab simply counts as connected.
      setTimeout(() => {
        this.applyLifecycle({
          session_id: tab.id,
          status: 'connected',
          target_device_id: tab.targetDeviceId,
          target_label: tab.targetLabel,
          error: null
        });
      }, OFFLINE_TAB_CONNECT_MS);
    }
    return tab;
  }

  async runInBackground(id: string): Promise<void> {
    if (!this.has(id)) return;
    this.#update(id, { runningInBackground: true });
    if (this.#activeId === id) {
      this.#activeId = this.#list.find((t) => t.id !== id && !t.runningInBackground)?.id ?? null;
    }
    await this.sendHostControl(id, { kind: 'set_paused', paused: true });
  }

  async close(id: string): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      await bridge?.invoke('multi_close', { sessionId: id });
    } catch (err) {
      console.warn('multi_close failed', err);
    }
    this.#videoSinks.delete(id);
    this.#forgetChannel(id);
    this.#cancelPauseTimer(id);
    this.#autoQuality.delete(id);
    const wasActive = this.#activeId === id;
    this.#list = this.#list.filter((t) => t.id !== id);
    if (wasActive) this.#activeId = this.#list[0]?.id ?? null;
  }

  async reconnect(id: string): Promise<void> {
    const tab = this.tab(id);
    if (tab?.args === undefined) return;
    try {
      const bridge = await this.#deps.bridge();
      await bridge?.invoke('multi_close', { sessionId: id });
    } catch (err) {
      console.debug('multi_close during reconnect failed (likely already closed)', err);
    }
    this.#forgetChannel(id);
    this.#update(id, { status: 'connecting', paired: false, error: undefined, hostControlError: undefined });
    await this.#openSession(tab, tab.args);
  }

  cancelConnecting(): void {
    const attempt = this.#connecting;
    this.#connecting = null;
    if (attempt !== null) void this.close(attempt.id);
  }

  reportConnectError(label: string | null, message: string): void {
    this.#connectError = { label, message };
  }

  dismissConnectError(): void {
    this.#connectError = null;
  }

  async sendInput(id: string, event: InputEvent): Promise<void> {
    const bridge = await this.#deps.bridge();
    if (bridge === null) return;
    try {
      await bridge.invoke('multi_send_input', { sessionId: id, event });
    } catch (err) {
      // Input is best effort.
      console.debug('multi_send_input dropped', err);
    }
  }

  async sendHostControl(id: string, cmd: HostControlCmd): Promise<void> {
    const change = this.#hostControlChange(cmd);
    if (change !== null) this.#update(id, change);
    const bridge = await this.#deps.bridge();
    if (bridge === null) return;
    try {
      await bridge.invoke('multi_host_control', { sessionId: id, cmd });
    } catch (err) {
      this.#update(id, { hostControlError: errorText(err) });
    }
  }

  #hostControlChange(cmd: HostControlCmd): Partial<SessionTab> | null {
    switch (cmd.kind) {
      case 'set_quality':
        return { quality: cmd.quality };
      case 'set_input_disabled':
        return { inputDisabled: cmd.disabled };
      case 'set_blackout':
        return { blackoutEnabled: cmd.enabled };
      case 'set_wallpaper_removed':
        return { wallpaperRemoved: cmd.removed };
      case 'set_show_host_cursor':
        return { showHostCursor: cmd.shown };
      case 'set_paused':
        return { pausedByBackground: cmd.paused };
      case 'set_display_resolution':
        return { displayResolution: sizeOrNull(cmd.width, cmd.height) };
      case 'set_capture_scale':
        return { captureScale: sizeOrNull(cmd.width, cmd.height) };
      default:
        return null;
    }
  }

  /**
   * The page holds the keys itself only with full screen and a keyboard lock:
   * full screen alone leaves the desktop's shortcuts with the desktop, so
   * anywhere else the core grabs the keyboard.
   */
  #pageCapturesKeys(): boolean {
    const screen = this.#deps.fullscreen;
    return screen.canRequest() && screen.keyboard !== undefined;
  }

  async setKeyboardCapture(id: string, enabled: boolean, exitFullscreen = true): Promise<void> {
    const screen = this.#deps.fullscreen;
    if (!this.#pageCapturesKeys()) {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return;
      await bridge.invoke('set_keyboard_capture', { sessionId: id, enabled });
      this.#keyboardCapture = enabled;
      return;
    }
    if (enabled) {
      if (!screen.isFullscreen()) {
        try {
          await screen.request();
        } catch (err) {
          throw new Error(`Couldn't enter fullscreen, which is required to capture keys: ${errorText(err)}`, { cause: err });
        }
      }
      try {
        await screen.keyboard?.lock();
      } catch (err) {
        console.warn('keyboard.lock failed', err);
      }
      this.#keyboardCapture = true;
      return;
    }
    try {
      screen.keyboard?.unlock();
    } catch (err) {
      console.warn('keyboard.unlock failed', err);
    }
    if (exitFullscreen && screen.isFullscreen()) {
      try {
        await screen.exit();
      } catch (err) {
        console.warn('exitFullscreen failed', err);
      }
    }
    this.#keyboardCapture = false;
  }

  syncKeyboardCaptureToFullscreen(): void {
    const screen = this.#deps.fullscreen;
    // The core's grab does not depend on the page's full screen.
    if (!this.#keyboardCapture || !this.#pageCapturesKeys() || screen.isFullscreen()) return;
    try {
      screen.keyboard?.unlock();
    } catch {
      // Leaving full screen already let the keys go.
    }
    this.#keyboardCapture = false;
  }

  setQualityAuto(id: string): void {
    const tab = this.tab(id);
    if (tab === null) return;
    const start: Quality = tab.quality !== 'auto' ? tab.quality : 'high';
    this.#autoQuality.set(id, newAutoQualityState(tab.rttMs ?? 9999));
    this.#update(id, { quality: 'auto', autoTier: start });
    void this.#applyAutoTier(id, start);
  }

  setAudioMuted(id: string, muted: boolean): void {
    this.#update(id, { audioMuted: muted });
  }

  async setNativeDecode(id: string, enabled: boolean): Promise<void> {
    try {
      const bridge = await this.#deps.bridge();
      await bridge?.invoke('set_native_decode', { sessionId: id, enabled });
    } catch (err) {
      console.warn('set_native_decode failed', err);
    }
  }

  /**
   * The local frame server's address for the session, or null when it is not running.
   * The token is the whole path, so it is the first thing the server reads of the request.
   */
  async getNativeWsUrl(id: string): Promise<string | null> {
    try {
      const bridge = await this.#deps.bridge();
      if (bridge === null) return null;
      const info = await bridge.invoke('native_ws_info');
      if (!info.port) return null;
      return `ws://127.0.0.1:${info.port}/${encodeURIComponent(info.token)}?session=${encodeURIComponent(id)}`;
    } catch (err) {
      console.warn('native_ws_info failed', err);
      return null;
    }
  }

  attachVideoSink(id: string, sink: VideoSink): () => void {
    this.#videoSinks.set(id, sink);
    const waiting = this.#pendingVideo.get(id);
    if (waiting) {
      this.#pendingVideo.delete(id);
      for (const message of waiting) sink(message);
    }
    return () => {
      if (this.#videoSinks.get(id) === sink) this.#videoSinks.delete(id);
    };
  }

  attachAudioSink(id: string, sink: AudioSink): () => void {
    this.#audioSinks.set(id, sink);
    return () => {
      if (this.#audioSinks.get(id) === sink) this.#audioSinks.delete(id);
    };
  }

  registerScreenshotter(id: string, take: Screenshotter): () => void {
    this.#screenshotters.set(id, take);
    return () => {
      if (this.#screenshotters.get(id) === take) this.#screenshotters.delete(id);
    };
  }

  captureScreenshot(id: string): Promise<Blob | null> {
    return this.#screenshotters.get(id)?.() ?? Promise.resolve(null);
  }

  applyLifecycle(record: MultiSessionEvent): void {
    const id = record.session_id;
    if (record.status === 'error' && this.#handleFirstConnectFailure(id, record.error)) return;
    const change: Partial<SessionTab> = { status: record.status, error: record.error ?? undefined };
    if (record.status !== 'connected') change.paired = false;
    if (record.target_label !== null && record.target_label !== undefined) change.targetLabel = record.target_label;
    const policy: unknown = record.effective_policy;
    if (record.status === 'connected' && isObject(policy)) {
      for (const [from, to] of POLICY_FIELDS) {
        if (typeof policy[from] === 'boolean') change[to] = policy[from];
      }
    }
    this.#update(id, change);
  }

  applySessionEvent(event: SessionEvent): void {
    const id = event.session_id;
    if (typeof id !== 'string' || id === '') return;
    if (event.status === 'error' && this.#handleFirstConnectFailure(id, event.message)) return;
    const tab = this.tab(id);
    if (tab === null) return;
    const status = mapSessionStatus(event.status, tab.status);
    let remaining: number | undefined;
    if (event.status === 'reconnecting' && typeof event.reconnect_remaining_secs === 'number') {
      remaining = event.reconnect_remaining_secs;
    } else if (status === 'reconnecting') {
      remaining = tab.reconnectRemainingSecs;
    }
    const connected = status === 'connected';
    this.#update(id, {
      status,
      paired: event.status === 'paired',
      everConnected: connected ? true : tab.everConnected,
      connectedAt: connected && tab.connectedAt === undefined ? this.#deps.now() : tab.connectedAt,
      error: event.message ?? undefined,
      path: event.path ?? tab.path,
      relay: event.relay ?? tab.relay,
      reconnectRemainingSecs: remaining
    });
    if (event.status === 'paired' && this.#connecting?.id === id) {
      this.setActive(id);
      const settle = () => {
        if (this.#connecting?.id === id) this.#connecting = null;
      };
      void this.#navigate().then(settle, settle);
    }
  }

  applyMonitors(id: string, monitors: MonitorInfo[]): void {
    this.#update(id, { monitors });
  }

  applyEncoder(id: string, backend: string, hardware: boolean): void {
    this.#update(id, { encoderBackend: backend, encoderHardware: hardware });
  }

  applyHostLocked(id: string, locked: boolean): void {
    this.#update(id, { hostLocked: locked });
  }

  applyCursor(id: string, cursor: string): void {
    this.#update(id, { cursorCss: cursor, cursorImage: null });
  }

  applyCursorImage(id: string, png: readonly number[], hx: number, hy: number): void {
    this.#update(id, { cursorImage: { url: `data:image/png;base64,${bytesToBase64(png)}`, hx, hy } });
  }

  applyCursorPos(id: string, x: number, y: number): void {
    this.#update(id, { cursorX: x, cursorY: y });
  }

  applyHostControlResult(id: string, error: string | null): void {
    this.#update(id, { hostControlError: error ?? undefined });
  }

  applyAudio(id: string, packet: AudioPacket): void {
    this.#audioSinks.get(id)?.(packet);
  }

  applyFrameCount(id: string, frames: number, bytes?: number): void {
    this.#update(id, bytes === undefined ? { frameCount: frames } : { frameCount: frames, bytesReceived: bytes });
  }

  applyViewerDecoder(id: string, name?: 'WebCodecs' | 'MJPEG', hardware = false): void {
    this.#update(id, { decoderName: name, decoderHardware: name === undefined ? undefined : hardware });
  }

  /** Feeds one network sample to the automatic quality controller. */
  applyNetStats(id: string, rttMs: number, lossPct: number): void {
    this.#update(id, { rttMs, lossPct });
    const tab = this.tab(id);
    const state = this.#autoQuality.get(id);
    if (tab === null || tab.quality !== 'auto' || tab.status !== 'connected') {
      // Not steering now, but the floor keeps following the link.
      if (state) this.#autoQuality.set(id, { ...state, baseline: trackBaseline(state.baseline, rttMs) });
      return;
    }
    const stepped = stepAutoQuality(state ?? newAutoQualityState(rttMs), tab.autoTier, rttMs, lossPct);
    this.#autoQuality.set(id, stepped.state);
    if (stepped.tier !== tab.autoTier) void this.#applyAutoTier(id, stepped.tier);
  }

  /** Sends the tier without leaving automatic mode. */
  async #applyAutoTier(id: string, tier: Quality): Promise<void> {
    this.#update(id, { autoTier: tier });
    const bridge = await this.#deps.bridge();
    if (bridge === null) return;
    try {
      await bridge.invoke('multi_host_control', { sessionId: id, cmd: { kind: 'set_quality', quality: tier } });
    } catch (err) {
      this.#update(id, { hostControlError: errorText(err) });
    }
  }

  #onTabDeactivated(id: string): void {
    const tab = this.tab(id);
    if (tab?.status !== 'connected') return;
    const count = this.#list.length;
    if (count >= LOW_QUALITY_TAB_THRESHOLD && tab.quality === 'high') {
      void this.sendHostControl(id, { kind: 'set_quality', quality: 'low' });
    }
    this.#cancelPauseTimer(id);
    if (count >= PAUSE_TAB_THRESHOLD) {
      const timer = setTimeout(() => {
        this.#pauseTimers.delete(id);
        // Either may have changed in two minutes.
        if (this.#activeId === id || !this.has(id) || this.#list.length < PAUSE_TAB_THRESHOLD) return;
        void this.sendHostControl(id, { kind: 'set_paused', paused: true });
      }, BACKGROUND_PAUSE_MS);
      this.#pauseTimers.set(id, timer);
    }
  }

  #onTabActivated(id: string): void {
    this.#cancelPauseTimer(id);
    const tab = this.tab(id);
    if (tab?.status !== 'connected') return;
    if (tab.pausedByBackground) void this.sendHostControl(id, { kind: 'set_paused', paused: false });
    if (tab.quality !== 'auto' && tab.quality !== 'high') {
      void this.sendHostControl(id, { kind: 'set_quality', quality: 'high' });
    }
    if (!tab.pausedByBackground) void this.sendHostControl(id, { kind: 'force_keyframe' });
  }

  #cancelPauseTimer(id: string): void {
    const timer = this.#pauseTimers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.#pauseTimers.delete(id);
  }

  async #openSession(tab: SessionTab, args: ConnectArgs): Promise<void> {
    const id = tab.id;
    const bridge = await this.#deps.bridge();
    if (bridge === null) {
      this.#lifecycleError(tab, NEEDS_APPLICATION);
      return;
    }
    const channel = bridge.channel<VideoMessage>((message) => this.#onVideo(id, message));
    this.#channels.set(id, channel);
    try {
      await bridge.invoke('multi_open', {
        sessionId: id,
        targetDeviceId: tab.targetDeviceId,
        targetLabel: tab.targetLabel,
        args,
        onVideo: channel
      });
    } catch (err) {
      this.#lifecycleError(tab, errorText(err));
    }
  }

  #onVideo(id: string, message: VideoMessage): void {
    const sink = this.#videoSinks.get(id);
    if (sink) {
      sink(message);
      return;
    }
    const waiting = this.#pendingVideo.get(id) ?? [];
    waiting.push(message);
    if (waiting.length > MAX_BUFFERED_CHUNKS) waiting.shift();
    this.#pendingVideo.set(id, waiting);
  }

  #forgetChannel(id: string): void {
    this.#channels.get(id)?.close();
    this.#channels.delete(id);
    this.#pendingVideo.delete(id);
  }

  #lifecycleError(tab: SessionTab, error: string): void {
    this.applyLifecycle({
      session_id: tab.id,
      status: 'error',
      target_device_id: tab.targetDeviceId,
      target_label: tab.targetLabel,
      error
    });
  }

  /** A failure before the first pairing removes the tab and goes to the connect-failed dialog. */
  #handleFirstConnectFailure(id: string, message: string | null | undefined): boolean {
    const tab = this.tab(id);
    if (tab === null || tab.everConnected) return false;
    this.#connectError = { label: tab.targetLabel || tab.publicId || null, message: message || 'Connection failed' };
    if (this.#connecting?.id === id) this.#connecting = null;
    void this.close(id);
    return true;
  }

  #navigate(): Promise<unknown> {
    return this.#deps.navigate(SESSIONS_PATH);
  }

  #update(id: string, changes: Partial<SessionTab>): void {
    let found = false;
    const next = this.#list.map((t) => {
      if (t.id !== id) return t;
      found = true;
      return withFields(t, changes);
    });
    if (found) this.#list = next;
  }
}

export function createSessionStore(deps: SessionDeps): SessionStore {
  return new SessionStore(deps);
}

/** The page's full screen, and the keyboard lock where the web view has one. */
export function documentFullscreen(): FullscreenHost {
  const nav = navigator as Navigator & { keyboard?: { lock(): Promise<void>; unlock(): void } };
  return {
    canRequest: () => typeof document.documentElement.requestFullscreen === 'function',
    isFullscreen: () => document.fullscreenElement !== null,
    request: () => document.documentElement.requestFullscreen(),
    exit: () => document.exitFullscreen(),
    keyboard: nav.keyboard ? { lock: () => nav.keyboard!.lock(), unlock: () => nav.keyboard!.unlock() } : undefined
  };
}

export const sessionStore = createSessionStore({
  bridge: ipcBridge,
  navigate: async (path) => (await import('$app/navigation')).goto(path),
  now: () => Date.now(),
  newId: () => crypto.randomUUID(),
  // The clipboard-file module is loaded with the first host announcement.
  hostClipboardFiles: (id, files) =>
    void import('$lib/files/clipboard-files').then((m) => m.clipboardFiles.handleHostClipboardFiles(id, files)),
  fullscreen: typeof document === 'undefined' ? { canRequest: () => false, isFullscreen: () => false, request: async () => {}, exit: async () => {} } : documentFullscreen()
});
linkSessionStore(sessionStore);
