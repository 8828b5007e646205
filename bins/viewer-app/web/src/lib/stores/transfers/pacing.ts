// The numbers that pace the data path: upload chunks and their window, how
// host pressure slows uploads and scales download credit, and the bounds that
// keep a download from waiting for ever or taking more than it was offered.

export const UPLOAD_CHUNK_BYTES = 1_048_576;
export const MAX_UNACKED_CHUNKS = 8;
export const MIN_RATE_FACTOR = 0.1;
export const RESUME_CREDIT = MAX_UNACKED_CHUNKS * UPLOAD_CHUNK_BYTES;
/** The most a host may send of a fresh download before the first grant. */
export const HOST_OPENING_WINDOW_MAX = RESUME_CREDIT;
/** Under pressure, no grant is smaller than this; the rest waits for relief or the idle grant. */
export const MIN_GRANT = 65_536;
/** A download with bytes owed and no chunk for this long gets its whole debt granted. */
export const CREDIT_IDLE_MS = 1_000;

/** The factor by which host pressure scales upload pace and download credit. */
export const rateFactor = (level: number): number => Math.max(MIN_RATE_FACTOR, 1 - level / 255);
/** Milliseconds to wait after each upload chunk at this pressure. */
export const uploadDelayMs = (level: number): number => (level > 0 ? Math.floor((1 / rateFactor(level) - 1) * 5) : 0);
/** Credit earned back at once by a written download chunk at this pressure. */
export const downloadCredit = (chunkBytes: number, level: number): number => Math.floor(chunkBytes * rateFactor(level));

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}
