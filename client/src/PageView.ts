// Page mode: draws the window's cells from the media packets the service sends over the WebSocket. Decoding
// and drawing run in a worker on an OffscreenCanvas where the browser has one, else on this thread.
import { MediaFormat, MediaKind, MediaPacket, packetJson, parseMediaFrame } from './mediaFrame.js';
import { DEFAULT_LAYOUT, PageLayout, insideBorder, parseLayout, placeCells } from './pageLayout.js';
import { PageDecoders, PageDrawer, ToDrawer, handleDrawerMessage } from './pageDrawer.js';
import { CellStatus, statusAfterEvent } from './pageStatus.js';
import { MseCell } from './MseCell.js';
import { MseOverlay } from './MseOverlay.js';
import { OverlayHolder, parseOverlay } from './pageOverlay.js';
import { PageAudio } from './PageAudio.js';
import { PageInputAction, PageInputButton, PagePointer } from './pagePointer.js';

export type { PageInputAction, PageInputButton } from './pagePointer.js';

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
  onInput: (x: number, y: number, action: PageInputAction, button?: PageInputButton) => void;
  onFrameDrawn?: (frame: FrameDrawn) => void;
  onError: (error: unknown) => void;
}

/** Where the cells are decoded and drawn. */
interface Drawing {
  post(message: ToDrawer, transfer?: Transferable[]): void;
  snapshot(): Promise<ImageBitmap>;
  close(): void;
}

const STOPS_ALL = new Set(['video.stopAll', 'video.arrangeWindow']);
const STOPS_ONE = new Set(['video.stop', 'video.startPlay', 'video.startPlayV2']);

type Drawn = (frames: [number, number][]) => void;

/** Video packets kept while the worker starts; more wait for the next key frame. */
const MAX_EARLY_VIDEO = 64;

/**
 * Decoding and drawing in a worker; null where the browser cannot. `onFailed`: the worker did not start, with
 * what was meant for it.
 */
function workerDrawing(canvas: HTMLCanvasElement, drawn: Drawn, onError: (error: unknown) => void, onFailed: (early: ToDrawer[]) => void): Drawing | null {
  if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined' || !('transferControlToOffscreen' in canvas)) {
    return null;
  }
  let worker: Worker;
  try {
    worker = new Worker(new URL('./pageWorker.js', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  const offscreen = canvas.transferControlToOffscreen();
  worker.postMessage({ t: 'init', canvas: offscreen }, [offscreen]);
  // Until the worker says it runs: a worker whose file cannot be loaded would lose them.
  let early: ToDrawer[] | null = [];
  let earlyVideo = 0;
  let nextId = 0;
  const snapshots = new Map<number, [(bitmap: ImageBitmap) => void, (error: Error) => void]>();
  const post = (message: ToDrawer, transfer: Transferable[] = []) => worker.postMessage(message, transfer);
  worker.onmessage = ({ data }) => {
    if (early) {
      early.forEach((message) => post(message, message.t === 'video' ? [message.packet.payload.buffer as ArrayBuffer] : []));
      early = null;
    }
    if (data.t === 'drawn') {
      drawn(data.frames);
    } else if (data.t === 'error') {
      onError(new Error(`page mode: ${data.message}`));
    } else if (data.t === 'snapshot') {
      const [resolve, reject] = snapshots.get(data.id) ?? [];
      snapshots.delete(data.id);
      data.bitmap ? resolve?.(data.bitmap) : reject?.(new Error(data.error));
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    if (early) {
      const kept = early;
      early = null;
      worker.terminate();
      onFailed(kept);
    } else {
      onError(new Error(`page mode: ${event.message}`));
    }
  };
  return {
    post: (message, transfer) => {
      if (!early) {
        post(message, transfer);
      } else if (message.t !== 'video' || ++earlyVideo <= MAX_EARLY_VIDEO) {
        early.push(message);
      }
    },
    snapshot: () =>
      new Promise((resolve, reject) => {
        snapshots.set(++nextId, [resolve, reject]);
        worker.postMessage({ t: 'snapshot', id: nextId });
      }),
    close: () => {
      worker.postMessage({ t: 'close' });
      snapshots.forEach(([, reject]) => reject(new Error('page mode ended')));
    },
  };
}

/** Decoding and drawing on this thread, where workers cannot draw. */
function localDrawing(canvas: HTMLCanvasElement, drawn: Drawn, onError: (error: unknown) => void): Drawing {
  const drawer = new PageDrawer({ context: canvas.getContext('2d')!, requestFrame: (callback) => void requestAnimationFrame(callback), drawn, onError });
  const decoders = new PageDecoders(drawer, onError);
  return {
    post: (message) => handleDrawerMessage(drawer, decoders, message),
    snapshot: () => createImageBitmap(canvas),
    close: () => {
      decoders.reset();
      drawer.reset();
    },
  };
}

export class PageView {
  readonly container: HTMLDivElement;
  canvas: HTMLCanvasElement;
  private drawing: Drawing;
  /** The canvas's size in device pixels. */
  private width = 0;
  private height = 0;
  private layout: PageLayout = DEFAULT_LAYOUT;
  private readonly mse = new Map<number, MseCell>();
  private readonly mseOverlays = new Map<number, MseOverlay>();
  /** Each cell's overlay here too, for the cells a video element shows (the drawing side has its own). */
  private readonly overlays = new Map<number, OverlayHolder>();
  private readonly drawnCounts = new Map<number, number>();
  private readonly statuses = new Map<number, CellStatus>();
  private readonly audio: PageAudio;
  private readonly resizer: ResizeObserver;
  private readonly pointer: PagePointer;
  private readonly onVisibility = () => document.hidden && this.drawing.post({ t: 'hidden' });

  constructor(
    readonly element: Element,
    private readonly options: PageViewOptions,
  ) {
    this.container = document.createElement('div');
    this.container.style.cssText = 'position:relative;width:100%;height:100%;overflow:hidden';
    this.canvas = this.newCanvas();
    element.append(this.container);
    // Sized before it is handed over, so that the page reads the size it is drawn at.
    this.canvas.width = Math.round(this.container.clientWidth * (window.devicePixelRatio || 1));
    this.canvas.height = Math.round(this.container.clientHeight * (window.devicePixelRatio || 1));
    this.drawing = workerDrawing(this.canvas, this.drawn, options.onError, (early) => this.drawHere(early)) ?? localDrawing(this.canvas, this.drawn, options.onError);
    this.audio = new PageAudio(options.onError);
    this.resizer = new ResizeObserver(() => this.resize());
    this.resizer.observe(this.container);
    this.pointer = new PagePointer(this.container, {
      send: options.onInput,
      onClick: () => this.audio.unlock(),
      onDoubleClick: () => this.toggleFullScreen(),
    });
    document.addEventListener('visibilitychange', this.onVisibility);
    this.resize();
  }

  /** Frames drawn so far, by cell. */
  get framesDrawn(): Record<number, number> {
    return Object.fromEntries(this.drawnCounts);
  }

  set visible(visible: boolean) {
    this.container.style.visibility = visible ? '' : 'hidden';
  }

  /** The cells as drawn now. */
  snapshot(): Promise<ImageBitmap> {
    return this.drawing.snapshot();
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
      case MediaKind.overlay:
        this.overlay(packet);
        break;
    }
  }

  /** A stream event of the window (`window.onPluginEventHandler`): a lost stream's cell says so. */
  streamEvent(event: Record<string, unknown>): void {
    const change = statusAfterEvent(event, this.statuses.get(event.wndIndex as number) ?? null);
    change && this.setStatus(change.cell, change.status);
  }

  /** A command of the page succeeded: cells it stops or plays again no longer show a lost stream's state. */
  commandDone(cmd: string, params: Record<string, unknown>): void {
    const index = params.wndIndex;
    const cells = STOPS_ALL.has(cmd)
      ? [...this.statuses.keys()]
      : STOPS_ONE.has(cmd)
        ? [typeof index === 'number' || (typeof index === 'string' && /^\d+$/.test(index)) ? Number(index) : this.layout.selected]
        : [];
    cells.filter((cell) => this.statuses.has(cell)).forEach((cell) => this.setStatus(cell, null));
  }

  private setStatus(cell: number, status: CellStatus | null): void {
    status ? this.statuses.set(cell, status) : this.statuses.delete(cell);
    this.mse.get(cell)?.dim(!!status);
    this.drawing.post({ t: 'status', cell, status });
  }

  /** Forgets every cell's stream (the service starts each again with its config). */
  reset(): void {
    this.mse.forEach((_, index) => this.dropMse(index)?.destroy());
    this.overlays.forEach((holder) => holder.clear());
    this.overlays.clear();
    this.statuses.clear();
    this.audio.reset();
    this.layout = DEFAULT_LAYOUT;
    this.drawing.post({ t: 'reset' });
  }

  destroy(): void {
    this.reset();
    this.drawing.close();
    this.audio.close();
    this.resizer.disconnect();
    this.pointer.destroy();
    document.removeEventListener('visibilitychange', this.onVisibility);
    if (document.fullscreenElement === this.element) {
      document.exitFullscreen().catch(() => {});
    }
    this.container.remove();
  }

  private newCanvas(): HTMLCanvasElement {
    const canvas = document.createElement('canvas');
    canvas.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;display:block';
    this.container.prepend(canvas);
    return canvas;
  }

  /** The worker did not start (its file not served, a policy): draw here on a new canvas what was meant for it. */
  private drawHere(early: ToDrawer[]): void {
    this.canvas.remove();
    this.canvas = this.newCanvas();
    this.drawing = localDrawing(this.canvas, this.drawn, this.options.onError);
    this.drawing.post({ t: 'resize', width: this.width, height: this.height });
    early.forEach((message) => this.drawing.post(message));
  }

  private readonly drawn = (frames: [number, number][]) => {
    for (const [cell, timestampUs] of frames) {
      this.count(cell, timestampUs, this.canvas);
    }
  };

  private count(cell: number, timestampUs: number, canvas: HTMLCanvasElement | null): void {
    const drawn = (this.drawnCounts.get(cell) ?? 0) + 1;
    this.drawnCounts.set(cell, drawn);
    try {
      this.options.onFrameDrawn?.({ cell, timestampUs, drawn, canvas });
    } catch (error) {
      // The page's handler: the other cells of the frame are still counted.
      this.options.onError(error);
    }
  }

  private setLayout(packet: MediaPacket): void {
    const json = packetJson(packet);
    if (json) {
      this.layout = parseLayout(json);
      this.drawing.post({ t: 'layout', layout: this.layout });
      this.placeVideoElements();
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
    const cell = packet.cell;
    this.dropMse(cell)?.destroy();
    this.drawing.post({ t: 'config', cell, format, json });
    if (format === MediaFormat.fmp4Init || format === MediaFormat.fmp4Media) {
      const mse = new MseCell(this.container, String(json.codec ?? ''), () => this.count(cell, -1, null), this.options.onError);
      this.mse.set(cell, mse);
      // Where the picture goes in the cell depends on its size.
      mse.video.addEventListener('resize', () => this.placeVideoElements());
      const overlay = new MseOverlay(this.container, mse.video);
      this.mseOverlays.set(cell, overlay);
      overlay.draw(this.overlays.get(cell)?.current ?? null);
      mse.dim(this.statuses.has(cell));
      this.placeVideoElements();
    }
  }

  private video(packet: MediaPacket): void {
    const mse = this.mse.get(packet.cell);
    if (packet.format === MediaFormat.fmp4Init) {
      mse?.appendInit(packet.payload);
    } else if (packet.format === MediaFormat.fmp4Media) {
      mse?.append(packet.payload, packet.keyFrame, document.hidden || (packet.discontinuity && !packet.keyFrame), packet.decodeOnly);
    } else if (!document.hidden) {
      // The message is this packet's alone: its bytes move to the drawing side without a copy.
      const buffer = packet.payload.buffer;
      this.drawing.post({ t: 'video', packet }, buffer instanceof ArrayBuffer ? [buffer] : []);
    }
  }

  private overlay(packet: MediaPacket): void {
    const json = packetJson(packet);
    if (!json) {
      return;
    }
    const cell = packet.cell;
    const update = parseOverlay(json);
    this.drawing.post({ t: 'overlay', cell, update });
    let holder = this.overlays.get(cell);
    if (!holder) {
      holder = new OverlayHolder(() => this.mseOverlays.get(cell)?.draw(holder!.current), undefined, this.options.onError);
      this.overlays.set(cell, holder);
    }
    holder.update(update);
  }

  /** The cell's video element and its overlay leave; the element is the caller's to destroy. */
  private dropMse(cell: number): MseCell | undefined {
    const mse = this.mse.get(cell);
    this.mse.delete(cell);
    this.mseOverlays.get(cell)?.destroy();
    this.mseOverlays.delete(cell);
    return mse;
  }

  private end(cell: number): void {
    const mse = this.dropMse(cell);
    this.overlays.get(cell)?.clear();
    this.drawing.post({ t: 'end', cell });
    if (mse) {
      // Its last picture stays on the canvas for a lost stream's state.
      createImageBitmap(mse.video)
        .then((picture) => this.drawing.post({ t: 'keep', cell, picture }, [picture]))
        .catch(() => {})
        .finally(() => mse.destroy());
    }
  }

  private resize(): void {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(this.container.clientWidth * ratio);
    const height = Math.round(this.container.clientHeight * ratio);
    if (width !== this.width || height !== this.height) {
      this.width = width;
      this.height = height;
      this.drawing.post({ t: 'resize', width, height });
      this.placeVideoElements();
    }
  }

  /** Video elements of MSE cells lie over their cells, in CSS pixels. */
  private placeVideoElements(): void {
    if (!this.mse.size) {
      return;
    }
    const ratio = this.width / (this.container.clientWidth || 1);
    const placed = new Map(placeCells(this.layout, this.width, this.height).map((cell) => [cell.index, cell]));
    this.mse.forEach((cell, index) => {
      const at = placed.get(index);
      const rect = at ? insideBorder(at.rect, this.layout.borderWidth) : null;
      cell.place(rect, ratio, at?.fill, at?.zoom);
      this.mseOverlays.get(index)?.place(rect, ratio, at?.fill, at?.zoom);
    });
  }

  private toggleFullScreen(): void {
    const toggled = document.fullscreenElement === this.element ? document.exitFullscreen() : this.element.requestFullscreen();
    toggled.catch((error) => this.options.onError(error));
  }
}
