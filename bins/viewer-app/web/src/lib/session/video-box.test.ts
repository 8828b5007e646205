import { describe, expect, test } from 'vitest';
import { fitVideoBox, parseFrameMessage } from './video-box';

describe('fitting the video box', () => {
  test.each([
    { frame: [1032, 632], video: [1920, 1080], box: { width: 1000, height: 562.5 } },
    { frame: [1032, 332], video: [1920, 1080], box: { width: 300 * (1920 / 1080), height: 300 } },
    { frame: [0, 632], video: [1920, 1080], box: null },
    { frame: [1032, 632], video: [0, 0], box: null },
    { frame: [20, 632], video: [1920, 1080], box: null }
  ])('$frame around $video → $box', ({ frame, video, box }) => {
    expect(fitVideoBox(frame[0], frame[1], video[0], video[1])).toEqual(box);
  });
});

describe('frame-server messages', () => {
  test('a count (little-endian) and the JPEG after it; 4 bytes or fewer is nothing', () => {
    const bytes = new Uint8Array([0x10, 0x27, 0, 0, 0xff, 0xd8]);
    const message = parseFrameMessage(bytes.buffer);
    expect(message?.decodedBytes).toBe(10_000);
    expect([...message!.jpeg]).toEqual([0xff, 0xd8]);
    expect(parseFrameMessage(new Uint8Array([1, 0, 0, 0]).buffer)).toBeNull();
  });
});
