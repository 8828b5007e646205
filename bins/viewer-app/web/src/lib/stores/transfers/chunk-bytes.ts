// Chunk bytes never pass through the page as bytes. The core names them by a
// ref to bytes it holds (with their length), or, in the older form, sends them
// as base64 text, which the page hands back as it stands: its length comes from
// the text's own arithmetic.
import type { Events } from '$lib/ipc/contract.gen';

export type ChunkEvent = Events['multi-file-transfer-chunk-event'];

/** A chunk's bytes in the one form they came in. */
export type ChunkBytes = { b64: string; length: number } | { ref: number; length: number };

/** The number of bytes `text` encodes, or null when it is not padded base64. */
export function decodedLength(text: string): number | null {
  if (text.length % 4 !== 0) return null;
  if (text.length === 0) return 0;
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

const given = (v: unknown): boolean => v !== undefined && v !== null;

/** The bytes of a chunk event, or why they cannot be taken: either form alone is one, both or neither is none. */
export function chunkBytes(p: ChunkEvent): ChunkBytes | string {
  const at = `chunk at offset ${p.offset}`;
  const text = given(p.bytes_b64);
  const ref = given(p.bytes_ref);
  if (text && ref) return `${at} carries its bytes both as base64 and by ref`;
  if (ref) {
    const length = p.length;
    if (typeof length !== 'number' || !Number.isInteger(length) || length < 0) return `${at} names held bytes without their length`;
    return { ref: p.bytes_ref!, length };
  }
  if (!text) return `${at} carries no bytes`;
  if (given(p.length)) return `${at} gives a length without a ref`;
  const length = decodedLength(p.bytes_b64!);
  return length === null ? `${at} is not base64` : { b64: p.bytes_b64!, length };
}
