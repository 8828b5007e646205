// The size of the box that shows the host picture: as large as the frame
// allows, less a margin, keeping the picture's aspect (scaled, never cropped).

export const VIDEO_BOX_MARGIN_PX = 32;

/** The box size, or null for an automatic size (only the aspect ratio applies). */
export function fitVideoBox(frameW: number, frameH: number, videoW: number, videoH: number): { width: number; height: number } | null {
  if (frameW === 0 || frameH === 0 || videoW === 0 || videoH === 0) return null;
  const availW = Math.max(0, frameW - VIDEO_BOX_MARGIN_PX);
  const availH = Math.max(0, frameH - VIDEO_BOX_MARGIN_PX);
  if (availW === 0 || availH === 0) return null;
  const aspect = videoW / videoH;
  if (availW / availH > aspect) return { width: availH * aspect, height: availH };
  return { width: availW, height: availW / aspect };
}

/** One message of the local frame server: the H.264 bytes it decoded since the last one, and a JPEG. */
export function parseFrameMessage(data: ArrayBuffer): { decodedBytes: number; jpeg: Uint8Array<ArrayBuffer> } | null {
  if (data.byteLength <= 4) return null;
  return { decodedBytes: new DataView(data).getUint32(0, true), jpeg: new Uint8Array(data, 4) };
}
