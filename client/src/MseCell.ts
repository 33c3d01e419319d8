// One cell of a page-mode window shown by a <video> element fed fragmented MP4 through Media Source Extensions.
import type { PicturePart, PixelRect } from './pageLayout.js';
import { placePicture } from './pageLayout.js';

/** Unappended bytes beyond which the page is not keeping up: drop up to the next key frame. */
export const MAX_MSE_BACKLOG_BYTES = 4 * 1024 * 1024;
/** Live video: a cell more than this behind its newest data jumps ahead. */
const MAX_LAG_SECONDS = 0.5;
/** Played media kept in the buffer. */
const KEEP_SECONDS = 4;
/** Kept behind the play position when the buffer is full (the frames being shown now). */
export const QUOTA_KEEP_SECONDS = 0.5;

/**
 * What to remove from a full source buffer before appending again: the buffered media behind the play position
 * less `keep` seconds, or null when nothing played can go (then the segment cannot be kept).
 */
export function quotaTrimRange(ranges: [number, number][], currentTime: number, keep = QUOTA_KEEP_SECONDS): [number, number] | null {
  if (!ranges.length) {
    return null;
  }
  const start = ranges[0][0];
  const end = Math.min(currentTime - keep, ranges[ranges.length - 1][1]);
  return end > start ? [start, end] : null;
}

const rangesOf = (buffered: TimeRanges): [number, number][] => Array.from({ length: buffered.length }, (_, i) => [buffered.start(i), buffered.end(i)]);

export class MseCell {
  readonly video: HTMLVideoElement;
  private source: MediaSource | null = null;
  private buffer: SourceBuffer | null = null;
  private queue: Uint8Array[] = [];
  private queuedBytes = 0;
  private waitingForKey = false;
  /** The stream's init segment, to build the cell again with after the media source failed. */
  private init: Uint8Array | null = null;
  private destroyed = false;
  /** After a seek: on the way to its target (fragments to decode, not show), then the target's fragment. */
  private leadIn = false;
  private showFrom: Uint8Array | null = null;

  constructor(
    parent: HTMLElement,
    private readonly type: string,
    onDrawn: () => void,
    private readonly onError: (error: unknown) => void,
  ) {
    const video = (this.video = document.createElement('video'));
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.style.cssText = 'position:absolute;object-fit:contain;display:none';
    this.open();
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
    this.init = data.slice();
    this.queue.push(this.init);
    this.queuedBytes += data.length;
    this.waitingForKey = true;
    this.next();
  }

  /** Media segments (moof + mdat). */
  append(data: Uint8Array, keyFrame: boolean, drop: boolean, decodeOnly = false): void {
    if (drop || this.queuedBytes + data.length > MAX_MSE_BACKLOG_BYTES) {
      this.waitingForKey = true;
      return;
    }
    if (this.waitingForKey && !keyFrame) {
      return;
    }
    this.waitingForKey = false;
    const copy = data.slice();
    this.leadIn && !decodeOnly && (this.showFrom = copy);
    this.leadIn = decodeOnly;
    this.queue.push(copy);
    this.queuedBytes += data.length;
    this.next();
  }

  /** Lays the element over `rect` (canvas pixels, `ratio` of them per CSS pixel); null hides it. */
  place(rect: PixelRect | null, ratio: number, fill = false, zoom: PicturePart | null = null): void {
    const { style, videoWidth, videoHeight } = this.video;
    style.display = rect ? '' : 'none';
    if (!rect) {
      return;
    }
    const known = videoWidth > 0 && videoHeight > 0;
    // Until the picture's size is known the element covers the cell and places the picture itself.
    const { picture, target } = known ? placePicture(videoWidth, videoHeight, rect, fill, zoom) : { picture: rect, target: rect };
    const css = (pixels: number) => `${pixels / ratio}px`;
    // The element holds the whole picture; a zoom shows only its part, clipped to the target.
    const inset = [
      target.top - picture.top,
      picture.left + picture.width - target.left - target.width,
      picture.top + picture.height - target.top - target.height,
      target.left - picture.left,
    ];
    Object.assign(style, {
      left: css(picture.left),
      top: css(picture.top),
      width: css(picture.width),
      height: css(picture.height),
      objectFit: known || fill ? 'fill' : 'contain',
      clipPath: `inset(${inset.map((side) => css(Math.max(0, side))).join(' ')})`,
    });
  }

  /** A lost stream: the picture shows dimmed, the cell's state drawn beneath shows through. */
  dim(dimmed: boolean): void {
    this.video.style.opacity = dimmed ? '0.4' : '';
  }

  destroy(): void {
    this.destroyed = true;
    this.queue = [];
    this.buffer = null;
    this.source = null;
    this.video.removeAttribute('src');
    this.video.load();
    this.video.remove();
  }

  private open(): void {
    const source = (this.source = new MediaSource());
    const video = this.video;
    video.src = URL.createObjectURL(source);
    source.addEventListener(
      'sourceopen',
      () => {
        URL.revokeObjectURL(video.src);
        if (source !== this.source) {
          return;
        }
        try {
          const buffer = (this.buffer = source.addSourceBuffer(this.type));
          buffer.addEventListener('updateend', () => buffer === this.buffer && this.next());
          buffer.addEventListener('error', () => this.failed(buffer, 'the source buffer failed'));
          this.next();
        } catch (error) {
          this.onError(error);
        }
      },
      { once: true },
    );
    source.addEventListener('sourceclose', () => this.failed(source, 'the media source closed'));
  }

  /**
   * The media source or its buffer failed (a segment the browser could not take, media it dropped): report it and
   * build the cell again, playing from the stream's next key frame.
   */
  private failed(from: MediaSource | SourceBuffer, why: string): void {
    if (this.destroyed || (from !== this.source && from !== this.buffer)) {
      return;
    }
    this.onError(new Error(`page mode: ${why}; the cell starts again at the next key frame`));
    const source = this.source;
    this.source = null;
    this.buffer = null;
    if (source?.readyState === 'open') {
      try {
        source.endOfStream('decode');
      } catch {
        // Already ending.
      }
    }
    this.queue = this.init ? [this.init] : [];
    this.queuedBytes = this.init?.length ?? 0;
    this.waitingForKey = true;
    this.open();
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
    const data = this.queue[0];
    if (!data) {
      return;
    }
    // Shown from where the target's fragment goes, once it is there.
    data === this.showFrom && (video.currentTime = buffered.length ? buffered.end(buffered.length - 1) : 0);
    try {
      buffer.appendBuffer(data as Uint8Array<ArrayBuffer>);
      this.queue.shift();
      this.queuedBytes -= data.length;
      video.play().catch(() => {});
    } catch (error) {
      if ((error as DOMException)?.name === 'QuotaExceededError') {
        // The buffer is full: free what has played and append the same segment once that is done.
        const trim = quotaTrimRange(rangesOf(buffered), video.currentTime);
        if (trim) {
          buffer.remove(trim[0], trim[1]);
          return;
        }
      }
      this.queue.shift();
      this.queuedBytes -= data.length;
      this.onError(error);
      this.waitingForKey = true;
    }
  }
}
