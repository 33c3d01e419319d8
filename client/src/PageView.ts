// Page mode: draws the window's cells from the media packets the service sends over the WebSocket.
import { MediaFormat, MediaKind, MediaPacket, packetJson, parseMediaFrame } from './mediaFrame.js';
import { DEFAULT_LAYOUT, PageLayout, PixelRect, borderStrips, fitRect, insideBorder, parseLayout, placeCells, pointFraction } from './pageLayout.js';
import { MseCell } from './MseCell.js';
import { PageAudio } from './PageAudio.js';

export type PageInputAction = 'click' | 'doubleClick';

export interface FrameDrawn {
  cell: number;
  /** The packet's presentation time in microseconds, -1 unknown. */
  timestampUs: number;
  /** Frames drawn in this cell so far, this one included. */
  drawn: number;
  /** The canvas the frame was drawn on (null for cells shown by a video element). */
  canvas: HTMLCanvasElement | null;
}

export interface PageViewOptions {
  onInput: (x: number, y: number, action: PageInputAction) => void;
  onFrameDrawn?: (frame: FrameDrawn) => void;
  onError: (error: unknown) => void;
}

/** Frames waiting in one cell's decoder beyond which the page is not keeping up: wait for the next key frame. */
export const MAX_DECODE_QUEUE = 8;
/** Pictures being decoded at once in one cell; more are dropped (every picture stands alone). */
export const MAX_PENDING_PICTURES = 2;

type Picture = VideoFrame | ImageBitmap;

const pictureSize = (picture: Picture) =>
  picture instanceof ImageBitmap ? [picture.width, picture.height] : [picture.displayWidth, picture.displayHeight];

class Cell {
  decoder: VideoDecoder | null = null;
  config: VideoDecoderConfig | null = null;
  /** Video can only start at a key frame: after a config, a gap, a reset or a hidden page. */
  waitingForKey = true;
  picture: Picture | null = null;
  drawn = 0;
  /** Pictures decode out of order; only a newer one than shown is drawn. */
  pictureSequence = 0;
  shownSequence = 0;
  pendingPictures = 0;
  mse: MseCell | null = null;

  /** Ends the stream; its last picture stays until the next one (a new size would flash an empty cell). */
  stopStream(): void {
    this.decoder?.state !== 'closed' && this.decoder?.close();
    this.decoder = null;
    this.config = null;
    this.waitingForKey = true;
    this.mse?.destroy();
    this.mse = null;
  }

  clear(): void {
    this.stopStream();
    this.picture?.close();
    this.picture = null;
    this.shownSequence = this.pictureSequence;
  }
}

export class PageView {
  readonly container: HTMLDivElement;
  readonly canvas: HTMLCanvasElement;
  private readonly context: CanvasRenderingContext2D;
  private layout: PageLayout = DEFAULT_LAYOUT;
  private readonly cells = new Map<number, Cell>();
  private readonly audio: PageAudio;
  private readonly resizer: ResizeObserver;
  private destroyed = false;
  private readonly onVisibility = () => {
    if (document.hidden) {
      this.cells.forEach((cell) => this.dropDecoding(cell));
    }
  };

  constructor(
    readonly element: Element,
    private readonly options: PageViewOptions,
  ) {
    this.container = document.createElement('div');
    this.container.style.cssText = 'position:relative;width:100%;height:100%;overflow:hidden';
    this.canvas = document.createElement('canvas');
    this.canvas.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;display:block';
    this.container.append(this.canvas);
    element.append(this.container);
    this.context = this.canvas.getContext('2d')!;
    this.audio = new PageAudio(options.onError);
    this.resizer = new ResizeObserver(() => this.resize());
    this.resizer.observe(this.container);
    this.container.addEventListener('click', this.onClick);
    this.container.addEventListener('dblclick', this.onDoubleClick);
    document.addEventListener('visibilitychange', this.onVisibility);
    this.resize();
  }

  /** Frames drawn so far, by cell. */
  get framesDrawn(): Record<number, number> {
    return Object.fromEntries([...this.cells].map(([index, cell]) => [index, cell.drawn]));
  }

  set visible(visible: boolean) {
    this.container.style.visibility = visible ? '' : 'hidden';
  }

  /** One binary message of the service. */
  receive(message: ArrayBuffer): void {
    const packet = parseMediaFrame(message);
    if (typeof packet === 'string') {
      this.options.onError(new Error(`page mode: dropped a media message: ${packet}`));
      return;
    }
    switch (packet.kind) {
      case MediaKind.layout:
        this.setLayout(packet);
        break;
      case MediaKind.config:
        this.configure(packet);
        break;
      case MediaKind.video:
        this.video(packet);
        break;
      case MediaKind.audio:
        this.audio.play(packet);
        break;
      case MediaKind.end:
        this.end(packet.cell);
        break;
    }
  }

  /** Forgets every cell's stream (the service starts each again with its config). */
  reset(): void {
    this.cells.forEach((cell) => cell.clear());
    this.audio.reset();
    this.layout = DEFAULT_LAYOUT;
    this.redraw();
  }

  destroy(): void {
    this.destroyed = true;
    this.reset();
    this.audio.close();
    this.resizer.disconnect();
    document.removeEventListener('visibilitychange', this.onVisibility);
    if (document.fullscreenElement === this.element) {
      document.exitFullscreen().catch(() => {});
    }
    this.container.remove();
  }

  private cell(index: number): Cell {
    return this.cells.get(index) ?? this.cells.set(index, new Cell()).get(index)!;
  }

  private setLayout(packet: MediaPacket): void {
    const json = packetJson(packet);
    if (json) {
      this.layout = parseLayout(json);
      this.redraw();
    }
  }

  private configure(packet: MediaPacket): void {
    const json = packetJson(packet);
    if (!json) {
      return;
    }
    // The header's format is the track's; a service that leaves it out still names it in the JSON.
    const format = packet.format || Number(json.format) || 0;
    if (json.track === 'audio') {
      this.audio.configure(format, json);
      return;
    }
    const cell = this.cell(packet.cell);
    cell.stopStream();
    const codec = String(json.codec ?? '');
    if (format === MediaFormat.h264 || format === MediaFormat.h265) {
      // Annex B: no description, parameter sets come with the key frames.
      cell.config = { codec, codedWidth: json.width, codedHeight: json.height, optimizeForLatency: true };
      try {
        cell.decoder = this.newDecoder(packet.cell, cell);
      } catch (error) {
        // A codec string the browser does not take: the cell stays empty until the next config.
        this.options.onError(error);
        cell.stopStream();
      }
    } else if (format === MediaFormat.fmp4Init || format === MediaFormat.fmp4Media) {
      cell.mse = new MseCell(this.container, codec, () => this.drawnBy(packet.cell, cell, -1, null), this.options.onError);
      this.placeVideoElements();
    }
    this.redrawCell(packet.cell);
  }

  private newDecoder(index: number, cell: Cell): VideoDecoder {
    const decoder: VideoDecoder = new VideoDecoder({
      output: (frame) => (this.cells.get(index)?.decoder === decoder ? this.show(index, cell, frame, frame.timestamp) : frame.close()),
      error: (error) => {
        this.options.onError(error);
        // A decoder that failed is closed: start again with the next key frame.
        if (cell.decoder === decoder && cell.config) {
          cell.decoder = this.newDecoder(index, cell);
          cell.waitingForKey = true;
        }
      },
    });
    decoder.configure(cell.config!);
    return decoder;
  }

  private video(packet: MediaPacket): void {
    const cell = this.cell(packet.cell);
    if (packet.format === MediaFormat.jpeg) {
      this.picture(packet, cell);
    } else if (packet.format === MediaFormat.fmp4Init) {
      cell.mse?.appendInit(packet.payload);
    } else if (packet.format === MediaFormat.fmp4Media) {
      cell.mse?.append(packet.payload, packet.keyFrame, document.hidden || (packet.discontinuity && !packet.keyFrame));
    } else if (cell.decoder) {
      this.decode(packet, cell);
    }
  }

  private decode(packet: MediaPacket, cell: Cell): void {
    const decoder = cell.decoder!;
    if (document.hidden || decoder.decodeQueueSize >= MAX_DECODE_QUEUE || (packet.discontinuity && !packet.keyFrame)) {
      cell.waitingForKey = true;
      return;
    }
    if (cell.waitingForKey && !packet.keyFrame) {
      return;
    }
    cell.waitingForKey = false;
    try {
      decoder.decode(
        new EncodedVideoChunk({
          type: packet.keyFrame ? 'key' : 'delta',
          timestamp: Math.max(0, packet.timestampUs),
          ...(packet.durationUs > 0 && { duration: packet.durationUs }),
          data: packet.payload,
        }),
      );
    } catch (error) {
      this.options.onError(error);
      cell.waitingForKey = true;
    }
  }

  private picture(packet: MediaPacket, cell: Cell): void {
    if (document.hidden || cell.pendingPictures >= MAX_PENDING_PICTURES) {
      return;
    }
    const sequence = ++cell.pictureSequence;
    ++cell.pendingPictures;
    createImageBitmap(new Blob([packet.payload as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' }))
      .then(
        (bitmap) => {
          if (sequence > cell.shownSequence && this.cells.get(packet.cell) === cell && !this.destroyed) {
            cell.shownSequence = sequence;
            this.show(packet.cell, cell, bitmap, packet.timestampUs);
          } else {
            bitmap.close();
          }
        },
        (error) => this.options.onError(error),
      )
      .finally(() => --cell.pendingPictures);
  }

  private show(index: number, cell: Cell, picture: Picture, timestampUs: number): void {
    cell.picture?.close();
    cell.picture = picture;
    this.redrawCell(index);
    this.drawnBy(index, cell, timestampUs, this.canvas);
  }

  private drawnBy(index: number, cell: Cell, timestampUs: number, canvas: HTMLCanvasElement | null): void {
    ++cell.drawn;
    this.options.onFrameDrawn?.({ cell: index, timestampUs, drawn: cell.drawn, canvas });
  }

  private end(index: number): void {
    this.cells.get(index)?.clear();
    this.redrawCell(index);
  }

  /** Hidden pages draw nothing: decoding stops and starts again at the next key frame. */
  private dropDecoding(cell: Cell): void {
    cell.waitingForKey = true;
    if (cell.decoder?.state === 'configured' && cell.config) {
      cell.decoder.reset();
      cell.decoder.configure(cell.config);
    }
  }

  private resize(): void {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(this.container.clientWidth * ratio);
    const height = Math.round(this.container.clientHeight * ratio);
    if (width !== this.canvas.width || height !== this.canvas.height) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.redraw();
    }
  }

  private redraw(): void {
    const { context, canvas, layout } = this;
    context.fillStyle = layout.colors.background;
    context.fillRect(0, 0, canvas.width, canvas.height);
    for (const placed of placeCells(layout, canvas.width, canvas.height)) {
      this.drawCell(placed.index, placed.rect, placed.selected);
    }
    this.placeVideoElements();
  }

  private redrawCell(index: number): void {
    const placed = placeCells(this.layout, this.canvas.width, this.canvas.height).find((cell) => cell.index === index);
    if (placed) {
      this.drawCell(index, placed.rect, placed.selected);
    }
  }

  private drawCell(index: number, rect: PixelRect, selected: boolean): void {
    const { context, layout } = this;
    const inside = insideBorder(rect, layout.borderWidth);
    context.fillStyle = layout.colors.subBackground;
    context.fillRect(inside.left, inside.top, inside.width, inside.height);
    const picture = this.cells.get(index)?.picture;
    if (picture) {
      const [width, height] = pictureSize(picture);
      const at = fitRect(width, height, inside);
      context.drawImage(picture, at.left, at.top, at.width, at.height);
    }
    context.fillStyle = selected ? layout.colors.selectedBorder : layout.colors.border;
    for (const strip of borderStrips(rect, layout.borderWidth)) {
      context.fillRect(strip.left, strip.top, strip.width, strip.height);
    }
  }

  /** Video elements of MSE cells lie over their cells, in CSS pixels. */
  private placeVideoElements(): void {
    const ratio = this.canvas.width / (this.container.clientWidth || 1);
    const placed = new Map(placeCells(this.layout, this.canvas.width, this.canvas.height).map((cell) => [cell.index, cell]));
    this.cells.forEach((cell, index) => {
      const at = placed.get(index);
      cell.mse?.place(at ? insideBorder(at.rect, this.layout.borderWidth) : null, ratio);
    });
  }

  private readonly onClick = (event: MouseEvent) => {
    this.audio.unlock();
    // The second click of a double click is part of it.
    if (event.detail <= 1) {
      this.input(event, 'click');
    }
  };

  private readonly onDoubleClick = (event: MouseEvent) => {
    this.input(event, 'doubleClick');
    const toggled = document.fullscreenElement === this.element ? document.exitFullscreen() : this.element.requestFullscreen();
    toggled.catch((error) => this.options.onError(error));
  };

  private input(event: MouseEvent, action: PageInputAction): void {
    const { x, y } = pointFraction(event.clientX, event.clientY, this.container.getBoundingClientRect());
    this.options.onInput(x, y, action);
  }
}
