// The overlay of a cell shown by a video element (MSE): a canvas of its own over the element, drawn on the page's
// thread with the same drawing as the other cells, the picture placed as the element places it.
import type { PicturePart, PixelRect } from './pageLayout.js';
import { placePicture } from './pageLayout.js';
import { CellOverlay, drawOverlay } from './pageOverlay.js';

export class MseOverlay {
  readonly canvas: HTMLCanvasElement;
  private overlay: CellOverlay | null = null;
  private fill = false;
  private zoom: PicturePart | null = null;
  private readonly redraw = () => this.draw(this.overlay);

  constructor(
    parent: HTMLElement,
    private readonly video: HTMLVideoElement,
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.style.cssText = 'position:absolute;pointer-events:none;display:none';
    // The picture's size is known, or changes, with the element's resize event.
    video.addEventListener('resize', this.redraw);
    parent.append(this.canvas);
  }

  /** Over `rect` (canvas pixels, `ratio` of them per CSS pixel), where the video element lies; null hides it. */
  place(rect: PixelRect | null, ratio: number, fill = false, zoom: PicturePart | null = null): void {
    this.fill = fill;
    this.zoom = zoom;
    const { style } = this.canvas;
    style.display = rect ? '' : 'none';
    if (rect) {
      Object.assign(style, { left: `${rect.left / ratio}px`, top: `${rect.top / ratio}px`, width: `${rect.width / ratio}px`, height: `${rect.height / ratio}px` });
      this.canvas.width = rect.width;
      this.canvas.height = rect.height;
      this.redraw();
    }
  }

  draw(overlay: CellOverlay | null): void {
    this.overlay = overlay;
    const context = this.canvas.getContext('2d');
    if (!context) {
      return;
    }
    const { width, height } = this.canvas;
    context.clearRect(0, 0, width, height);
    if (overlay && this.video.videoWidth > 0) {
      const area = { left: 0, top: 0, width, height };
      const { picture, target } = placePicture(this.video.videoWidth, this.video.videoHeight, area, this.fill, this.zoom);
      drawOverlay(context, overlay, picture, this.zoom ? target : area);
    }
  }

  destroy(): void {
    this.video.removeEventListener('resize', this.redraw);
    this.canvas.remove();
  }
}
