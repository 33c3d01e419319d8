import { permissionAnswer, readPermission } from './access.js';
import { AccessError, AccessKind, CommandError, LocalServiceError, TimeoutError, isRefusalCode, refusalKind } from './errors.js';
import { computeSessionId, randomChallengeValue } from './digest.js';
import { DEFAULT_MAX_PIECE_LENGTH } from './imageRoad.js';
import { LocalFolders, holdsNull, touchesLocalFiles } from './localPaths.js';
import { Replayed, WindowMemory } from './windowMemory.js';
import { HttpRoad, ImageRoad, Probe, Road, RoadError, RoadKind, TextRoad, WebSocketRoad, accessState, parseObject, probe } from './roads.js';
import type { Rect } from './placement.js';
import { PluginWindow } from './PluginWindow.js';
import type { AttachOptions } from './PluginWindow.js';

export const DEFAULT_FIRST_PORT = 33686;
export const DEFAULT_LAST_PORT = 33695;
export const DEFAULT_COMMAND_TIMEOUT_MS = 10000;
export const DEFAULT_CONNECT_TIMEOUT_MS = 3000;
/** Longer than the 15 s for which the service holds a poll. */
export const DEFAULT_POLL_TIMEOUT_MS = 25000;
export const DEFAULT_PERMISSION_TIMEOUT_MS = 60000;
/** The service answers `/access` at once; a server that takes longer is not the service. */
export const DEFAULT_PROBE_TIMEOUT_MS = 1000;
/** A page that reaches the service at once never asks why it waits; only a slower attempt is looked into. */
const DEFAULT_PROMPT_DELAY_MS = 300;
/** How often the client asks the service, while it asks its user, whether the answer came. */
const ACCESS_POLL_MS = 250;
const DEFAULT_RECONNECT_MIN_DELAY_MS = 250;
const DEFAULT_RECONNECT_MAX_DELAY_MS = 8000;

export interface DetectOptions {
  user: string;
  challenge: string;
  iterations: number;
}

export interface ClientOptions {
  /** First and last port probed (both included); default 33686 and 33695. */
  firstPort?: number;
  lastPort?: number;
  /** "auto" (default) tries WebSocket, then the HTTP text road, then the image road. */
  road?: 'auto' | RoadKind;
  /** Prove the page with the detect challenge instead of a plain connect. */
  detect?: DetectOptions;
  commandTimeoutMs?: number;
  connectTimeoutMs?: number;
  /** How long the question to each port whether it is the service waits for an answer. */
  probeTimeoutMs?: number;
  pollTimeoutMs?: number;
  permissionTimeoutMs?: number;
  promptDelayMs?: number;
  /** Reconnect after the service restarts or the road drops (default true). */
  reconnect?: boolean | { minDelayMs?: number; maxDelayMs?: number };
  /** Put the session uuid into `document.title` (default true); the service finds the browser window by it. */
  setTitle?: boolean;
  /** Longest URL piece of the image road. */
  maxPieceLength?: number;
  /**
   * After the service restarted, ask the window made again for what the page asked of the old one: layout,
   * each cell's play, sound, full screen (default true).
   */
  restoreVideo?: boolean;
}

export interface ConnectionInfo {
  uuid: string;
  road: RoadKind;
  port: number;
  reconnected: boolean;
}

/** A reply of the service: `errorCode`, `errorModule`, the echoed `uuid`/`sequence` and the command's members. */
export type Reply = Record<string, any>;
/** An event of the service: its name is in `cmd`. */
export type ServiceEvent = Record<string, any> & { cmd: string; uuid?: string };

export type Handler = (data: any) => void;

interface Session {
  uuid: string;
  port: number;
  road: Road;
}

/** Connection attempts on every port over one road. */
interface Attempt {
  session: Promise<Session>;
  /** Ports that took the connection and have not answered (yet). */
  held: Set<number>;
  ended: boolean;
}

interface Backoff {
  minDelayMs: number;
  maxDelayMs: number;
}

type State = 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed';

/** The members of `object` that are set. */
const defined = <T extends object>(object: T): Partial<T> =>
  Object.fromEntries(Object.entries(object).filter(([, value]) => value !== undefined)) as Partial<T>;

const isSuccess = (code: unknown) => code == null || code === 0 || code === '0' || code === '';

const detectFailed = () => new LocalServiceError('detect-failed', 'the service did not accept the detect challenge');

function connectReplyUuid(text: string): string {
  const reply = parseObject(text);
  if (typeof reply?.uuid !== 'string' || reply.version === undefined) {
    throw new RoadError('not a connect reply');
  }
  if (!isSuccess(reply.errorCode)) {
    throw detectFailed();
  }
  return reply.uuid;
}

function settle(cmd: string, answer: string): Reply {
  if (!answer) {
    throw new LocalServiceError('empty-reply', `${cmd}: empty reply (the command needs a plug-in window, or was not served)`);
  }
  const reply = parseObject(answer);
  if (!reply) {
    throw new LocalServiceError('command', `${cmd}: the reply is not JSON: ${answer.slice(0, 80)}`);
  }
  if (!isSuccess(reply.errorCode)) {
    throw new CommandError(cmd, reply);
  }
  return reply;
}

/** The service's 403, told apart by the code in its body. */
const refused = ({ code }: RoadError) => new AccessError(refusalKind(code));

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

/** The service's client for a page. */
export class LocalServiceClient {
  private readonly options: Required<Omit<ClientOptions, 'detect' | 'reconnect'>> &
    Pick<ClientOptions, 'detect'> & { reconnect: false | Backoff };
  private state: State = 'idle';
  private session: Session | null = null;
  private sequence = 0;
  private handlers = new Map<string, Set<Handler>>();
  private titleUuid = '';
  private reconnectTimer?: ReturnType<typeof setTimeout>;
  private connecting: Promise<ConnectionInfo> | null = null;
  private readonly windows = new Set<PluginWindow>();
  private readonly mediaHandlers = new Set<(message: ArrayBuffer) => void>();
  private readonly commandHandlers = new Set<(cmd: string, params: Record<string, unknown>) => void>();
  private readonly localFolders = new LocalFolders();
  private readonly memory = new WindowMemory();
  /** Parameters of replayed commands: not the page's own. */
  private readonly replayed = new WeakSet<object>();

  constructor(options: ClientOptions = {}) {
    const { reconnect = true, ...rest } = options;
    const firstPort = options.firstPort ?? DEFAULT_FIRST_PORT;
    this.options = {
      road: 'auto',
      commandTimeoutMs: DEFAULT_COMMAND_TIMEOUT_MS,
      connectTimeoutMs: DEFAULT_CONNECT_TIMEOUT_MS,
      probeTimeoutMs: DEFAULT_PROBE_TIMEOUT_MS,
      pollTimeoutMs: DEFAULT_POLL_TIMEOUT_MS,
      permissionTimeoutMs: DEFAULT_PERMISSION_TIMEOUT_MS,
      promptDelayMs: DEFAULT_PROMPT_DELAY_MS,
      setTitle: true,
      restoreVideo: true,
      maxPieceLength: DEFAULT_MAX_PIECE_LENGTH,
      ...defined(rest),
      firstPort,
      lastPort: options.lastPort ?? firstPort + DEFAULT_LAST_PORT - DEFAULT_FIRST_PORT,
      reconnect: reconnect && {
        minDelayMs: DEFAULT_RECONNECT_MIN_DELAY_MS,
        maxDelayMs: DEFAULT_RECONNECT_MAX_DELAY_MS,
        ...defined(reconnect === true ? {} : reconnect),
      },
    };
    if (this.options.lastPort < firstPort) {
      throw new RangeError('lastPort is below firstPort');
    }
  }

  /** The session's uuid, or "" when not connected. */
  get uuid(): string {
    return this.session?.uuid ?? '';
  }

  /** The road in use, or null when not connected. */
  get road(): RoadKind | null {
    return this.session?.road.kind ?? null;
  }

  get port(): number {
    return this.session?.port ?? 0;
  }

  get connected(): boolean {
    return this.state === 'open';
  }

  /** Finds the service and opens a session. Rejects with a `LocalServiceError` that says what to do. */
  connect(): Promise<ConnectionInfo> {
    if (this.state === 'open') {
      return Promise.resolve(this.info(false));
    }
    if (!this.connecting) {
      this.state = 'connecting';
      this.connecting = this.establish()
        .then((session) => this.opened(session, false))
        .catch((error) => {
          if (this.state === 'connecting') {
            this.state = 'idle';
          }
          throw error;
        })
        .finally(() => (this.connecting = null));
    }
    return this.connecting;
  }

  /** Ends the session, stops reconnecting and restores the page title. */
  close(): void {
    this.state = 'closed';
    clearTimeout(this.reconnectTimer);
    const session = this.session;
    this.session = null;
    if (session) {
      session.road.close(session.uuid);
      this.emit('disconnected', { reason: 'closed', uuid: session.uuid });
    }
    this.updateTitle('');
  }

  /**
   * Sends a command and resolves with its reply, matched by `sequence`. Rejects with a `CommandError` for a
   * non-zero `errorCode`, a `TimeoutError` when no reply comes, kind "empty-reply" for the empty reply that
   * commands needing a plug-in window get without one, and kind "path-refused", unsent, for a local path
   * outside the page's folders (which the service would leave without a reply).
   */
  send(cmd: string, params: Record<string, unknown> = {}, { timeoutMs = this.options.commandTimeoutMs } = {}): Promise<Reply> {
    this.replayed.has(params) || this.memory.commanded(cmd, params);
    const checked = touchesLocalFiles(cmd) && this.session ? this.checkLocalPaths(cmd, params, timeoutMs) : Promise.resolve();
    return checked.then(() => this.request(cmd, params, timeoutMs)).then((reply) => {
      this.localFolders.record(cmd, params, reply);
      this.memory.record(cmd, params, reply);
      this.commandHandlers.forEach((handler) => handler(cmd, params));
      return reply;
    });
  }

  /** Refuses, before sending, a command with a local path that the service would refuse without a reply. */
  private async checkLocalPaths(cmd: string, params: Record<string, unknown>, timeoutMs: number): Promise<void> {
    if (holdsNull(params)) {
      throw new LocalServiceError('path-refused', `${cmd}: a text of the command holds a null character, and LocalService refuses such a command whole`);
    }
    const local = this.localFolders;
    if (!local.refused(cmd, params).length) {
      return;
    }
    // Judged by the folders as the service has them now; when they cannot be read, the service judges alone.
    const read = await this.request('video.getLocalConfig', {}, timeoutMs).then(
      (reply) => (local.record('video.getLocalConfig', {}, reply), true),
      () => false,
    );
    const refused = read ? local.refused(cmd, params) : [];
    if (refused.length) {
      const folders = [...local.folders].join(', ') || 'none are configured';
      throw new LocalServiceError(
        'path-refused',
        `${cmd}: LocalService does not let this page use ${refused.map((path) => JSON.stringify(path)).join(', ')}. ` +
          `A page may use local files only in LocalService's folders (${folders}) and files the user picked in ` +
          'video.browseFilePath or video.browseFilePathV2 on this connection; the command was not sent.',
      );
    }
  }

  private request(cmd: string, params: Record<string, unknown>, timeoutMs: number): Promise<Reply> {
    const session = this.session;
    if (!session || this.state !== 'open') {
      return Promise.reject(new LocalServiceError('not-connected', `${cmd}: not connected to LocalService`));
    }
    const sequence = String(++this.sequence);
    const text = JSON.stringify({ ...params, cmd, uuid: session.uuid, sequence });
    return session.road.exchange(text, timeoutMs, sequence).then(
      (answer) => {
        if (!answer && [...this.windows].some((w) => w.waiting)) {
          throw new LocalServiceError('no-window', `${cmd}: the plug-in window is not there while the page is hidden or its browser window is not found; it comes back when the page is shown`);
        }
        return settle(cmd, answer);
      },
      (error: RoadError) => {
        throw error.status === 403
          ? refused(error)
          : error.timedOut
            ? new TimeoutError(cmd, timeoutMs)
            : this.state === 'closed'
              ? new LocalServiceError('closed', `${cmd}: the client was closed`)
              : // A picture of the empty text has no pixels and does not load.
                session.road.kind === 'image'
                ? new LocalServiceError('empty-reply', `${cmd}: no reply picture (an empty reply, or the road failed)`)
                : new LocalServiceError('not-connected', `${cmd}: ${error.message}`);
      },
    );
  }

  /** Listens to a service event (e.g. "window.onFullScreenChange"), "*" for every service event, or to
   *  "connected", "disconnected", "reconnecting", "permission-prompt" and "error". Returns the unsubscriber. */
  on(name: string, handler: Handler): () => void {
    (this.handlers.get(name) ?? this.handlers.set(name, new Set()).get(name)!).add(handler);
    return () => this.off(name, handler);
  }

  off(name: string, handler: Handler): void {
    this.handlers.get(name)?.delete(handler);
  }

  /** Learns of each command that succeeded (a page-mode window clears a stopped cell's state). Returns the unsubscriber. */
  onCommandDone(handler: (cmd: string, params: Record<string, unknown>) => void): () => void {
    this.commandHandlers.add(handler);
    return () => this.commandHandlers.delete(handler);
  }

  /** Receives the binary media messages of a page-mode window (WebSocket road only). Returns the unsubscriber. */
  onMedia(handler: (message: ArrayBuffer) => void): () => void {
    this.mediaHandlers.add(handler);
    return () => this.mediaHandlers.delete(handler);
  }

  /** Creates the plug-in window over `element` and keeps it there. */
  async attach(element: Element, options: AttachOptions = {}): Promise<PluginWindow> {
    const pluginWindow = new PluginWindow(this, element, options);
    this.memory.forget();
    this.windows.forEach((w) => w.attached || this.windows.delete(w));
    this.windows.add(pluginWindow);
    try {
      await pluginWindow.create();
    } catch (error) {
      await pluginWindow.detach();
      throw error;
    }
    return pluginWindow;
  }

  /** What to ask of a window made again after a reconnection; nothing when `restoreVideo` is off. @internal */
  windowReplay(): Replayed[] {
    return this.options.restoreVideo ? this.memory.replay() : [];
  }

  /** Asks a window made again for what the page asked of the old one; a failure does not stop the rest. @internal */
  async replayWindow(commands: Replayed[], onError: (error: unknown) => void): Promise<void> {
    for (const [cmd, params] of commands) {
      if (this.memory.stillWanted(cmd, params)) {
        this.replayed.add(params);
        await this.send(cmd, params).catch(onError);
      }
    }
  }

  // Window commands.
  createWnd(params: { rect: Rect; pluginColor?: Record<string, string>; [key: string]: unknown }): Promise<Reply> {
    return this.send('window.createWnd', params);
  }
  showWnd(): Promise<Reply> {
    return this.send('window.showWnd');
  }
  hideWnd(): Promise<Reply> {
    return this.send('window.hideWnd');
  }
  destroyWnd(): Promise<Reply> {
    return this.send('window.destroyWnd');
  }
  setWndGeometry(rect: Rect): Promise<Reply> {
    return this.send('window.setWndGeometry', { rect });
  }
  setWndCover(position: 'left' | 'top' | 'right' | 'bottom', size: number): Promise<Reply> {
    return this.send('window.setWndCover', { position, size });
  }
  cuttingPartWindow(rect: Rect, round = 0): Promise<Reply> {
    return this.send('window.cuttingPartWindow', { rect, round });
  }
  repairPartWindow(rect: Rect, round = 0): Promise<Reply> {
    return this.send('window.repairPartWindow', { rect, round });
  }
  updateParentWnd(): Promise<Reply> {
    return this.send('window.updateParentWnd');
  }
  setWindowSelected(params: { wndIndex: number; [key: string]: unknown }): Promise<Reply> {
    return this.send('window.setWindowSelected', params);
  }
  /** What the service can do before a window is made: its `modes`, `autoMode` and `pageMedia`. */
  getCapabilities(): Promise<Reply> {
    return this.send('window.getCapabilities');
  }
  /** The mouse at `x`, `y` (fractions of the window) of a page-mode window: a click, double click, press, move or release. */
  pageInput(x: number, y: number, action: 'click' | 'doubleClick' | 'press' | 'move' | 'release', button?: 'left' | 'right'): Promise<Reply> {
    return this.send('window.pageInput', button ? { x, y, action, button } : { x, y, action });
  }
  async getLocalServiceVersion(): Promise<string> {
    return String((await this.send('window.getLocalServiceVersion')).localServiceVersion ?? '');
  }

  // Common video commands; any other goes through `send`.
  startPlay(params: Record<string, unknown>): Promise<Reply> {
    return this.send('video.startPlay', params);
  }
  stop(params: Record<string, unknown> = {}): Promise<Reply> {
    return this.send('video.stop', params);
  }
  stopAll(): Promise<Reply> {
    return this.send('video.stopAll');
  }
  pause(params: Record<string, unknown> = {}): Promise<Reply> {
    return this.send('video.pause', params);
  }
  resume(params: Record<string, unknown> = {}): Promise<Reply> {
    return this.send('video.resume', params);
  }
  capture(params: Record<string, unknown> = {}): Promise<Reply> {
    return this.send('video.capture', params);
  }
  fullScreen(full = true): Promise<Reply> {
    return this.send('video.fullScreen', { full });
  }

  private info(reconnected: boolean): ConnectionInfo {
    const { uuid, road, port } = this.session!;
    return { uuid, road: road.kind, port, reconnected };
  }

  private opened(session: Session, reconnected: boolean): ConnectionInfo {
    if (this.state !== (reconnected ? 'reconnecting' : 'connecting')) {
      session.road.close(session.uuid);
      throw new LocalServiceError('closed', 'the client was closed while connecting');
    }
    this.session = session;
    this.state = 'open';
    this.localFolders.reset();
    const road = session.road;
    if (road instanceof WebSocketRoad) {
      road.onEvent = (event) => this.dispatchEvent(event as ServiceEvent);
      road.onClose = (reason) => this.dropped(session, reason);
      road.onMedia = (message) => this.mediaHandlers.forEach((handler) => this.call(handler, message, 'media'));
    } else {
      void this.pollLoop(session, road as HttpRoad);
    }
    this.updateTitle(session.uuid);
    const info = this.info(reconnected);
    this.emit('connected', info);
    return info;
  }

  private ports(): number[] {
    const { firstPort, lastPort } = this.options;
    return Array.from({ length: lastPort - firstPort + 1 }, (_, i) => firstPort + i);
  }

  /**
   * Finds the service among the servers on the range, by its answer to `/access`, and opens a session with it.
   * Only what the service said is trusted: another server's refusal or silence says nothing about it.
   */
  private async establish(): Promise<Session> {
    const permission = await readPermission();
    const insecure = globalThis.isSecureContext === false;
    // An insecure page may be refused outright; the probes tell whether it is.
    const denied = () => permission?.state === 'denied' && !insecure;
    const deadline = Date.now() + this.options.permissionTimeoutMs;
    const told = new Set<string>();
    for (;;) {
      if (denied()) {
        throw new AccessError('permission-denied');
      }
      const probes = await Promise.all(this.ports().map((port) => probe(port, this.options.probeTimeoutMs)));
      const services = probes.filter((p): p is Extract<Probe, { found: 'service' }> => p.found === 'service');
      if (services.length) {
        const usable = services.filter(({ access }) => !isRefusalCode(access));
        if (!usable.length) {
          throw new AccessError(refusalKind(services[0].access));
        }
        return this.openSession(
          usable.map(({ port }) => port),
          permission,
          deadline,
          told,
        );
      }
      if (!this.browserMayHold(probes, permission)) {
        throw denied()
          ? new AccessError('permission-denied')
          : insecure
            ? new AccessError('insecure-context')
            : // The service refuses such a page even its answer to /access, which the page then cannot read.
              globalThis.location?.origin === 'null'
              ? new AccessError('origin-invalid')
              : this.notRunning();
      }
      // The browser holds every request to this device while it asks its user.
      this.tell(told, 'permission-prompt');
      if (Date.now() > deadline) {
        throw new AccessError('permission-timeout');
      }
      await Promise.race([permission && permissionAnswer(permission), sleep(Math.min(deadline - Date.now(), this.options.connectTimeoutMs))]);
    }
  }

  /**
   * Whether the browser may be holding the requests for its own prompt: it may ask, and every server that
   * took a request held it (one that answered anything shows that nothing is held).
   */
  private browserMayHold(probes: Probe[], permission: PermissionStatus | undefined): boolean {
    return permission?.state === 'prompt' && probes.some((p) => p.found === 'silent') && !probes.some((p) => p.found === 'other');
  }

  private notRunning(): LocalServiceError {
    const { firstPort, lastPort } = this.options;
    return new LocalServiceError(
      'unreachable',
      `LocalService is not running on this computer: it does not answer on 127.0.0.1 ports ${firstPort}-${lastPort}. ` +
        'Start LocalService (or check its port range) and try again.',
    );
  }

  private tell(told: Set<string>, name: string): void {
    if (!told.has(name)) {
      told.add(name);
      this.emit(name, {});
    }
  }

  /** A session with the service on one of `ports`, over the first road that works. */
  private async openSession(ports: number[], permission: PermissionStatus | undefined, deadline: number, told: Set<string>): Promise<Session> {
    const roads = this.options.road === 'auto' ? (['websocket', 'text', 'image'] as const) : [this.options.road];
    let errors: unknown[] = [];
    for (let next = 0; next < roads.length; ++next) {
      const attempt = this.openRoad(roads[next], ports);
      const watch = this.watchAccess(attempt, permission, deadline, told);
      watch.catch(() => {});
      try {
        const session = await Promise.race([attempt.session, watch]);
        if (session !== true) {
          return session as Session;
        }
        // The user's answer came while the attempt was still held: start again at once from the best road.
        attempt.session.then((late) => late.road.close(late.uuid), () => {});
      } catch (failed) {
        const roadErrors: unknown[] | undefined = (failed as AggregateError).errors;
        const refusal = roadErrors?.find((e) => e instanceof RoadError && e.status === 403);
        if (!roadErrors || refusal) {
          throw roadErrors ? refused(refusal as RoadError) : failed;
        }
        // Some port took the connection and answered nothing: the watch tells why, and when to try again.
        if (!attempt.held.size || !(await watch)) {
          errors.push(...roadErrors);
          continue;
        }
      }
      errors = [];
      next = -1;
    }
    throw await this.diagnose(errors, ports);
  }

  /**
   * Watches what holds an attempt that does not answer at once: the service asking its user (reported as
   * "service-asking"; an Allow starts a new attempt at once), or the browser's own prompt (reported as
   * "permission-prompt"). Resolves true when a new attempt should start, false when the attempt failed for
   * another reason, and rejects with the reason no attempt can succeed.
   */
  private async watchAccess(attempt: Attempt, permission: PermissionStatus | undefined, deadline: number, told: Set<string>): Promise<boolean> {
    const { connectTimeoutMs, promptDelayMs } = this.options;
    const tell = (name: string) => this.tell(told, name);
    let asked = false;
    for (let pause = promptDelayMs; ; pause = ACCESS_POLL_MS) {
      await sleep(pause);
      if (!attempt.held.size) {
        return false;
      }
      const state = await Promise.any([...attempt.held].map((port) => accessState(port, connectTimeoutMs))).catch(
        (failed: AggregateError) => (failed.errors.some((e) => e.timedOut) ? 'held' : 'failed'),
      );
      if (isRefusalCode(state)) {
        throw new AccessError(refusalKind(state));
      }
      const over = Date.now() > deadline;
      if (state === 'asking') {
        tell('service-asking');
        asked = true;
        if (over) {
          throw new AccessError('origin-no-answer');
        }
        continue;
      }
      if (asked && state === 'allowed') {
        return true;
      }
      if (asked && state === 'undecided') {
        // The question closed without an answer: the service gave up on it.
        throw new AccessError('origin-no-answer');
      }
      // A service that answers nothing, /access included, is held by the browser: its own prompt is open. (A
      // failed /access is a service that went away, or the browser's denial, which the permission tells.)
      const browser = permission?.state !== 'granted' && state === 'held';
      if (browser) {
        tell('permission-prompt');
      }
      if (attempt.ended) {
        if (over) {
          throw browser
            ? new AccessError('permission-timeout')
            : new LocalServiceError('unresponsive', `LocalService takes connections on 127.0.0.1 but does not answer. Restart it.`);
        }
        if (browser && permission) {
          await Promise.race([permissionAnswer(permission), sleep(Math.min(deadline - Date.now(), connectTimeoutMs))]);
        }
        return true;
      }
    }
  }

  /** A session on the first port that answers over the road `kind`; fails with every port's error. */
  private openRoad(kind: RoadKind, ports: number[]): Attempt {
    const held = new Set(ports);
    const attempts = ports.map((port) =>
      this.openOn(kind, port).catch((error) => {
        if (!error.timedOut) {
          held.delete(port);
        }
        throw error;
      }),
    );
    const attempt: Attempt = { session: Promise.any(attempts), held, ended: false };
    attempt.session.then(
      (won) => {
        attempt.ended = true;
        // Another port that answered too keeps no session open.
        attempts.forEach((other) => other.then((late) => late !== won && late.road.close(late.uuid), () => {}));
      },
      () => (attempt.ended = true),
    );
    return attempt;
  }

  private async openOn(kind: RoadKind, port: number): Promise<Session> {
    const { detect, connectTimeoutMs: timeoutMs } = this.options;
    const random = randomChallengeValue();
    const proof = detect && {
      sessionID: await computeSessionId({ ...detect, random }),
      user: encodeURIComponent(detect.user),
      challenge: detect.challenge,
      iterations: detect.iterations | 0,
      random: String(random),
    };
    const connect = JSON.stringify({ cmd: 'system.webconnect' });
    if (kind === 'websocket') {
      const hello = proof ? JSON.stringify({ cmd: 'detectport', ...proof }) : connect;
      const { road, reply } = await WebSocketRoad.open(port, hello, timeoutMs);
      try {
        return { road, port, uuid: connectReplyUuid(reply) };
      } catch (error) {
        road.close();
        throw error;
      }
    }
    const road = kind === 'text' ? new TextRoad(port) : new ImageRoad(port, this.options.maxPieceLength);
    if (proof) {
      if (!/^[\w.~-]*$/.test(proof.challenge)) {
        throw new LocalServiceError('detect-failed', 'on the HTTP roads the challenge may only hold letters, digits and "-._~"');
      }
      const query = Object.entries(proof).map(([name, value]) => `&${name}=${value}`);
      if ((await road.get(`?${query.join('')}`, timeoutMs)) !== 'detect') {
        throw detectFailed();
      }
    }
    return { road, port, uuid: connectReplyUuid(await road.exchange(connect, timeoutMs)) };
  }

  private async diagnose(errors: unknown[], ports: number[]): Promise<LocalServiceError> {
    const known = errors.find((e) => e instanceof LocalServiceError) as LocalServiceError | undefined;
    if (known) {
      return known;
    }
    // A refusal the page could not read (a WebSocket handshake, a picture) is read from /access; a service that
    // still says it serves the page refused in a way the page cannot read. One that no longer answers stopped.
    const { connectTimeoutMs } = this.options;
    const reasons = ports.map((port) =>
      accessState(port, connectTimeoutMs).then(
        (state) => (['allowed', 'asking', 'undecided'].includes(state) ? 'origin-refused' : refusalKind(state)),
        () => false as const,
      ),
    );
    const reason = (await Promise.all(reasons)).find((r): r is AccessKind => r !== false);
    return reason ? new AccessError(reason) : this.notRunning();
  }

  private async pollLoop(session: Session, road: HttpRoad): Promise<void> {
    const poll = JSON.stringify({ cmd: 'system.get', uuid: session.uuid });
    while (this.session === session) {
      let answer: string;
      try {
        answer = await road.exchange(poll, this.options.pollTimeoutMs);
      } catch (error) {
        return this.dropped(session, `poll failed: ${(error as Error).message}`);
      }
      if (['invalid', 'disconnect', ''].includes(answer)) {
        return this.dropped(session, `the service ended the session (${answer || 'empty answer'})`);
      }
      // Anything else is an event, or "timeout" when none came.
      const event = parseObject(answer);
      if (this.session === session && typeof event?.cmd === 'string') {
        this.dispatchEvent(event as ServiceEvent);
      }
    }
  }

  private dispatchEvent(event: ServiceEvent): void {
    if (event.uuid === undefined || event.uuid === this.uuid) {
      if (event.cmd === 'window.onFullScreenChange' && event.full === false) {
        this.memory.fullScreenEnded();
      } else if (event.cmd === 'window.onGetSelectWndInfo') {
        this.memory.select(event.wndIndex);
      }
    }
    this.emit(event.cmd, event);
    this.emit('*', event);
  }

  private emit(name: string, data: unknown): void {
    for (const handler of [...(this.handlers.get(name) ?? [])]) {
      this.call(handler, data, name);
    }
  }

  private call(handler: Handler, data: unknown, name: string): void {
    try {
      handler(data);
    } catch (error) {
      if (name !== 'error') {
        this.emit('error', error);
      }
    }
  }

  private dropped(session: Session, reason: string): void {
    if (this.session !== session) {
      return;
    }
    this.session = null;
    session.road.close(session.uuid);
    this.state = this.options.reconnect ? 'reconnecting' : 'idle';
    this.emit('disconnected', { reason, uuid: session.uuid });
    if (this.options.reconnect) {
      this.scheduleReconnect(0);
    }
  }

  private scheduleReconnect(attempt: number): void {
    const { minDelayMs, maxDelayMs } = this.options.reconnect as Backoff;
    const delayMs = Math.min(maxDelayMs, minDelayMs * 2 ** attempt);
    this.emit('reconnecting', { attempt: attempt + 1, delayMs });
    this.reconnectTimer = setTimeout(() => {
      if (this.state !== 'reconnecting') {
        return;
      }
      this.establish()
        .then((session) => this.opened(session, true))
        .catch((error) => {
          if (this.state === 'reconnecting') {
            this.emit('error', error);
            this.scheduleReconnect(attempt + 1);
          }
        });
    }, delayMs);
  }

  private updateTitle(uuid: string): void {
    if (!this.options.setTitle || typeof document === 'undefined') {
      return;
    }
    let title = document.title;
    if (this.titleUuid) {
      title = title.replace(` ${this.titleUuid}`, '').replace(this.titleUuid, '');
    }
    document.title = title && uuid ? `${title} ${uuid}` : title || uuid;
    this.titleUuid = uuid;
  }
}
