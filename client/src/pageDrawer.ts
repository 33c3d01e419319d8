// Decodes and draws a page-mode window's cells on one canvas, in a worker where the browser has
// OffscreenCanvas (else on the page's thread): each cell's newest picture at most once per animation frame,
// its overlay (shapes, texts, pictures, analytics objects) and a lost stream's state over its last picture.
import { MediaFormat, MediaPacket } from './mediaFrame.js';
import { AnalyticsObjects, MakeImage, OverlayContext, OverlayHolder, OverlayUpdate, drawOverlay } from './pageOverlay.js';
import { DEFAULT_LAYOUT, PageLayout, PixelRect, PlacedCell, borderStrips, insideBorder, placeCells, placePicture } from './pageLayout.js';
import { CellStatus, statusLines } from './pageStatus.js';

/** What the page tells the drawing side, in a worker or on its own thread. */
export type ToDrawer =
  | { t: 'resize'; width: number; height: number }
  | { t: 'layout'; layout: PageLayout }
  | { t: 'config'; cell: number; format: number; json: Record<string, any> }
  | { t: 'video'; packet: MediaPacket }
  | { t: 'end'; cell: number }
  | { t: 'overlay'; cell: number; update: OverlayUpdate }
  | { t: 'status'; cell: number; status: CellStatus | null }
  | { t: 'keep'; cell: number; picture: ImageBitmap }
  | { t: 'hidden' }
  | { t: 'reset' };

export function handleDrawerMessage(drawer: PageDrawer, decoders: PageDecoders, message: ToDrawer): void {
  switch (message.t) {
    case 'resize':
      return drawer.resize(message.width, message.height);
    case 'layout':
      return drawer.setLayout(message.layout);
    case 'config':
      return decoders.configure(message.cell, message.format, message.json);
    case 'video':
      return decoders.video(message.packet);
    case 'end':
      return decoders.end(message.cell);
    case 'overlay':
      return drawer.overlay(message.cell, message.update);
    case 'status':
      return drawer.setStatus(message.cell, message.status);
    case 'keep':
      return drawer.keep(message.cell, message.picture);
    case 'hidden':
      return decoders.dropDecoding();
    case 'reset':
      decoders.reset();
      return drawer.reset();
  }
}

/** Frames waiting in one cell's decoder beyond which the page is not keeping up: wait for the next key frame. */
export const MAX_DECODE_QUEUE = 8;
/** Pictures a cell holds for its next animation frames, one drawn per frame; past it the oldest goes unseen. */
export const MAX_QUEUED_PICTURES = 3;
/** Pictures being decoded at once in one cell; more are dropped (every picture stands alone). */
export const MAX_PENDING_PICTURES = 2;
/** Analytics objects kept per cell for pictures not drawn yet; older ones go first. */
export const MAX_WAITING_OBJECTS = 32;
/** How dark a lost stream's last picture gets. */
const DIM = 'rgba(0,0,0,0.6)';

/** A decoded picture: a VideoFrame or an ImageBitmap. */
export type Picture = (VideoFrame | ImageBitmap) & { close(): void };

export interface DrawContext extends OverlayContext {
  canvas: { width: number; height: number };
  fillText(text: string, x: number, y: number, maxWidth?: number): void;
}

export interface DrawerHost {
  context: DrawContext;
  /** Calls back at the next animation frame. */
  requestFrame(callback: () => void): void;
  /** The cells whose new picture reached the canvas in one frame, with its timestamp. */
  drawn(frames: [number, number][]): void;
  /** Where an overlay picture could not be made an image. */
  onError?(error: unknown): void;
  makeImage?: MakeImage;
}

const pictureSize = (picture: Picture): [number, number] =>
  'displayWidth' in picture ? [picture.displayWidth, picture.displayHeight] : [picture.width, picture.height];

class CellPicture {
  shown: Picture | null = null;
  /** False once the stream ended (its picture kept for the lost state). */
  visible = false;
  /** Decoded pictures not drawn yet, oldest first. */
  pending: { picture: Picture; timestampUs: number }[] = [];
  status: CellStatus | null = null;
  /** The time of the picture drawn last, -1 unknown. */
  shownTimestampUs = -1;
  /** Analytics objects of pictures later than the one drawn, oldest first. */
  waitingObjects: AnalyticsObjects[] = [];

  constructor(readonly overlay: OverlayHolder) {}

  clear(): void {
    this.dropPending();
    this.shown?.close();
    this.shown = null;
    this.visible = false;
    this.clearOverlay();
  }

  dropPending(): void {
    this.pending.splice(0).forEach(({ picture }) => picture.close());
  }

  clearOverlay(): void {
    this.overlay.clear();
    this.waitingObjects = [];
    this.shownTimestampUs = -1;
  }

  /** The picture at `timestampUs` is drawn now: the newest objects up to its time go with it. */
  showObjectsAt(timestampUs: number): void {
    this.shownTimestampUs = timestampUs;
    const due = this.waitingObjects.filter((objects) => timestampUs < 0 || objects.timestampUs <= timestampUs);
    if (due.length) {
      this.waitingObjects = this.waitingObjects.filter((objects) => !due.includes(objects));
      this.overlay.current.objects = due[due.length - 1];
    }
  }
}

export class PageDrawer {
  private layout: PageLayout = DEFAULT_LAYOUT;
  /** Where each shown cell is: computed when the layout or the size changes, not per frame. */
  private placed = new Map<number, PlacedCell>();
  private readonly cells = new Map<number, CellPicture>();
  private readonly dirty = new Set<number>();
  private scheduled = false;

  constructor(private readonly host: DrawerHost) {
    this.place();
  }

  setLayout(layout: PageLayout): void {
    this.layout = layout;
    this.place();
  }

  resize(width: number, height: number): void {
    const canvas = this.host.context.canvas;
    if (width !== canvas.width || height !== canvas.height) {
      canvas.width = width;
      canvas.height = height;
      this.place();
    }
  }

  /** A decoded picture for `cell`, drawn in its turn. */
  offer(cell: number, picture: Picture, timestampUs: number): void {
    const state = this.cell(cell);
    state.pending.push({ picture, timestampUs }) > MAX_QUEUED_PICTURES && state.pending.shift()!.picture.close();
    this.mark(cell);
  }

  /** The stream ended: its picture stays only to show a lost state; its overlay goes. */
  end(cell: number): void {
    const state = this.cells.get(cell);
    if (state) {
      state.dropPending();
      state.visible = false;
      state.clearOverlay();
      this.mark(cell);
    }
  }

  /** An overlay message of the cell: it replaces the cell's drawing, or its analytics objects. */
  overlay(cell: number, update: OverlayUpdate): void {
    const state = this.cell(cell);
    // Objects of a picture still to come wait for it, so the boxes move with the video.
    if ('objects' in update && state.shownTimestampUs >= 0 && update.objects.timestampUs > state.shownTimestampUs) {
      state.waitingObjects.push(update.objects);
      state.waitingObjects.splice(0, state.waitingObjects.length - MAX_WAITING_OBJECTS);
      return;
    }
    state.overlay.update(update);
  }

  /** A picture kept for the cell's lost state only (the last one of a video element that is gone). */
  keep(cell: number, picture: Picture): void {
    const state = this.cell(cell);
    state.dropPending();
    state.shown?.close();
    state.shown = picture;
    state.visible = false;
    this.mark(cell);
  }

  /** The cell's lost state (null: live again). */
  setStatus(cell: number, status: CellStatus | null): void {
    this.cell(cell).status = status;
    this.mark(cell);
  }

  status(cell: number): CellStatus | null {
    return this.cells.get(cell)?.status ?? null;
  }

  reset(): void {
    this.cells.forEach((cell) => cell.clear());
    this.cells.clear();
    this.layout = DEFAULT_LAYOUT;
    this.place();
  }

  /** Draws what changed since the last frame. */
  frame(): void {
    this.scheduled = false;
    const drawn: [number, number][] = [];
    for (const index of this.dirty) {
      const state = this.cells.get(index);
      const next = state?.pending.shift();
      if (state && next) {
        state.shown?.close();
        state.shown = next.picture;
        state.visible = true;
        state.showObjectsAt(next.timestampUs);
        drawn.push([index, next.timestampUs]);
      }
      const placed = this.placed.get(index);
      placed && this.drawCell(placed);
    }
    this.dirty.clear();
    // One picture per cell and frame: the rest of a burst waits for the next.
    this.cells.forEach((state, index) => state.pending.length && this.mark(index));
    if (drawn.length) {
      this.host.drawn(drawn);
    }
  }

  private cell(index: number): CellPicture {
    let cell = this.cells.get(index);
    if (!cell) {
      cell = new CellPicture(new OverlayHolder(() => this.mark(index), this.host.makeImage, this.host.onError));
      this.cells.set(index, cell);
    }
    return cell;
  }

  private mark(cell: number): void {
    this.dirty.add(cell);
    if (!this.scheduled) {
      this.scheduled = true;
      this.host.requestFrame(() => this.frame());
    }
  }

  /** Places the cells and draws the whole canvas at once (a resized canvas is blank until drawn). */
  private place(): void {
    const { context } = this.host;
    const { width, height } = context.canvas;
    this.placed = new Map(placeCells(this.layout, width, height).map((cell) => [cell.index, cell]));
    context.fillStyle = this.layout.colors.background;
    context.fillRect(0, 0, width, height);
    this.placed.forEach((placed) => this.drawCell(placed));
  }

  private drawCell({ index, rect, selected, fill, zoom }: PlacedCell): void {
    const { context } = this.host;
    const { layout } = this;
    const inside = insideBorder(rect, layout.borderWidth);
    context.fillStyle = layout.colors.subBackground;
    context.fillRect(inside.left, inside.top, inside.width, inside.height);
    const state = this.cells.get(index);
    const picture = state?.shown;
    if (picture && (state.visible || state.status)) {
      const [width, height] = pictureSize(picture);
      const { source, target, picture: whole } = placePicture(width, height, inside, fill, zoom);
      context.drawImage(picture, source.left, source.top, source.width, source.height, target.left, target.top, target.width, target.height);
      // Placed as the picture is, so a shape stays on its part of the scene; a zoom hides what lies outside it.
      drawOverlay(context, state.overlay.current, whole, zoom ? target : inside);
    }
    if (state?.status) {
      this.drawStatus(inside, statusLines(state.status));
    }
    context.fillStyle = selected ? layout.colors.selectedBorder : layout.colors.border;
    for (const strip of borderStrips(rect, layout.borderWidth)) {
      context.fillRect(strip.left, strip.top, strip.width, strip.height);
    }
  }

  private drawStatus(inside: PixelRect, lines: string[]): void {
    const { context } = this.host;
    context.fillStyle = DIM;
    context.fillRect(inside.left, inside.top, inside.width, inside.height);
    const size = Math.max(10, Math.min(32, Math.round(inside.height / 8)));
    context.fillStyle = '#ffffff';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    const middle = inside.top + inside.height / 2;
    lines.forEach((line, i) => {
      const big = i === 0;
      context.font = `${big ? 'bold ' : ''}${big ? size : Math.round(size * 0.7)}px sans-serif`;
      const y = middle + (i - (lines.length - 1) / 2) * size * 1.2;
      context.fillText(line, inside.left + inside.width / 2, y, Math.max(1, inside.width - 8));
    });
  }
}

interface DecodingCell {
  decoder: VideoDecoder | null;
  config: VideoDecoderConfig | null;
  /** Video can only start at a key frame: after a config, a gap, a reset or a hidden page. */
  waitingForKey: boolean;
  /** Pictures decode out of order; only a newer one than offered is drawn. */
  pictureSequence: number;
  offeredSequence: number;
  pendingPictures: number;
  /** Times of decode-only frames still in the decoder: their pictures are closed, not drawn. */
  hiddenTimes: Set<number>;
}

/** Turns each cell's coded video (WebCodecs) and JPEG pictures into pictures for the drawer. */
export class PageDecoders {
  private readonly cells = new Map<number, DecodingCell>();

  constructor(
    private readonly drawer: PageDrawer,
    private readonly onError: (error: unknown) => void,
  ) {}

  configure(index: number, format: number, json: Record<string, any>): void {
    const cell = this.cell(index);
    this.stop(cell);
    if (format === MediaFormat.h264 || format === MediaFormat.h265) {
      // Annex B: no description, parameter sets come with the key frames.
      cell.config = { codec: String(json.codec ?? ''), codedWidth: json.width, codedHeight: json.height, optimizeForLatency: true };
      try {
        cell.decoder = this.newDecoder(index, cell);
      } catch (error) {
        // A codec string the browser does not take: the cell stays as it is until the next config.
        this.onError(error);
        this.stop(cell);
      }
    }
  }

  video(packet: MediaPacket): void {
    const cell = this.cell(packet.cell);
    if (packet.format === MediaFormat.jpeg) {
      this.picture(packet, cell);
    } else if (cell.decoder) {
      this.decode(packet, cell);
    }
  }

  end(index: number): void {
    const cell = this.cells.get(index);
    cell && this.stop(cell);
    this.drawer.end(index);
  }

  /** A hidden page decodes nothing: every cell starts again at its next key frame. */
  dropDecoding(): void {
    this.cells.forEach((cell) => {
      cell.waitingForKey = true;
      cell.hiddenTimes.clear();
      if (cell.decoder?.state === 'configured' && cell.config) {
        cell.decoder.reset();
        cell.decoder.configure(cell.config);
      }
    });
  }

  reset(): void {
    this.cells.forEach((cell) => this.stop(cell));
    this.cells.clear();
  }

  private cell(index: number): DecodingCell {
    let cell = this.cells.get(index);
    if (!cell) {
      cell = { decoder: null, config: null, waitingForKey: true, pictureSequence: 0, offeredSequence: 0, pendingPictures: 0, hiddenTimes: new Set() };
      this.cells.set(index, cell);
    }
    return cell;
  }

  private stop(cell: DecodingCell): void {
    cell.decoder?.state !== 'closed' && cell.decoder?.close();
    cell.decoder = null;
    cell.config = null;
    cell.waitingForKey = true;
    cell.hiddenTimes.clear();
    // Pictures still being decoded belong to the old stream.
    cell.offeredSequence = cell.pictureSequence;
  }

  private newDecoder(index: number, cell: DecodingCell): VideoDecoder {
    const decoder: VideoDecoder = new VideoDecoder({
      output: (frame) =>
        cell.decoder === decoder && this.cells.get(index) === cell && !cell.hiddenTimes.delete(frame.timestamp)
          ? this.drawer.offer(index, frame, frame.timestamp)
          : frame.close(),
      error: (error) => {
        this.onError(error);
        // A decoder that failed is closed: start again with the next key frame.
        if (cell.decoder === decoder && cell.config) {
          cell.decoder = this.newDecoder(index, cell);
          cell.waitingForKey = true;
          cell.hiddenTimes.clear();
        }
      },
    });
    decoder.configure(cell.config!);
    return decoder;
  }

  private decode(packet: MediaPacket, cell: DecodingCell): void {
    const decoder = cell.decoder!;
    // A seek's way to its target comes at once: a full queue then is no sign of a page falling behind.
    const leadIn = packet.decodeOnly || cell.hiddenTimes.size > 0;
    if ((decoder.decodeQueueSize >= MAX_DECODE_QUEUE && !leadIn) || (packet.discontinuity && !packet.keyFrame)) {
      cell.waitingForKey = true;
      return;
    }
    if (cell.waitingForKey && !packet.keyFrame) {
      return;
    }
    cell.waitingForKey = false;
    const timestamp = Math.max(0, packet.timestampUs);
    packet.decodeOnly && cell.hiddenTimes.add(timestamp);
    try {
      decoder.decode(
        new EncodedVideoChunk({
          type: packet.keyFrame ? 'key' : 'delta',
          timestamp,
          ...(packet.durationUs > 0 && { duration: packet.durationUs }),
          data: packet.payload,
        }),
      );
    } catch (error) {
      this.onError(error);
      cell.waitingForKey = true;
    }
  }

  private picture(packet: MediaPacket, cell: DecodingCell): void {
    if (cell.pendingPictures >= MAX_PENDING_PICTURES) {
      return;
    }
    const sequence = ++cell.pictureSequence;
    ++cell.pendingPictures;
    createImageBitmap(new Blob([packet.payload as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' }))
      .then(
        (bitmap) => {
          if (sequence > cell.offeredSequence && this.cells.get(packet.cell) === cell) {
            cell.offeredSequence = sequence;
            this.drawer.offer(packet.cell, bitmap, packet.timestampUs);
          } else {
            bitmap.close();
          }
        },
        (error) => this.onError(error),
      )
      .finally(() => --cell.pendingPictures);
  }
}
