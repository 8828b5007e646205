// The last picture of every session, kept beyond the canvas that drew it, so
// that a tab shown again starts with its picture instead of an empty frame.
const lastFrameCache = new Map<string, HTMLCanvasElement>();

export function cachedFrame(sessionId: string): HTMLCanvasElement | null {
  const copy = lastFrameCache.get(sessionId);
  return copy && copy.width > 0 && copy.height > 0 ? copy : null;
}

export function cacheFrame(sessionId: string, canvas: HTMLCanvasElement): void {
  if (canvas.width === 0 || canvas.height === 0) return;
  let copy = lastFrameCache.get(sessionId);
  if (!copy) {
    copy = document.createElement('canvas');
    lastFrameCache.set(sessionId, copy);
  }
  if (copy.width !== canvas.width || copy.height !== canvas.height) {
    copy.width = canvas.width;
    copy.height = canvas.height;
  }
  try {
    copy.getContext('2d')?.drawImage(canvas, 0, 0);
  } catch {
    // A picture that cannot be copied is simply not kept.
  }
}

export function dropCachedFrame(sessionId: string): void {
  lastFrameCache.delete(sessionId);
}
