// The cell grid of a page-mode window: the service's layout description and where its parts go on a canvas.

export interface CellLayout {
  index: number;
  /** Fractions of the window, 0..1. */
  x: number;
  y: number;
  width: number;
  height: number;
  hidden: boolean;
  /** The picture stretched over the cell; else its aspect kept, centred. */
  fill: boolean;
  /** The part of the picture shown (fractions of it), null for all of it. */
  zoom: PicturePart | null;
}

export interface PicturePart {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LayoutColors {
  background: string;
  subBackground: string;
  border: string;
  selectedBorder: string;
}

export interface PageLayout {
  cells: CellLayout[];
  selected: number;
  /** The cell shown over the whole window, -1 when none. */
  fullScreenCell: number;
  colors: LayoutColors;
  borderWidth: number;
}

/** Pixels of a canvas. */
export interface PixelRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PlacedCell {
  index: number;
  rect: PixelRect;
  selected: boolean;
  fill: boolean;
  zoom: PicturePart | null;
}

/** A window with one cell, until the service describes its layout. */
export const DEFAULT_LAYOUT: PageLayout = {
  cells: [{ index: 0, x: 0, y: 0, width: 1, height: 1, hidden: false, fill: false, zoom: null }],
  selected: 0,
  fullScreenCell: -1,
  colors: { background: '#000000', subBackground: '#000000', border: '#404040', selectedBorder: '#ffcc00' },
  borderWidth: 1,
};
/** Wider borders than this are not a layout the library draws. */
const MAX_BORDER_WIDTH = 64;
const COLOR = /^#[0-9a-f]{6}$/i;

const fraction = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);
/** A part of the picture: fractions within it and not empty, else null (the whole picture). */
function picturePart(value: any): PicturePart | null {
  if (!value || typeof value !== 'object') {
    return null;
  }
  const x = fraction(value.x);
  const y = fraction(value.y);
  const part = { x, y, width: Math.min(fraction(value.width), 1 - x), height: Math.min(fraction(value.height), 1 - y) };
  return part.width > 0 && part.height > 0 ? part : null;
}
const integer = (value: unknown, fallback: number): number => (Number.isInteger(value) ? (value as number) : fallback);

/** The layout a LAYOUT packet describes; out-of-range values are clamped, bad colours keep their defaults. */
export function parseLayout(json: Record<string, any>): PageLayout {
  const cells = (Array.isArray(json.cells) ? json.cells : [])
    .filter((cell: unknown) => cell && typeof cell === 'object' && Number.isInteger((cell as CellLayout).index))
    .map((cell: Record<string, unknown>) => ({
      index: cell.index as number,
      x: fraction(cell.x),
      y: fraction(cell.y),
      width: fraction(cell.width),
      height: fraction(cell.height),
      hidden: cell.hidden === true,
      fill: cell.fill === true,
      zoom: picturePart(cell.zoom),
    }));
  const colors = { ...DEFAULT_LAYOUT.colors };
  for (const name of Object.keys(colors) as (keyof LayoutColors)[]) {
    const value = json.colors?.[name];
    if (typeof value === 'string' && COLOR.test(value)) {
      colors[name] = value;
    }
  }
  return {
    cells,
    selected: integer(json.selected, -1),
    fullScreenCell: integer(json.fullScreenCell, -1),
    colors,
    borderWidth: Math.min(MAX_BORDER_WIDTH, Math.max(0, integer(json.borderWidth, DEFAULT_LAYOUT.borderWidth))),
  };
}

/**
 * The cells to draw on a `width` x `height` canvas: the full-screen cell alone over all of it, else every cell
 * not hidden. Edges are rounded from the fractions, so neighbours meet without a gap or an overlap.
 */
export function placeCells(layout: PageLayout, width: number, height: number): PlacedCell[] {
  const full = layout.cells.find((cell) => cell.index === layout.fullScreenCell && !cell.hidden);
  const shown = full ? [{ ...full, x: 0, y: 0, width: 1, height: 1 }] : layout.cells.filter((cell) => !cell.hidden);
  return shown
    .map((cell) => {
      const left = Math.round(cell.x * width);
      const top = Math.round(cell.y * height);
      const rect = {
        left,
        top,
        width: Math.round(Math.min(1, cell.x + cell.width) * width) - left,
        height: Math.round(Math.min(1, cell.y + cell.height) * height) - top,
      };
      return { index: cell.index, rect, selected: cell.index === layout.selected, fill: cell.fill, zoom: cell.zoom };
    })
    .filter(({ rect }) => rect.width > 0 && rect.height > 0);
}

/** The inside of a cell, within its border. */
export function insideBorder(rect: PixelRect, borderWidth: number): PixelRect {
  const inset = Math.min(borderWidth, Math.floor(rect.width / 2), Math.floor(rect.height / 2));
  return { left: rect.left + inset, top: rect.top + inset, width: rect.width - 2 * inset, height: rect.height - 2 * inset };
}

/** The four strips of a border `borderWidth` wide along the inside of `rect`. */
export function borderStrips(rect: PixelRect, borderWidth: number): PixelRect[] {
  const inner = insideBorder(rect, borderWidth);
  if (inner.width === rect.width && inner.height === rect.height) {
    return [];
  }
  const bottom = inner.top + inner.height;
  return [
    { left: rect.left, top: rect.top, width: rect.width, height: inner.top - rect.top },
    { left: rect.left, top: bottom, width: rect.width, height: rect.top + rect.height - bottom },
    { left: rect.left, top: inner.top, width: inner.left - rect.left, height: inner.height },
    { left: inner.left + inner.width, top: inner.top, width: rect.left + rect.width - inner.left - inner.width, height: inner.height },
  ];
}

/** A picture of `width` x `height` as large as fits in `area` with its aspect ratio kept, centred. */
export function fitRect(width: number, height: number, area: PixelRect): PixelRect {
  if (width <= 0 || height <= 0 || area.width <= 0 || area.height <= 0) {
    return { ...area, width: 0, height: 0 };
  }
  const scale = Math.min(area.width / width, area.height / height);
  const fitted = { width: Math.round(width * scale), height: Math.round(height * scale) };
  return {
    left: area.left + Math.floor((area.width - fitted.width) / 2),
    top: area.top + Math.floor((area.height - fitted.height) / 2),
    ...fitted,
  };
}

export interface PicturePlacement {
  /** Where the shown part of the picture is drawn. */
  target: PixelRect;
  /** Where the whole picture would lie (beyond the target when zoomed): overlay fractions map onto it. */
  picture: PixelRect;
  /** The shown part, in the picture's pixels. */
  source: PixelRect;
}

/**
 * Where a `width` x `height` picture shows in `area`, as the library places it in a window: the part shown (all,
 * or the zoomed part) stretched over the area when `fill`, else as large as fits with its aspect kept, centred.
 */
export function placePicture(width: number, height: number, area: PixelRect, fill: boolean, zoom: PicturePart | null): PicturePlacement {
  const part = zoom ?? { x: 0, y: 0, width: 1, height: 1 };
  const source = { left: part.x * width, top: part.y * height, width: part.width * width, height: part.height * height };
  const target = fill && width > 0 && height > 0 ? { ...area } : fitRect(source.width, source.height, area);
  const scaleX = target.width / part.width;
  const scaleY = target.height / part.height;
  const picture = { left: target.left - part.x * scaleX, top: target.top - part.y * scaleY, width: scaleX, height: scaleY };
  return { target, picture, source };
}

/** Where a point of an element is, as fractions 0..1 of its width and height. */
export function pointFraction(x: number, y: number, box: PixelRect): { x: number; y: number } {
  const part = (offset: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, offset / size)) : 0);
  return { x: part(x - box.left, box.width), y: part(y - box.top, box.height) };
}
