// The core's thirteen session events, subscribed as one group for the
// session store. Every payload is checked against the contract by the bridge;
// events that name a session must also name a non-empty one. A payload that
// fails either check is reported and dropped, so a bad record never breaks a
// store.
import { ipcBridge } from './bridge';
import type { IpcBridge, EventName, EventPayload } from './bridge-record';
import type { ClipboardFileEntry, MonitorInfo, MultiSessionEvent, SessionEvent } from './contract.gen';
import { reportDroppedEvent } from './dropped-events';
import { bindSignal, deferredSubscription, noSubscription, subscribeAll, type SubscribeOptions, type Subscription } from './subscription';

export type { MultiSessionEvent, SessionEvent } from './contract.gen';

export interface AudioPacket {
  data_b64: string;
  pts_us: number;
}

/** What the session listeners feed; the session store implements it. */
export interface SessionEventSink {
  applyLifecycle(event: MultiSessionEvent): void;
  applySessionEvent(event: SessionEvent): void;
  applyMonitors(sessionId: string, monitors: MonitorInfo[]): void;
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
  handleHostClipboardFiles(sessionId: string, files: ClipboardFileEntry[]): void;
}

type WithSession = { [E in EventName]: EventPayload<E> extends { session_id: string } ? E : never }[EventName];

/** Subscribes to an event that names a session; payloads with an empty session id are reported and dropped. */
function onSessionEvent<E extends WithSession>(
  bridge: IpcBridge,
  event: E,
  handler: (payload: EventPayload<E>) => void
): Subscription {
  return bridge.listen(event, (payload) => {
    const sessionId = (payload as { session_id: string }).session_id;
    if (sessionId === '') reportDroppedEvent({ event, payload, reason: 'payload.session_id: empty' });
    else handler(payload);
  });
}

/** The thirteen subscriptions on a bridge, all or nothing. */
export function sessionListeners(bridge: IpcBridge, sink: SessionEventSink): Subscription {
  return subscribeAll([
    // The store drops lifecycle and session records without a session id itself.
    bridge.listen('multi-session-lifecycle', (e) => sink.applyLifecycle(e)),
    bridge.listen('multi-session-event', (e) => sink.applySessionEvent(e)),
    onSessionEvent(bridge, 'multi-monitors-event', (e) => sink.applyMonitors(e.session_id, e.list.monitors)),
    onSessionEvent(bridge, 'multi-host-control-event', (e) => sink.applyHostControlResult(e.session_id, e.error)),
    onSessionEvent(bridge, 'multi-cursor-event', (e) => sink.applyCursor(e.session_id, e.cursor)),
    onSessionEvent(bridge, 'multi-cursor-image-event', (e) =>
      sink.applyCursorImage(e.session_id, e.png, e.hotspot_x, e.hotspot_y)
    ),
    // The core writes a coordinate or statistic that is not a finite number as null;
    // such a sample says nothing, so it is skipped.
    onSessionEvent(bridge, 'multi-cursor-position-event', (e) => {
      if (e.x !== null && e.y !== null) sink.applyCursorPos(e.session_id, e.x, e.y);
    }),
    onSessionEvent(bridge, 'multi-netstats-event', (e) => {
      if (e.rtt_ms !== null && e.loss_pct !== null) sink.applyNetStats(e.session_id, e.rtt_ms, e.loss_pct);
    }),
    onSessionEvent(bridge, 'multi-encoder-event', (e) => sink.applyEncoder(e.session_id, e.backend, e.hardware)),
    onSessionEvent(bridge, 'multi-host-locked-event', (e) => sink.applyHostLocked(e.session_id, e.locked)),
    onSessionEvent(bridge, 'multi-audio-event', (e) =>
      sink.applyAudio(e.session_id, { data_b64: e.data_b64, pts_us: e.pts_us })
    ),
    // Only the boolean true turns capture on; anything else counts as off.
    bridge.listen('keyboard-capture-changed', (captured) => sink.setKeyboardCapture(captured), {
      onMalformed: () => sink.setKeyboardCapture(false)
    }),
    onSessionEvent(bridge, 'multi-clipboard-file-list-event', (e) => sink.handleHostClipboardFiles(e.session_id, e.files))
  ]);
}

/**
 * Subscribes the sink to the thirteen session events and hands back the
 * function that ends them, at once. Outside the application window nothing is
 * subscribed. Each call makes a fresh set.
 */
export function registerSessionListeners(sink: SessionEventSink, options: SubscribeOptions = {}): Subscription {
  const sub = deferredSubscription(async () => {
    const bridge = await ipcBridge();
    return bridge === null ? noSubscription() : sessionListeners(bridge, sink);
  });
  return bindSignal(sub, options.signal);
}
