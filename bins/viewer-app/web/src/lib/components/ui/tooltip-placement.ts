// Where a tooltip goes: under its trigger, above it when there is no room
// below, and always wholly inside the window (slid along the edge it meets).

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  side: 'below' | 'above';
}

/** Space between the trigger and the tooltip. */
export const TOOLTIP_GAP = 6;
/** The nearest a tooltip comes to the window's edge. */
export const TOOLTIP_MARGIN = 4;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export function placeTooltip(trigger: Rect, tip: Size, window: Size): Placement {
  const below = trigger.top + trigger.height + TOOLTIP_GAP;
  const above = trigger.top - TOOLTIP_GAP - tip.height;
  const fitsBelow = below + tip.height <= window.height - TOOLTIP_MARGIN;
  const fitsAbove = above >= TOOLTIP_MARGIN;
  const side = fitsBelow || !fitsAbove ? 'below' : 'above';
  const left = clamp(trigger.left + trigger.width / 2 - tip.width / 2, TOOLTIP_MARGIN, window.width - TOOLTIP_MARGIN - tip.width);
  const top = clamp(side === 'below' ? below : above, TOOLTIP_MARGIN, window.height - TOOLTIP_MARGIN - tip.height);
  return { left, top, side };
}
