// The host's cursor drawn as a small glyph at its position on the picture,
// for hosts whose own cursor is not in the stream. Black strokes with a white
// halo, so the glyph shows on any background.

/** The drawing area of a glyph; the arrow's tip is at its top left, the others centre on the point. */
export const GLYPH_AREA = { width: 14, height: 20 };
export const GLYPH_CENTRED_AREA = 20;

const ARROW: Array<[number, number]> = [
  [0, 0],
  [0, 15],
  [4, 11.5],
  [6.5, 17.5],
  [8.5, 16.7],
  [6, 11],
  [11, 11]
];

/** Which glyph a CSS cursor name shows. */
export function glyphFor(css: string | undefined): string {
  switch (css) {
    case 'pointer':
    case 'text':
    case 'crosshair':
    case 'move':
    case 'ns-resize':
    case 'ew-resize':
    case 'nesw-resize':
    case 'nwse-resize':
    case 'not-allowed':
    case 'help':
      return css;
    case 'wait':
    case 'progress':
      return 'wait';
    default:
      return 'arrow';
  }
}

/** Whether the glyph shows at all: host cursor on, not hidden, and a position on the picture. */
export function glyphVisible(tab: { showHostCursor?: boolean; cursorCss?: string; cursorX?: number; cursorY?: number } | null): boolean {
  if (!tab?.showHostCursor || tab.cursorCss === 'none') return false;
  const inside = (v: number | undefined) => typeof v === 'number' && v >= 0 && v <= 1;
  return inside(tab.cursorX) && inside(tab.cursorY);
}

function strokeWithHalo(ctx: CanvasRenderingContext2D, path: Path2D): void {
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  // The halo twice, so it stays visible on a light anti-aliased edge.
  for (let i = 0; i < 2; i++) {
    ctx.strokeStyle = 'white';
    ctx.lineWidth = 4;
    ctx.stroke(path);
  }
  ctx.strokeStyle = 'black';
  ctx.lineWidth = 2;
  ctx.stroke(path);
}

function twoWay(path: Path2D, x1: number, y1: number, x2: number, y2: number): void {
  path.moveTo(x1, y1);
  path.lineTo(x2, y2);
  const head = (fx: number, fy: number, tx: number, ty: number) => {
    const a = Math.atan2(ty - fy, tx - fx);
    for (const s of [-1, 1]) {
      path.moveTo(tx, ty);
      path.lineTo(tx - 3 * Math.cos(a + (s * Math.PI) / 4), ty - 3 * Math.sin(a + (s * Math.PI) / 4));
    }
  };
  head(x1, y1, x2, y2);
  head(x2, y2, x1, y1);
}

export function drawCursorGlyph(ctx: CanvasRenderingContext2D, glyph: string): void {
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  if (glyph === 'arrow') {
    const outline = new Path2D();
    ARROW.forEach(([x, y], i) => (i === 0 ? outline.moveTo(x + 1, y + 1) : outline.lineTo(x + 1, y + 1)));
    outline.closePath();
    ctx.fillStyle = 'white';
    ctx.fill(outline);
    ctx.strokeStyle = 'black';
    ctx.lineWidth = 1;
    ctx.stroke(outline);
    return;
  }
  // A 10-pixel glyph centred in the area.
  const c = GLYPH_CENTRED_AREA / 2;
  const r = 5;
  const path = new Path2D();
  switch (glyph) {
    case 'pointer':
      path.moveTo(c - 2, c + r);
      path.lineTo(c - 2, c - r);
      path.lineTo(c, c - r);
      path.lineTo(c, c);
      path.lineTo(c + r, c + 1);
      path.lineTo(c + r - 1, c + r);
      path.closePath();
      break;
    case 'text':
      path.moveTo(c, c - r);
      path.lineTo(c, c + r);
      path.moveTo(c - 2, c - r);
      path.lineTo(c + 2, c - r);
      path.moveTo(c - 2, c + r);
      path.lineTo(c + 2, c + r);
      break;
    case 'wait':
      path.arc(c, c, r, 0, Math.PI * 1.5);
      break;
    case 'crosshair':
      path.moveTo(c - r, c);
      path.lineTo(c + r, c);
      path.moveTo(c, c - r);
      path.lineTo(c, c + r);
      break;
    case 'move':
      twoWay(path, c - r, c, c + r, c);
      twoWay(path, c, c - r, c, c + r);
      break;
    case 'ns-resize':
      twoWay(path, c, c - r, c, c + r);
      break;
    case 'ew-resize':
      twoWay(path, c - r, c, c + r, c);
      break;
    case 'nesw-resize':
      twoWay(path, c + r, c - r, c - r, c + r);
      break;
    case 'nwse-resize':
      twoWay(path, c - r, c - r, c + r, c + r);
      break;
    case 'not-allowed':
      path.arc(c, c, r, 0, Math.PI * 2);
      path.moveTo(c - 3.5, c + 3.5);
      path.lineTo(c + 3.5, c - 3.5);
      break;
    case 'help':
      path.arc(c, c, r, 0, Math.PI * 2);
      path.moveTo(c - 1.5, c - 1.5);
      path.arc(c, c - 1.5, 1.5, Math.PI, Math.PI * 2.5);
      path.lineTo(c, c + 1);
      path.moveTo(c, c + 3);
      path.lineTo(c, c + 3.2);
      break;
  }
  strokeWithHalo(ctx, path);
}
