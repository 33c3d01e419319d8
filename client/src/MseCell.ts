// One cell of a page-mode window shown by a <video> element fed fragmented MP4 through Media Source Extensions.
import type { PixelRect } from './pageLayout.js';

/** Unappended bytes beyond which the page is not keeping up: drop up to the next key frame. */
export const MAX_MSE_BACKLOG_BYTES = 4 * 1024 * 1024;
/** Live video: a cell more than this behind its newest data jumps ahead. */
const MAX_LAG_SECONDS = 0.5;
/** Played media kept in the buffer. */
const KEEP_SECONDS = 4;

export class MseCell {
  readonly video: HTMLVideoElement;
  private readonly source = new MediaSource();
  private buffer: SourceBuffer | null = null;
  private queue: Uint8Array[] = [];
  private queuedBytes = 0;
  private waitingForKey = false;

  constructor(
    parent: HTMLElement,
    type: string,
    onDrawn: () => void,
    private readonly onError: (error: unknown) => void,
  ) {
    const video = (this.video = document.createElement('video'));
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.style.cssText = 'position:absolute;object-fit:contain;display:none';
    video.src = URL.createObjectURL(this.source);
    this.source.addEventListener(
      'sourceopen',
      () => {
        URL.revokeObjectURL(video.src);
        try {
          this.buffer = this.source.addSourceBuffer(type);
          this.buffer.addEventListener('updateend', () => this.next());
          this.next();
        } catch (error) {
          onError(error);
        }
      },
      { once: true },
    );
    // Browsers without frame callbacks count nothing.
    if ('requestVideoFrameCallback' in video) {
      const drawn = () => {
        onDrawn();
        video.requestVideoFrameCallback(drawn);
      };
      video.requestVideoFrameCallback(drawn);
    }
    parent.append(video);
  }

  /** The initialization segment (ftyp + moov): never dropped. */
  appendInit(data: Uint8Array): void {
    this.queue.push(data.slice());
    this.queuedBytes += data.length;
    this.waitingForKey = true;
    this.next();
  }

  /** Media segments (moof + mdat). */
  append(data: Uint8Array, keyFrame: boolean, drop: boolean): void {
    if (drop || this.queuedBytes + data.length > MAX_MSE_BACKLOG_BYTES) {
      this.waitingForKey = true;
      return;
    }
    if (this.waitingForKey && !keyFrame) {
      return;
    }
    this.waitingForKey = false;
    this.queue.push(data.slice());
    this.queuedBytes += data.length;
    this.next();
  }

  /** Lays the element over `rect` (canvas pixels, `ratio` of them per CSS pixel); null hides it. */
  place(rect: PixelRect | null, ratio: number): void {
    const style = this.video.style;
    style.display = rect ? '' : 'none';
    if (rect) {
      Object.assign(style, {
        left: `${rect.left / ratio}px`,
        top: `${rect.top / ratio}px`,
        width: `${rect.width / ratio}px`,
        height: `${rect.height / ratio}px`,
      });
    }
  }

  destroy(): void {
    this.queue = [];
    this.buffer = null;
    this.video.removeAttribute('src');
    this.video.load();
    this.video.remove();
  }

  private next(): void {
    const buffer = this.buffer;
    if (!buffer || buffer.updating) {
      return;
    }
    const video = this.video;
    const buffered = buffer.buffered;
    if (buffered.length) {
      const end = buffered.end(buffered.length - 1);
      if (end - video.currentTime > MAX_LAG_SECONDS) {
        video.currentTime = end - 0.05;
      }
      if (!this.queue.length && video.currentTime - buffered.start(0) > 2 * KEEP_SECONDS) {
        buffer.remove(buffered.start(0), video.currentTime - KEEP_SECONDS);
        return;
      }
    }
    const data = this.queue.shift();
    if (!data) {
      return;
    }
    this.queuedBytes -= data.length;
    try {
      buffer.appendBuffer(data as Uint8Array<ArrayBuffer>);
      video.play().catch(() => {});
    } catch (error) {
      this.onError(error);
      this.waitingForKey = true;
    }
  }
}
