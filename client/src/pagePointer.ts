// The page's mouse over a page-mode window, sent to the service as the window's own mouse (`window.pageInput`).
// A click stays a click; once the pointer moves with a button held it is a drag: a press where the button went
// down, moves at most once per animation frame, and a release. The click the browser fires after a drag is not
// sent, so no gesture reaches the service twice.
import { PixelRect, pointFraction } from './pageLayout.js';

export type PageInputAction = 'click' | 'doubleClick' | 'press' | 'move' | 'release';
export type PageInputButton = 'left' | 'right';

/** How far (CSS pixels) the pointer moves with a button held before a click becomes a drag. */
export const DRAG_DISTANCE_PX = 4;

export interface PointerTarget {
  addEventListener(type: string, listener: (event: any) => void): void;
  removeEventListener(type: string, listener: (event: any) => void): void;
  getBoundingClientRect(): PixelRect;
  setPointerCapture?(pointerId: number): void;
}

export interface PagePointerOptions {
  send: (x: number, y: number, action: PageInputAction, button?: PageInputButton) => void;
  /** Every click of the user, sent or not (a gesture that may start sound). */
  onClick?: () => void;
  onDoubleClick?: () => void;
  requestFrame?: (callback: () => void) => void;
}

interface Held {
  pointerId: number;
  button: PageInputButton;
  startX: number;
  startY: number;
  x: number;
  y: number;
  dragging: boolean;
}

const BUTTONS: Record<number, PageInputButton> = { 0: 'left', 2: 'right' };

export class PagePointer {
  private held: Held | null = null;
  private moveScheduled = false;
  /** The last click ended a drag: neither it nor a double click it makes is sent. */
  private afterDrag = false;
  private readonly listeners: [string, (event: any) => void][] = [
    ['pointerdown', (event: PointerEvent) => this.down(event)],
    ['pointermove', (event: PointerEvent) => this.moved(event)],
    ['pointerup', (event: PointerEvent) => this.up(event)],
    ['pointercancel', (event: PointerEvent) => this.cancel(event)],
    ['click', (event: MouseEvent) => this.click(event)],
    ['dblclick', (event: MouseEvent) => this.doubleClick(event)],
  ];

  constructor(
    private readonly target: PointerTarget,
    private readonly options: PagePointerOptions,
  ) {
    this.listeners.forEach(([type, listener]) => target.addEventListener(type, listener));
  }

  destroy(): void {
    this.listeners.forEach(([type, listener]) => this.target.removeEventListener(type, listener));
  }

  private send(x: number, y: number, action: PageInputAction, button?: PageInputButton): void {
    const at = pointFraction(x, y, this.target.getBoundingClientRect());
    this.options.send(at.x, at.y, action, button);
  }

  private down(event: PointerEvent): void {
    const button = BUTTONS[event.button];
    if (this.held || !button) {
      return;
    }
    this.afterDrag = false;
    this.held = { pointerId: event.pointerId, button, startX: event.clientX, startY: event.clientY, x: event.clientX, y: event.clientY, dragging: false };
    // Moves and the release outside the element still belong to the drag, as with a window's own mouse.
    this.target.setPointerCapture?.(event.pointerId);
  }

  private moved(event: PointerEvent): void {
    const held = this.held;
    if (!held || event.pointerId !== held.pointerId) {
      return;
    }
    held.x = event.clientX;
    held.y = event.clientY;
    if (!held.dragging && Math.hypot(held.x - held.startX, held.y - held.startY) > DRAG_DISTANCE_PX) {
      held.dragging = true;
      this.send(held.startX, held.startY, 'press', held.button);
    }
    if (held.dragging && !this.moveScheduled) {
      this.moveScheduled = true;
      (this.options.requestFrame ?? requestAnimationFrame)(() => this.sendMove());
    }
  }

  private sendMove(): void {
    if (this.moveScheduled && this.held?.dragging) {
      this.send(this.held.x, this.held.y, 'move', this.held.button);
    }
    this.moveScheduled = false;
  }

  private up(event: PointerEvent): void {
    const held = this.held;
    // Up once no button of the pointer is held, whichever went last.
    if (!held || event.pointerId !== held.pointerId) {
      return;
    }
    held.x = event.clientX;
    held.y = event.clientY;
    this.end(held);
    if (!held.dragging && held.button === 'right') {
      // No click event follows a right button: its click is a press and a release.
      this.send(held.x, held.y, 'press', 'right');
      this.send(held.x, held.y, 'release', 'right');
    }
  }

  private cancel(event: PointerEvent): void {
    if (this.held && event.pointerId === this.held.pointerId) {
      this.end(this.held);
    }
  }

  /** A drag ends with the last move still waiting, then the release. */
  private end(held: Held): void {
    this.held = null;
    if (held.dragging) {
      this.moveScheduled && this.send(held.x, held.y, 'move', held.button);
      this.moveScheduled = false;
      this.send(held.x, held.y, 'release', held.button);
      this.afterDrag = true;
    }
  }

  private click(event: MouseEvent): void {
    this.options.onClick?.();
    // The second click of a double click is part of it.
    if (!this.afterDrag && event.detail <= 1) {
      this.send(event.clientX, event.clientY, 'click');
    }
  }

  private doubleClick(event: MouseEvent): void {
    if (this.afterDrag) {
      return;
    }
    this.send(event.clientX, event.clientY, 'doubleClick');
    this.options.onDoubleClick?.();
  }
}
