// The numbers that pace the data path: upload chunks and their window, how
// host pressure slows uploads and narrows download credit, and the bounds that
// keep a download from waiting for ever or taking more than it was offered.

export const UPLOAD_CHUNK_BYTES = 1_048_576;
export const MAX_UNACKED_CHUNKS = 8;
export const MIN_RATE_FACTOR = 0.1;
export const RESUME_CREDIT = MAX_UNACKED_CHUNKS * UPLOAD_CHUNK_BYTES;
/**
 * Hosts open a fresh download with a window of their own and do not say how
 * large; a host that runs further ahead of the grants than this is taken to
 * ignore credit. It bounds what a host can make the page hold in memory.
 */
export const HOST_OPENING_WINDOW_MAX = 16 * RESUME_CREDIT;
/** A download with bytes owed and no chunk for this long gets its whole debt granted. */
export const CREDIT_IDLE_MS = 1_000;

/** The factor by which host pressure scales upload pace and download credit. */
export const rateFactor = (level: number): number => Math.max(MIN_RATE_FACTOR, 1 - level / 255);
/** Milliseconds to wait after each upload chunk at this pressure. */
export const uploadDelayMs = (level: number): number => (level > 0 ? Math.floor((1 / rateFactor(level) - 1) * 5) : 0);
/** The share of `bytes` of credit a host keeps at this pressure. */
export const downloadCredit = (bytes: number, level: number): number => Math.floor(bytes * rateFactor(level));

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
