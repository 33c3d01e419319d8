// Page coordinates to the service's: the plug-in window is placed relative to the whole browser window,
// in device pixels.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** What the page can read of its window (all in the units the browser reports them). */
export interface WindowMetrics {
  innerWidth: number;
  innerHeight: number;
  /** Outer size in screen (device-independent) pixels, which page zoom does not change. */
  outerWidth: number;
  outerHeight: number;
  /** The viewport less its scrollbars (CSS pixels); the inner size when absent. */
  clientWidth?: number;
  clientHeight?: number;
  /** Device pixels per CSS pixel: the screen's scale times the page zoom. */
  devicePixelRatio: number;
  /** Page zoom (1 = 100 %). */
  zoom: number;
}

export interface Insets {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Page zoom levels a browser offers; an estimated zoom snaps to the nearest. */
export const ZOOM_LEVELS = [0.25, 1 / 3, 0.5, 2 / 3, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5];

/**
 * Page zoom estimated from the window: page zoom scales CSS pixels, not the outer size. The browser's side
 * borders are small against the width, so the nearest zoom level is the right one.
 */
export function estimateZoom(innerWidth: number, outerWidth: number): number {
  if (innerWidth <= 0 || outerWidth <= 0) {
    return 1;
  }
  const ratio = outerWidth / innerWidth;
  return ZOOM_LEVELS.reduce((best, level) => (Math.abs(level - ratio) < Math.abs(best - ratio) ? level : best), 1);
}

/**
 * Where the page area lies inside the browser window, in device pixels: the side borders are equal, the
 * bottom border is as wide as a side border, and the rest of the height is the browser's own toolbars
 * and infobars above the page.
 */
export function frameInsets(m: WindowMetrics): Insets {
  const screenScale = m.devicePixelRatio / (m.zoom || 1);
  const spareWidth = Math.max(0, m.outerWidth * screenScale - m.innerWidth * m.devicePixelRatio);
  const spareHeight = Math.max(0, m.outerHeight * screenScale - m.innerHeight * m.devicePixelRatio);
  const side = spareWidth / 2;
  const bottom = Math.min(side, spareHeight);
  return { left: side, right: side, bottom, top: spareHeight - bottom };
}

/** A rectangle of the page (CSS pixels, viewport coordinates) in the service's coordinates. */
export function toServiceRect(rect: Rect, m: WindowMetrics): Rect {
  const insets = frameInsets(m);
  const ratio = m.devicePixelRatio;
  // Edges are rounded, not sizes, so that neighbouring rectangles stay within one device pixel.
  const left = Math.round(insets.left + rect.left * ratio);
  const top = Math.round(insets.top + rect.top * ratio);
  const right = Math.round(insets.left + (rect.left + rect.width) * ratio);
  const bottom = Math.round(insets.top + (rect.top + rect.height) * ratio);
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

/** The part of the viewport the page shows itself in: without its scrollbars. */
const visibleWidth = (m: WindowMetrics) => m.clientWidth ?? m.innerWidth;
const visibleHeight = (m: WindowMetrics) => m.clientHeight ?? m.innerHeight;

/**
 * Device pixels of each side of `rect` that lie outside the viewport or under its scrollbars (CSS pixels in,
 * device pixels out).
 */
export function hiddenStrips(rect: Rect, m: WindowMetrics): Insets {
  const ratio = m.devicePixelRatio;
  const clamp = (cssPixels: number, limit: number) => Math.round(Math.min(Math.max(cssPixels, 0), limit) * ratio);
  return {
    left: clamp(-rect.left, rect.width),
    top: clamp(-rect.top, rect.height),
    right: clamp(rect.left + rect.width - visibleWidth(m), rect.width),
    bottom: clamp(rect.top + rect.height - visibleHeight(m), rect.height),
  };
}

/** True when no part of `rect` is inside the viewport. */
export function outsideViewport(rect: Rect, m: WindowMetrics): boolean {
  return (
    rect.width <= 0 ||
    rect.height <= 0 ||
    rect.left + rect.width <= 0 ||
    rect.top + rect.height <= 0 ||
    rect.left >= visibleWidth(m) ||
    rect.top >= visibleHeight(m)
  );
}

/**
 * A hole given in page coordinates, relative to the plug-in window's own rectangle in the service's
 * coordinates, so that its edges match the window's rounding.
 */
export function holeRect(hole: Rect, windowRect: Rect, m: WindowMetrics): Rect {
  const device = toServiceRect(hole, m);
  return { left: device.left - windowRect.left, top: device.top - windowRect.top, width: device.width, height: device.height };
}

/** Metrics of the current window. */
export function readWindowMetrics(win: Window, zoom?: number): WindowMetrics {
  const { innerWidth, innerHeight, outerWidth, outerHeight, devicePixelRatio } = win;
  const { clientWidth, clientHeight } = win.document.documentElement;
  return {
    innerWidth,
    innerHeight,
    outerWidth,
    outerHeight,
    clientWidth,
    clientHeight,
    devicePixelRatio: devicePixelRatio || 1,
    zoom: zoom ?? estimateZoom(innerWidth, outerWidth),
  };
}
