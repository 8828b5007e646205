// The core's session events, each checked for shape before it reaches the
// page. A payload that fails its check is dropped without a trace: the core
// is trusted to send well-formed records, and a bad one must not break a store.
import { ipcBridge } from './bridge';

export type LifecycleStatus = 'idle' | 'connecting' | 'connected' | 'disconnected' | 'error';

export interface EffectivePolicy {
  remove_remote_wallpaper: boolean;
  show_remote_cursor: boolean;
  allow_audio: boolean;
}

/** "multi-session-lifecycle" */
export interface MultiSessionEvent {
  session_id: string;
  status: LifecycleStatus;
  target_device_id: string | null;
  target_label: string | null;
  error: string | null;
  effective_policy: EffectivePolicy | null;
}

export type SessionStatus = 'idle' | 'awaiting' | 'connecting' | 'paired' | 'reconnecting' | 'error';

/** "multi-session-event" */
export interface SessionEvent {
  status: SessionStatus;
  message: string | null;
  path: 'relay' | 'direct' | null;
  relay: { display_name: string; region: string } | null;
  session_id: string;
  reconnect_remaining_secs?: number;
}

export interface AudioPacket {
  data_b64: string;
  pts_us: number;
}

type Unsubscribe = () => void;
type Payload = Record<string, unknown>;

const isObject = (value: unknown): value is Payload =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The payload when it is an object whose `session_id` is a non-empty text. */
function withSessionId(value: unknown): (Payload & { session_id: string }) | null {
  if (!isObject(value)) return null;
  const id = value.session_id;
  return typeof id === 'string' && id !== '' ? (value as Payload & { session_id: string }) : null;
}

const isNumber = (value: unknown): value is number => typeof value === 'number';

/** Subscribes to one event; without the application window nothing is subscribed. */
async function subscribe(event: string, deliver: (payload: unknown) => void): Promise<Unsubscribe> {
  const bridge = await ipcBridge();
  if (bridge === null) return () => {};
  return bridge.listen(event, deliver);
}

/** Like `subscribe`, for events that carry a session id; `pick` returns null to drop a payload. */
function sessionEvent<T extends unknown[]>(
  event: string,
  pick: (p: Payload & { session_id: string }) => T | null
) {
  return (handler: (sessionId: string, ...args: T) => void): Promise<Unsubscribe> =>
    subscribe(event, (raw) => {
      const payload = withSessionId(raw);
      if (payload === null) return;
      const args = pick(payload);
      if (args !== null) handler(payload.session_id, ...args);
    });
}

export const onSessionLifecycle = (handler: (event: MultiSessionEvent) => void) =>
  subscribe('multi-session-lifecycle', (p) => handler(p as MultiSessionEvent));

// The store drops a record without a session id itself.
export const onSessionEvent = (handler: (event: SessionEvent) => void) =>
  subscribe('multi-session-event', (p) => handler(p as SessionEvent));

export const onMonitors = sessionEvent<[monitors: unknown[]]>('multi-monitors-event', (p) => {
  const list = p.list;
  return isObject(list) && Array.isArray(list.monitors) ? [list.monitors] : null;
});

export const onHostControlResult = sessionEvent<[error: string | null]>('multi-host-control-event', (p) => [
  typeof p.error === 'string' ? p.error : null
]);

export const onCursor = sessionEvent<[cursor: string]>('multi-cursor-event', (p) =>
  typeof p.cursor === 'string' ? [p.cursor] : null
);

export const onCursorImage = sessionEvent<[png: number[], hotspotX: number, hotspotY: number]>(
  'multi-cursor-image-event',
  (p) =>
    Array.isArray(p.png) && isNumber(p.hotspot_x) && isNumber(p.hotspot_y)
      ? [p.png as number[], p.hotspot_x, p.hotspot_y]
      : null
);

export const onCursorPosition = sessionEvent<[x: number, y: number]>('multi-cursor-position-event', (p) =>
  isNumber(p.x) && isNumber(p.y) ? [p.x, p.y] : null
);

export const onNetStats = sessionEvent<[rttMs: number, lossPct: number]>('multi-netstats-event', (p) =>
  isNumber(p.rtt_ms) && isNumber(p.loss_pct) ? [p.rtt_ms, p.loss_pct] : null
);

export const onEncoder = sessionEvent<[backend: string, hardware: boolean]>('multi-encoder-event', (p) =>
  typeof p.backend === 'string' && typeof p.hardware === 'boolean' ? [p.backend, p.hardware] : null
);

export const onHostLocked = sessionEvent<[locked: boolean]>('multi-host-locked-event', (p) =>
  typeof p.locked === 'boolean' ? [p.locked] : null
);

export const onAudio = sessionEvent<[packet: AudioPacket]>('multi-audio-event', (p) =>
  typeof p.data_b64 === 'string' && isNumber(p.pts_us) ? [{ data_b64: p.data_b64, pts_us: p.pts_us }] : null
);

// Only the boolean true turns capture on; anything else counts as off.
export const onKeyboardCaptureChanged = (handler: (captured: boolean) => void) =>
  subscribe('keyboard-capture-changed', (p) => handler(p === true));

export const onHostClipboardFiles = sessionEvent<[files: unknown[]]>('multi-clipboard-file-list-event', (p) =>
  Array.isArray(p.files) ? [p.files] : null
);

/** What the session listeners feed; the session store implements it. */
export interface SessionEventSink {
  applyLifecycle(event: MultiSessionEvent): void;
  applySessionEvent(event: SessionEvent): void;
  applyMonitors(sessionId: string, monitors: unknown[]): void;
  applyHostControlResult(sessionId: string, error: string | null): void;
  applyCursor(sessionId: string, cursor: string): void;
  applyCursorImage(sessionId: string, png: number[], hotspotX: number, hotspotY: number): void;
  applyCursorPos(sessionId: string, x: number, y: number): void;
  applyNetStats(sessionId: string, rttMs: number, lossPct: number): void;
  applyEncoder(sessionId: string, backend: string, hardware: boolean): void;
  applyHostLocked(sessionId: string, locked: boolean): void;
  applyAudio(sessionId: string, packet: AudioPacket): void;
  setKeyboardCapture(captured: boolean): void;
  /** Hands host clipboard files on; the clipboard-file module is loaded on first use by the sink. */
  handleHostClipboardFiles(sessionId: string, files: unknown[]): void;
}

/**
 * Subscribes the sink to the thirteen session events, one after another, and
 * resolves with one function that ends them all. Each call makes a fresh set.
 */
export async function registerSessionListeners(sink: SessionEventSink): Promise<Unsubscribe> {
  const subscriptions: Array<() => Promise<Unsubscribe>> = [
    () => onSessionLifecycle((e) => sink.applyLifecycle(e)),
    () => onSessionEvent((e) => sink.applySessionEvent(e)),
    () => onMonitors((id, monitors) => sink.applyMonitors(id, monitors)),
    () => onHostControlResult((id, error) => sink.applyHostControlResult(id, error)),
    () => onCursor((id, cursor) => sink.applyCursor(id, cursor)),
    () => onCursorImage((id, png, x, y) => sink.applyCursorImage(id, png, x, y)),
    () => onCursorPosition((id, x, y) => sink.applyCursorPos(id, x, y)),
    () => onNetStats((id, rtt, loss) => sink.applyNetStats(id, rtt, loss)),
    () => onEncoder((id, backend, hardware) => sink.applyEncoder(id, backend, hardware)),
    () => onHostLocked((id, locked) => sink.applyHostLocked(id, locked)),
    () => onAudio((id, packet) => sink.applyAudio(id, packet)),
    () => onKeyboardCaptureChanged((captured) => sink.setKeyboardCapture(captured)),
    () => onHostClipboardFiles((id, files) => sink.handleHostClipboardFiles(id, files))
  ];
  const stops: Unsubscribe[] = [];
  for (const start of subscriptions) stops.push(await start());
  return () => {
    for (const stop of stops.splice(0)) stop();
  };
}
