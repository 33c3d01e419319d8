import type { LocalServiceClient, ServiceEvent } from './LocalServiceClient.js';
import { CommandError, LocalServiceError } from './errors.js';
import type { FrameDrawn, PageView } from './PageView.js';
import type { PageMedia } from './pageMedia.js';
import type { Replayed } from './windowMemory.js';
import { Insets, Rect, hiddenStrips, holeRect, outsideViewport, readWindowMetrics, toServiceRect } from './placement.js';

export interface AttachOptions {
  /** Colours of the plug-in window: backgroundColor, subBackgroundColor, borderColor, selectBorderColor. */
  pluginColor?: Record<string, string>;
  /** Further members of `window.createWnd`. */
  createParams?: Record<string, unknown>;
  /** Page zoom (1 = 100 %); estimated from the window when absent. */
  zoom?: number;
  /** Called with errors of the commands that keep the window in place (default: console.warn). */
  onError?: (error: unknown) => void;
  /**
   * "window": a plug-in window over the element; "page": the video drawn in the element (WebSocket road only);
   * "auto" (default): page mode where the service cannot place a window, e.g. on a Wayland desktop.
   */
  mode?: WindowMode;
  /** What the page takes in page mode (default: what this browser decodes). */
  pageMedia?: PageMedia;
  /** Called after each frame drawn in page mode. */
  onFrameDrawn?: (frame: FrameDrawn) => void;
}

export type WindowMode = 'auto' | 'window' | 'page';

/** A hole through which the page shows: over a page element, or a rectangle of the attached element. */
export interface Hole {
  element?: Element;
  /** CSS pixels relative to the attached element's top-left corner. */
  rect?: Rect;
  /** Corner radius in CSS pixels. */
  round: number;
}

interface Placement {
  /** Whether the window is shown (or, measured, should be). */
  visible: boolean;
  rect: Rect;
  covers: Insets;
  holes: { rect: Rect; round: number }[];
}

const SIDES = ['left', 'top', 'right', 'bottom'] as const;
/** `createWnd` found no browser window whose title holds the uuid. */
const NO_BROWSER_WINDOW = 5001;
const CREATE_ATTEMPTS = 10;
const CREATE_RETRY_DELAY_MS = 200;
const NO_COVERS: Insets = { left: 0, top: 0, right: 0, bottom: 0 };
/** A rectangle no placement has, so that the next one is sent whole. */
const NOWHERE: Rect = { left: -1, top: -1, width: -1, height: -1 };
/** Media that may come before the reply that says the window is in page mode. */
const MAX_EARLY_MEDIA_MESSAGES = 256;

// Placements are built in one member order, so their texts compare them.
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function pageRect(element: Element): Rect {
  const { left, top, width, height } = element.getBoundingClientRect();
  return { left, top, width, height };
}

/** The rectangle to send so that the service, with `covers` applied, shows `rect` less those strips. */
const windowRect = ({ rect, covers }: Pick<Placement, 'rect' | 'covers'>): Rect => ({
  left: rect.left + covers.left,
  top: rect.top + covers.top,
  width: rect.width - covers.left - covers.right,
  height: rect.height - covers.top - covers.bottom,
});

/** The plug-in window kept over a page element. */
export class PluginWindow {
  private holes: Hole[] = [];
  /** What the service's window is like; null while it has none. */
  private applied: Placement | null = null;
  private detached = false;
  private syncing = false;
  private dirty = false;
  private frame = 0;
  private readonly unsubscribe: (() => void)[] = [];
  private generation = 0;
  private hiddenByPage = false;
  /** What the window was last placed for; a new value re-places it. */
  private lastKey = '';
  /** Page mode: the view drawing the window's cells in the element. */
  private view: PageView | null = null;
  /** Media received while the mode is not known yet; null when none is expected. */
  private early: ArrayBuffer[] | null = null;
  private offMedia: (() => void) | null = null;
  /** What to ask of the window once it is made again after a reconnection. */
  private replay: Replayed[] = [];
  // Hiding is told by this event alone (hidden pages get no animation frames). On showing, the window's outer
  // size still reads as while hidden (no toolbars): the next frame measures it again.
  private readonly onVisibility = () => {
    this.lastKey = '';
    if (document.hidden) {
      this.update();
    }
  };

  constructor(
    private readonly client: LocalServiceClient,
    readonly element: Element,
    private readonly options: AttachOptions = {},
  ) {}

  /** Where the window is in the service's coordinates (device pixels), as last sent. */
  get serviceRect(): Rect | null {
    return this.applied && { ...this.applied.rect };
  }

  /** False once detached. */
  get attached(): boolean {
    return !this.detached;
  }

  /** "page" when the service sends the video to the page, "window" for a plug-in window. */
  get mode(): 'window' | 'page' {
    return this.view ? 'page' : 'window';
  }

  /** Page mode: frames drawn so far, by cell. */
  get framesDrawn(): Record<number, number> {
    return this.view?.framesDrawn ?? {};
  }

  /** Page mode: the canvas the cells are drawn on. */
  get canvas(): HTMLCanvasElement | null {
    return this.view?.canvas ?? null;
  }

  /** Page mode: the cells as drawn now (drawing may run in a worker, whose canvas the page cannot read). */
  snapshot(): Promise<ImageBitmap | null> {
    return this.view ? this.view.snapshot() : Promise.resolve(null);
  }

  /** True while the window should be there and is not: the page is hidden, or its browser window was not found. */
  get waiting(): boolean {
    return !this.detached && !this.applied;
  }

  /**
   * Creates the window and starts following the element. A hidden page's browser window shows another tab's
   * title, by which the service cannot find it: the window is made once the page is shown.
   */
  async create(): Promise<void> {
    const generation = ++this.generation;
    this.applied = null;
    const mode = this.requestedMode();
    // Page mode needs no browser window, so no title shown.
    while (document.hidden && mode !== 'page') {
      await this.shown();
    }
    const pageMode = mode === 'window' ? null : await import('./pageMode.js');
    const pageMedia = pageMode && (this.options.pageMedia ?? (await pageMode.browserPageMedia()));
    let modeMembers = { mode, ...(pageMedia && { pageMedia }) };
    const { pluginColor, createParams } = this.options;
    // The browser shows a new title a moment after the page sets it, and the service finds its window by it.
    for (let attempt = 1; ; ++attempt) {
      if (this.detached || generation !== this.generation) {
        return;
      }
      const placement = this.measure();
      this.expectMedia(pageMode !== null);
      try {
        const reply = await this.client.createWnd({ ...createParams, rect: placement.rect, ...(pluginColor && { pluginColor }), ...modeMembers });
        if (this.detached) {
          // Detached while the window was being made.
          await this.client.destroyWnd();
          return;
        }
        this.setView(reply.mode === 'page' && pageMode ? pageMode.PageView : null);
        this.applied = { ...placement, visible: true, covers: NO_COVERS, holes: [] };
        break;
      } catch (error) {
        if ((error as CommandError).errorCode !== NO_BROWSER_WINDOW) {
          throw error;
        }
        // Without its browser window the service keeps a hidden window that would take commands as if shown.
        await this.client.destroyWnd().catch(() => {});
        if (attempt >= CREATE_ATTEMPTS && modeMembers.mode === 'auto') {
          // No browser window shows this page (a browser on Wayland, a remote or sandboxed one): the video
          // goes into the page instead.
          modeMembers = { ...modeMembers, mode: 'page' };
          continue;
        }
        if (attempt >= CREATE_ATTEMPTS) {
          // Shown again, the page has its title in the browser window once more.
          this.shown().then(() => this.waiting && generation === this.generation && this.recreate());
          throw error;
        }
        await new Promise((resolve) => setTimeout(resolve, CREATE_RETRY_DELAY_MS));
      }
    }
    if (!this.unsubscribe.length) {
      this.listen();
    }
    await this.sync();
  }

  /** Cuts a hole under `target` (a page element, or a rectangle of this element in CSS pixels). */
  cut(target: Element | Rect, round = 0): Hole {
    const hole: Hole = target instanceof Element ? { element: target, round } : { rect: { ...target }, round };
    this.holes.push(hole);
    this.update();
    return hole;
  }

  /** Fills a hole cut with `cut`. */
  repair(hole: Hole): void {
    this.holes = this.holes.filter((h) => h !== hole);
    this.update();
  }

  /** Hides the window until `show()`, whatever the element does. */
  hide(): void {
    this.hiddenByPage = true;
    this.update();
  }

  /** Shows the window again where the element is. */
  show(): void {
    this.hiddenByPage = false;
    this.update();
  }

  /** Puts the video full screen; the window comes back in place when it leaves full screen. */
  fullScreen(full = true): Promise<unknown> {
    if (this.view) {
      // The browser allows this only during a user's gesture.
      const element = this.element;
      const toggled = full ? element.requestFullscreen() : document.fullscreenElement === element ? document.exitFullscreen() : Promise.resolve();
      toggled.catch((error) => this.report(error));
    }
    return this.client.fullScreen(full);
  }

  /** Re-places the window now (it also follows by itself). */
  update(): void {
    void this.sync();
  }

  /** Stops following and destroys the window. */
  async detach(): Promise<void> {
    this.detached = true;
    cancelAnimationFrame(this.frame);
    document.removeEventListener('visibilitychange', this.onVisibility);
    this.unsubscribe.splice(0).forEach((off) => off());
    this.offMedia?.();
    this.offMedia = null;
    this.setView(null);
    this.early = null;
    if (this.applied && this.client.connected) {
      this.applied = null;
      await this.client.destroyWnd();
    }
  }

  /** The mode to ask for: page mode needs the WebSocket, the only road that carries media. */
  private requestedMode(): WindowMode {
    const mode = this.options.mode ?? 'auto';
    if (this.client.road === 'websocket' || mode === 'window') {
      return mode;
    }
    if (mode === 'page') {
      throw new LocalServiceError('page-mode-unavailable', `page mode needs the WebSocket road; this session uses the ${this.client.road} road`);
    }
    return 'window';
  }

  /** Keeps media that may arrive before the reply to createWnd, when page mode was asked for. */
  private expectMedia(expected: boolean): void {
    this.early = expected && !this.view ? [] : null;
    this.view?.reset();
    if (expected && !this.offMedia) {
      this.offMedia = this.client.onMedia((message) => {
        if (this.view) {
          this.view.receive(message);
        } else if (this.early && this.early.length < MAX_EARLY_MEDIA_MESSAGES) {
          this.early.push(message);
        }
      });
    }
  }

  private setView(View: typeof PageView | null): void {
    if (!View) {
      this.view?.destroy();
      this.view = null;
      this.early = null;
      return;
    }
    if (!this.view) {
      this.view = new View(this.element, {
        onInput: (x, y, action, button) => void this.client.pageInput(x, y, action, button).catch((error) => this.report(error)),
        onFrameDrawn: this.options.onFrameDrawn,
        onError: (error) => this.report(error),
      });
    }
    this.early?.forEach((message) => this.view!.receive(message));
    this.early = null;
  }

  /** Resolves the next time the page is shown. */
  private shown(): Promise<void> {
    return new Promise((resolve) => {
      const seen = () => {
        if (!document.hidden) {
          document.removeEventListener('visibilitychange', seen);
          resolve();
        }
      };
      document.addEventListener('visibilitychange', seen);
    });
  }

  /**
   * Makes the window again, then asks it for `replay`, what the page asked of the window before; kept until a
   * window is made (the page may be hidden, or its browser window not found yet).
   */
  private recreate(replay?: Replayed[]): void {
    if (this.detached) {
      return;
    }
    this.replay = replay ?? this.replay;
    this.create()
      .then(() => {
        if (!this.applied) {
          return;
        }
        const commands = this.replay;
        this.replay = [];
        return this.client.replayWindow(commands, (error) => this.report(error));
      })
      .catch((error) => this.report(error));
  }

  private listen(): void {
    // Hidden pages get no animation frames: their hiding is told by this event.
    document.addEventListener('visibilitychange', this.onVisibility);
    this.unsubscribe.push(
      this.client.on('connected', ({ reconnected }: { reconnected: boolean }) => reconnected && this.recreate(this.client.windowReplay())),
      this.client.on('window.onFullScreenChange', (event: ServiceEvent) => {
        if (event.full === false && event.uuid === this.client.uuid && this.applied) {
          // Back from full screen: put everything in place again.
          this.applied = { ...this.applied, visible: false, rect: NOWHERE };
          this.update();
        }
      }),
      // Page mode: a lost stream's cell says so over its last picture.
      this.client.on('window.onPluginEventHandler', (event: ServiceEvent) => {
        if (this.view && (event.uuid === undefined || event.uuid === this.client.uuid)) {
          this.view.streamEvent(event);
        }
      }),
      this.client.onCommandDone((cmd, params) => this.view?.commandDone(cmd, params)),
    );
    const follow = () => {
      if (this.detached) {
        return;
      }
      const key = JSON.stringify([
        readWindowMetrics(window, this.options.zoom),
        document.hidden,
        ...[this.element, ...this.holes.map((h) => h.element)].map((e) => e?.getBoundingClientRect()),
      ]);
      if (key !== this.lastKey) {
        this.lastKey = key;
        this.update();
      }
      this.frame = requestAnimationFrame(follow);
    };
    this.frame = requestAnimationFrame(follow);
  }

  private measure(): Placement {
    if (this.view) {
      return this.measureInPage();
    }
    const metrics = readWindowMetrics(window, this.options.zoom);
    const page = pageRect(this.element);
    const rect = toServiceRect(page, metrics);
    const covers = hiddenStrips(page, metrics);
    // Cuts are in the window's own coordinates, which a cover moves.
    const origin = windowRect({ rect, covers });
    const holes = this.holes.map(({ element, rect: r, round }) => ({
      rect: holeRect(element ? pageRect(element) : { ...r!, left: page.left + r!.left, top: page.top + r!.top }, origin, metrics),
      round: Math.round(round * metrics.devicePixelRatio),
    }));
    const visible = !this.hiddenByPage && !document.hidden && this.element.isConnected && !outsideViewport(page, metrics);
    return { visible, rect, covers, holes };
  }

  /** Page mode: the service only records the rectangle, and sizes the pictures it sends by it. */
  private measureInPage(): Placement {
    const ratio = window.devicePixelRatio || 1;
    const page = pageRect(this.element);
    const rect = {
      left: Math.round(page.left * ratio),
      top: Math.round(page.top * ratio),
      width: Math.round(page.width * ratio),
      height: Math.round(page.height * ratio),
    };
    return { visible: !this.hiddenByPage && this.element.isConnected, rect, covers: NO_COVERS, holes: [] };
  }

  private async sync(): Promise<void> {
    if (this.syncing) {
      this.dirty = true;
      return;
    }
    this.syncing = true;
    try {
      do {
        this.dirty = false;
        if (this.detached || !this.client.connected || !this.applied) {
          return;
        }
        await this.apply(this.measure(), this.applied);
      } while (this.dirty);
    } catch (error) {
      this.report(error);
    } finally {
      this.syncing = false;
    }
  }

  private async apply(next: Placement, current: Placement): Promise<void> {
    const client = this.client;
    if (!next.visible) {
      if (this.view) {
        this.view.visible = false;
      }
      if (current.visible) {
        await client.hideWnd();
        this.applied = { ...current, visible: false };
      }
      return;
    }
    let holes = current.holes;
    if (!same([next.rect, next.covers], [current.rect, current.covers])) {
      await client.setWndGeometry(windowRect({ rect: next.rect, covers: current.covers }));
      for (const side of SIDES) {
        if (next.covers[side] !== current.covers[side]) {
          await client.setWndCover(side, next.covers[side]);
        }
      }
      const [now, before] = [next, current].map(windowRect);
      if (now.width !== before.width || now.height !== before.height) {
        holes = []; // a new size fills every cut
      }
    }
    if (!same(holes, next.holes)) {
      for (const hole of holes) {
        await client.repairPartWindow(hole.rect, hole.round);
      }
      for (const hole of next.holes) {
        await client.cuttingPartWindow(hole.rect, hole.round);
      }
    }
    if (!current.visible) {
      await client.showWnd();
    }
    this.applied = next;
    if (this.view) {
      this.view.visible = true;
    }
  }

  private report(error: unknown): void {
    (this.options.onError ?? ((e: unknown) => console.warn('LocalService plug-in window:', e)))(error);
  }
}
