// What the library draws over a cell's picture in page mode: its shapes, texts and pictures, and the objects of
// the stream's analytics. Everything is placed by fractions of the picture, so it is drawn with the picture's own
// placement and stays on the same part of the scene at every size.
import { PixelRect } from './pageLayout.js';

export type OverlayPoint = [number, number];

export interface OverlayShape {
  type: 'rect' | 'line' | 'polygon' | 'point' | 'grid';
  points: OverlayPoint[];
  color: string;
  lineWidth: number;
  /** Null: not filled. */
  fill: string | null;
  fillOpacity: number;
  label: string;
  selected: boolean;
  /** Lines: which way the crossing arrow points. */
  direction: 'none' | 'leftToRight' | 'rightToLeft' | 'both';
  rows: number;
  columns: number;
  /** Grids: '0'/'1' per cell in row order. */
  cells: string;
}

export interface OverlayText {
  text: string;
  x: number;
  y: number;
  /** Height as a fraction of the picture's height. */
  size: number;
  color: string;
  clock: boolean;
}

export interface OverlayPicture {
  x: number;
  y: number;
  width: number;
  height: number;
  opacity: number;
  pixelWidth: number;
  pixelHeight: number;
  /** Not premultiplied. */
  rgba: Uint8ClampedArray;
}

export interface OverlayDrawing {
  shapes: OverlayShape[];
  texts: OverlayText[];
  pictures: OverlayPicture[];
  /** The stream's analytics objects are drawn. */
  analytics: boolean;
}

export interface AnalyticsObject {
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface AnalyticsObjects {
  timestampUs: number;
  objects: AnalyticsObject[];
}

/** An overlay message replaces either the cell's drawing or its analytics objects. */
export type OverlayUpdate = { drawing: OverlayDrawing } | { objects: AnalyticsObjects };

export const MAX_POLYGON_POINTS = 32;
export const MAX_GRID_SIDE = 64;
export const MAX_LINE_WIDTH = 16;
export const MAX_PICTURES = 8;
export const MAX_PICTURE_PIXELS = 65536;
export const MAX_ANALYTICS_OBJECTS = 64;
/** Side of a selected shape's square handles, in canvas pixels. */
export const HANDLE_SIZE = 6;
/** How far a crossing line's arrow reaches from the line, in canvas pixels. */
export const ARROW_LENGTH = 24;
export const ANALYTICS_COLOR = '#00ff00';
const ANALYTICS_LINE_WIDTH = 2;
const LABEL_FONT_PX = 14;
const DEFAULT_COLOR = '#ff0000';
const COLOR = /^#[0-9a-f]{6}$/i;
const DIRECTIONS = ['none', 'leftToRight', 'rightToLeft', 'both'];
/** Points each shape type takes: [fewest, most]. */
const POINTS: Record<string, [number, number]> = { rect: [2, 2], line: [2, 2], polygon: [3, MAX_POLYGON_POINTS], point: [1, 1], grid: [2, 2] };

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const fraction = (value: unknown): number => (isNumber(value) ? Math.min(1, Math.max(0, value)) : 0);
const color = (value: unknown, fallback: string): string => (typeof value === 'string' && COLOR.test(value) ? value : fallback);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const side = (value: unknown): number => (Number.isInteger(value) && (value as number) >= 1 && (value as number) <= MAX_GRID_SIDE ? (value as number) : 0);
const list = (value: unknown): any[] => (Array.isArray(value) ? value : []);
const point = (value: unknown): OverlayPoint | null =>
  Array.isArray(value) && value.length === 2 && isNumber(value[0]) && isNumber(value[1]) ? [fraction(value[0]), fraction(value[1])] : null;

function parseShape(json: any): OverlayShape | null {
  const limits = POINTS[json?.type];
  const points = list(json?.points).map(point);
  if (!limits || points.length < limits[0] || points.length > limits[1] || points.some((p) => !p)) {
    return null;
  }
  const rows = side(json.rows);
  const columns = side(json.columns);
  const cells = text(json.cells);
  if (json.type === 'grid' && (!rows || !columns || cells.length !== rows * columns || /[^01]/.test(cells))) {
    return null;
  }
  const fillOpacity = fraction(json.fillOpacity);
  return {
    type: json.type,
    points: points as OverlayPoint[],
    color: color(json.color, DEFAULT_COLOR),
    lineWidth: isNumber(json.lineWidth) ? Math.min(MAX_LINE_WIDTH, Math.max(1, Math.round(json.lineWidth))) : 1,
    fill: fillOpacity > 0 && COLOR.test(json.fill) ? json.fill : null,
    fillOpacity,
    label: text(json.label),
    selected: json.selected === true,
    direction: DIRECTIONS.includes(json.direction) ? json.direction : 'none',
    rows,
    columns,
    cells,
  };
}

function parseText(json: any): OverlayText | null {
  if (typeof json?.text !== 'string' || !isNumber(json.size) || json.size <= 0) {
    return null;
  }
  return { text: json.text, x: fraction(json.x), y: fraction(json.y), size: Math.min(1, json.size), color: color(json.color, '#ffffff'), clock: json.clock === true };
}

function parsePicture(json: any): OverlayPicture | null {
  const { pixelWidth, pixelHeight } = json ?? {};
  if (!Number.isInteger(pixelWidth) || !Number.isInteger(pixelHeight) || pixelWidth < 1 || pixelHeight < 1 || pixelWidth * pixelHeight > MAX_PICTURE_PIXELS) {
    return null;
  }
  let bytes: string;
  try {
    bytes = atob(text(json.rgba));
  } catch {
    return null;
  }
  if (bytes.length !== pixelWidth * pixelHeight * 4) {
    return null;
  }
  const rgba = new Uint8ClampedArray(bytes.length);
  for (let i = 0; i < bytes.length; ++i) {
    rgba[i] = bytes.charCodeAt(i);
  }
  return { x: fraction(json.x), y: fraction(json.y), width: fraction(json.width), height: fraction(json.height), opacity: isNumber(json.opacity) ? fraction(json.opacity) : 1, pixelWidth, pixelHeight, rgba };
}

function parseObject(json: any): AnalyticsObject | null {
  if (![json?.x, json?.y, json?.width, json?.height].every(isNumber)) {
    return null;
  }
  return { label: text(json.label), x: fraction(json.x), y: fraction(json.y), width: fraction(json.width), height: fraction(json.height) };
}

const valid = <T>(items: (T | null)[]): T[] => items.filter((item): item is T => item !== null);

/**
 * What an overlay message's JSON replaces: a message with only `analytics` as an object carries the objects, any
 * other one the whole drawing (`{}` clears it). Parts that are not well formed are left out, so one bad shape does
 * not cost the others.
 */
export function parseOverlay(json: Record<string, any>): OverlayUpdate {
  const keys = Object.keys(json);
  const analytics = json.analytics;
  if (keys.length === 1 && analytics && typeof analytics === 'object' && !Array.isArray(analytics)) {
    return {
      objects: {
        timestampUs: isNumber(analytics.timestampUs) ? analytics.timestampUs : -1,
        objects: valid(list(analytics.objects).slice(0, MAX_ANALYTICS_OBJECTS).map(parseObject)),
      },
    };
  }
  return {
    drawing: {
      shapes: valid(list(json.shapes).map(parseShape)),
      texts: valid(list(json.texts).map(parseText)),
      pictures: valid(list(json.pictures).slice(0, MAX_PICTURES).map(parsePicture)),
      analytics: analytics === true,
    },
  };
}

/** The part of a 2D context the overlay draws with. */
export interface OverlayContext {
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  globalAlpha: number;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  save(): void;
  restore(): void;
  beginPath(): void;
  rect(x: number, y: number, w: number, h: number): void;
  clip(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
  arc(x: number, y: number, radius: number, start: number, end: number): void;
  fill(): void;
  stroke(): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  strokeRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  drawImage(image: any, x: number, y: number, w: number, h: number): void;
  drawImage(image: any, sx: number, sy: number, sw: number, sh: number, x: number, y: number, w: number, h: number): void;
}

/** An overlay picture made an image to draw. */
export type OverlayImage = { close(): void };
/** Makes an overlay picture's pixels (RGBA, not premultiplied) an image. */
export type MakeImage = (rgba: Uint8ClampedArray, width: number, height: number) => Promise<OverlayImage>;

const makeImageBitmap: MakeImage = (rgba, width, height) => createImageBitmap(new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, width, height));

/** What one cell draws over its picture. */
export interface CellOverlay {
  drawing: OverlayDrawing | null;
  objects: AnalyticsObjects | null;
  /** The drawing's pictures, by index, once they are images (null until then). */
  images: (OverlayImage | null)[];
}

/** One cell's overlay as its messages leave it; the drawing's pictures become images by and by. */
export class OverlayHolder {
  current: CellOverlay = { drawing: null, objects: null, images: [] };

  /** `changed`: the overlay is to be drawn again (also when a picture became an image). */
  constructor(
    private readonly changed: () => void,
    private readonly makeImage: MakeImage = makeImageBitmap,
    private readonly onError?: (error: unknown) => void,
  ) {}

  update(update: OverlayUpdate): void {
    if ('objects' in update) {
      this.current.objects = update.objects;
    } else {
      this.setDrawing(update.drawing);
      this.load(update.drawing);
    }
    this.changed();
  }

  /** Forgets the drawing and the objects (the stream ended). */
  clear(): void {
    this.setDrawing(null);
  }

  private setDrawing(drawing: OverlayDrawing | null): void {
    this.current.images.forEach((image) => image?.close());
    this.current = { drawing, objects: drawing ? this.current.objects : null, images: [] };
  }

  private load(drawing: OverlayDrawing): void {
    drawing.pictures.forEach((picture, i) => {
      this.makeImage(picture.rgba, picture.pixelWidth, picture.pixelHeight).then(
        (image) => {
          if (this.current.drawing === drawing) {
            this.current.images[i] = image;
            this.changed();
          } else {
            image.close();
          }
        },
        (error) => this.onError?.(error),
      );
    });
  }
}

const two = (value: number) => String(value).padStart(2, '0');

/** ` YYYY-MM-DD HH:MM:SS` in local time, as a text's clock shows it. */
export function clockText(at: Date): string {
  return ` ${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

/**
 * Draws a cell's overlay. `picture`: where the whole picture lies on the canvas (it may reach past the cell when
 * zoomed); `clip`: the cell's inside, which nothing leaves. `now`: the time a clock shows.
 */
export function drawOverlay(context: OverlayContext, overlay: CellOverlay, picture: PixelRect, clip: PixelRect, now: Date = new Date()): void {
  const { drawing } = overlay;
  if (!drawing || picture.width <= 0 || picture.height <= 0) {
    return;
  }
  const at = ([x, y]: OverlayPoint): OverlayPoint => [Math.round(picture.left + x * picture.width), Math.round(picture.top + y * picture.height)];
  context.save();
  context.beginPath();
  context.rect(clip.left, clip.top, clip.width, clip.height);
  context.clip();
  drawing.pictures.forEach((shown, i) => {
    const image = overlay.images[i];
    if (image) {
      const [left, top] = at([shown.x, shown.y]);
      const [right, bottom] = at([shown.x + shown.width, shown.y + shown.height]);
      context.globalAlpha = shown.opacity;
      context.drawImage(image, left, top, right - left, bottom - top);
      context.globalAlpha = 1;
    }
  });
  drawing.shapes.forEach((shape) => drawShape(context, shape, shape.points.map(at)));
  context.textAlign = 'left';
  context.textBaseline = 'top';
  for (const shown of drawing.texts) {
    context.font = `${Math.max(1, Math.round(shown.size * picture.height))}px sans-serif`;
    context.fillStyle = shown.color;
    const [x, y] = at([shown.x, shown.y]);
    context.fillText(shown.clock ? shown.text + clockText(now) : shown.text, x, y);
  }
  if (drawing.analytics && overlay.objects) {
    drawObjects(context, overlay.objects.objects, at);
  }
  context.restore();
}

function drawShape(context: OverlayContext, shape: OverlayShape, points: OverlayPoint[]): void {
  context.strokeStyle = shape.color;
  context.lineWidth = shape.lineWidth;
  switch (shape.type) {
    case 'rect': {
      const box = boxOf(points[0], points[1]);
      fillBox(context, shape, box);
      context.strokeRect(box.left, box.top, box.width, box.height);
      break;
    }
    case 'grid':
      drawGrid(context, shape, boxOf(points[0], points[1]));
      break;
    case 'polygon':
      path(context, points, true);
      if (shape.fill) {
        context.fillStyle = shape.fill;
        context.globalAlpha = shape.fillOpacity;
        context.fill();
        context.globalAlpha = 1;
      }
      context.stroke();
      break;
    case 'line':
      path(context, points, false);
      context.stroke();
      drawArrows(context, shape.direction, points[0], points[1]);
      break;
    case 'point':
      context.fillStyle = shape.color;
      context.beginPath();
      context.arc(points[0][0], points[0][1], Math.max(3, shape.lineWidth * 2), 0, 2 * Math.PI);
      context.fill();
      break;
  }
  if (shape.label) {
    context.fillStyle = shape.color;
    context.font = `${LABEL_FONT_PX}px sans-serif`;
    context.textAlign = 'left';
    context.textBaseline = 'bottom';
    context.fillText(shape.label, points[0][0] + 2, points[0][1] - 2);
  }
  if (shape.selected) {
    context.fillStyle = shape.color;
    points.forEach(([x, y]) => context.fillRect(x - HANDLE_SIZE / 2, y - HANDLE_SIZE / 2, HANDLE_SIZE, HANDLE_SIZE));
  }
}

const boxOf = (a: OverlayPoint, b: OverlayPoint): PixelRect => ({
  left: Math.min(a[0], b[0]),
  top: Math.min(a[1], b[1]),
  width: Math.abs(b[0] - a[0]),
  height: Math.abs(b[1] - a[1]),
});

function fillBox(context: OverlayContext, shape: OverlayShape, box: PixelRect): void {
  if (shape.fill) {
    context.fillStyle = shape.fill;
    context.globalAlpha = shape.fillOpacity;
    context.fillRect(box.left, box.top, box.width, box.height);
    context.globalAlpha = 1;
  }
}

function drawGrid(context: OverlayContext, shape: OverlayShape, box: PixelRect): void {
  // Edges rounded from the grid's fractions, so neighbouring cells meet without a gap.
  const xs = Array.from({ length: shape.columns + 1 }, (_, i) => Math.round(box.left + (i * box.width) / shape.columns));
  const ys = Array.from({ length: shape.rows + 1 }, (_, i) => Math.round(box.top + (i * box.height) / shape.rows));
  for (let row = 0; row < shape.rows; ++row) {
    for (let column = 0; column < shape.columns; ++column) {
      const cell = { left: xs[column], top: ys[row], width: xs[column + 1] - xs[column], height: ys[row + 1] - ys[row] };
      if (shape.cells[row * shape.columns + column] === '1') {
        fillBox(context, shape, cell);
      }
      context.strokeRect(cell.left, cell.top, cell.width, cell.height);
    }
  }
}

function path(context: OverlayContext, points: OverlayPoint[], closed: boolean): void {
  context.beginPath();
  points.forEach(([x, y], i) => (i ? context.lineTo(x, y) : context.moveTo(x, y)));
  closed && context.closePath();
}

/** A crossing rule's arrows across the line's middle: left to right points along the line's right-hand normal. */
function drawArrows(context: OverlayContext, direction: OverlayShape['direction'], from: OverlayPoint, to: OverlayPoint): void {
  const length = Math.hypot(to[0] - from[0], to[1] - from[1]);
  if (direction === 'none' || length === 0) {
    return;
  }
  // On a canvas y grows downwards: the right-hand normal of (dx, dy) is (-dy, dx).
  const normal: OverlayPoint = [-(to[1] - from[1]) / length, (to[0] - from[0]) / length];
  const middle: OverlayPoint = [(from[0] + to[0]) / 2, (from[1] + to[1]) / 2];
  const signs = direction === 'both' ? [1, -1] : [direction === 'leftToRight' ? 1 : -1];
  for (const sign of signs) {
    const tip: OverlayPoint = [Math.round(middle[0] + sign * normal[0] * ARROW_LENGTH), Math.round(middle[1] + sign * normal[1] * ARROW_LENGTH)];
    const head = ARROW_LENGTH / 3;
    // The head's two strokes go back from the tip, to either side of the shaft.
    const back = (across: number): OverlayPoint => [
      Math.round(tip[0] - sign * normal[0] * head + across * normal[1] * head),
      Math.round(tip[1] - sign * normal[1] * head - across * normal[0] * head),
    ];
    path(context, [[Math.round(middle[0]), Math.round(middle[1])], tip], false);
    context.stroke();
    path(context, [back(1), tip, back(-1)], false);
    context.stroke();
  }
}

function drawObjects(context: OverlayContext, objects: AnalyticsObject[], at: (point: OverlayPoint) => OverlayPoint): void {
  context.strokeStyle = ANALYTICS_COLOR;
  context.fillStyle = ANALYTICS_COLOR;
  context.lineWidth = ANALYTICS_LINE_WIDTH;
  context.font = `${LABEL_FONT_PX}px sans-serif`;
  context.textAlign = 'left';
  context.textBaseline = 'bottom';
  for (const object of objects) {
    const box = boxOf(at([object.x, object.y]), at([object.x + object.width, object.y + object.height]));
    context.strokeRect(box.left, box.top, box.width, box.height);
    object.label && context.fillText(object.label, box.left, box.top - 2);
  }
}
