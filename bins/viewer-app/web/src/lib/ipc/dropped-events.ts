// Events that fail their contract check are dropped, never silently: each is
// written to the console and handed to observers (the page tests fail on them).

export interface DroppedEvent {
  event: string;
  payload: unknown;
  /** Why the payload failed, e.g. "payload.pts_us: expected uint, got the text \"1\"". */
  reason: string;
}

const observers = new Set<(dropped: DroppedEvent) => void>();

/** Observes every dropped event until the returned function is called. */
export function onDroppedEvent(observer: (dropped: DroppedEvent) => void): () => void {
  observers.add(observer);
  return () => observers.delete(observer);
}

export function reportDroppedEvent(dropped: DroppedEvent): void {
  console.warn(`[ipc] dropped ${dropped.event}: ${dropped.reason}`);
  for (const observer of [...observers]) observer(dropped);
}
