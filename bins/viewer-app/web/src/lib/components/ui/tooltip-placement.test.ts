import { describe, expect, it } from 'vitest';
import { placeTooltip } from './tooltip-placement';

const WINDOW = { width: 1280, height: 720 };
const TIP = { width: 120, height: 24 };

describe('tooltip placement', () => {
  it.each([
    // A button in the middle: centred under it.
    ['under a trigger with room', WINDOW, { left: 600, top: 300, width: 40, height: 32 }, { left: 560, top: 338, side: 'below' }],
    // The sidebar's last row: no room below, so above it.
    ['above a trigger at the bottom edge', WINDOW, { left: 60, top: 680, width: 32, height: 32 }, { left: 16, top: 650, side: 'above' }],
    // A toolbar button at the right edge: slid left to stay inside.
    ['slid in from the right edge', WINDOW, { left: 1240, top: 8, width: 32, height: 32 }, { left: 1156, top: 46, side: 'below' }],
    // At the left edge: slid right.
    ['slid in from the left edge', WINDOW, { left: 0, top: 8, width: 20, height: 20 }, { left: 4, top: 34, side: 'below' }],
    // Room neither above nor below (a window barely taller than the trigger): kept inside, below.
    ['kept inside a window with room on neither side', { width: 1280, height: 42 }, { left: 600, top: 2, width: 40, height: 36 }, { left: 560, top: 14, side: 'below' }]
  ])('%s', (_, window, trigger, placement) => {
    expect(placeTooltip(trigger, TIP, window)).toEqual(placement);
  });

  it('a tooltip wider than the window starts at its left margin', () => {
    expect(placeTooltip({ left: 100, top: 100, width: 20, height: 20 }, { width: 400, height: 24 }, { width: 300, height: 600 }).left).toBe(4);
  });
});
