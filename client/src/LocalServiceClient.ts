import { AccessPermission } from './access.js';
import { AccessError, CommandError, LocalServiceError, TimeoutError, accessMessages } from './errors.js';
import type { ErrorKind } from './errors.js';
import { computeSessionId, randomChallengeValue } from './digest.js';
import { HttpRoad, ImageRoad, RoadError, RoadKind, TextRoad, WebSocketRoad, somethingAnswers } from './roads.js';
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
/** A page that reaches the service at once never sees a prompt; only a slower one is reported. */
export const DEFAULT_PROMPT_DELAY_MS = 300;
export const DEFAULT_RECONNECT_MIN_DELAY_MS = 250;
export const DEFAULT_RECONNECT_MAX_DELAY_MS = 8000;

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
  pollTimeoutMs?: number;
  permissionTimeoutMs?: number;
  promptDelayMs?: number;
  /** Reconnect after the service restarts or the road drops (default true). */
  reconnect?: boolean | { minDelayMs?: number; maxDelayMs?: number };
  /** Put the session uuid into `document.title` (default true); the service finds the browser window by it. */
  setTitle?: boolean;
  /** Longest URL piece of the image road. */
  maxPieceLength?: number;
}

export interface ConnectionInfo {
  uuid: string;
  road: RoadKind;
  port: number;
  reconnected: boolean;
}

/** A reply of the service: `errorCode`, `errorModule`, the echoed `uuid`/`sequence` and the command's members. */
export type Reply = Record<string, unknown> & { errorCode?: number | string; errorModule?: number | string };
/** An event of the service: its name is in `cmd`. */
export type ServiceEvent = Record<string, unknown> & { cmd: string; uuid?: string };

export type Handler = (data: any) => void;

interface Session {
  uuid: string;
  port: number;
  road: WebSocketRoad | HttpRoad;
}

interface Pending {
  cmd: string;
  resolve: (reply: Reply) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

type State = 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Resolves with the first success; rejects with every error when all fail. */
function firstSuccess<T>(attempts: Promise<T>[], onLateSuccess: (value: T) => void): Promise<T> {
  return new Promise((resolve, reject) => {
    const errors: unknown[] = [];
    let settled = false;
    attempts.forEach((attempt) =>
      attempt.then(
        (value) => {
          if (settled) {
            onLateSuccess(value);
            return;
          }
          settled = true;
          resolve(value);
        },
        (error) => {
          errors.push(error);
          if (errors.length === attempts.length) {
            reject(errors);
          }
        },
      ),
    );
  });
}

function isSuccess(code: unknown): boolean {
  return code === undefined || code === null || code === 0 || code === '0' || code === '';
}

/** The service's client for a page. */
export class LocalServiceClient {
  private readonly options: Required<Omit<ClientOptions, 'detect' | 'reconnect'>> & {
    detect?: DetectOptions;
    reconnect: { minDelayMs: number; maxDelayMs: number } | null;
  };
  private state: State = 'idle';
  private session: Session | null = null;
  private sequence = 0;
  private pending = new Map<string, Pending>();
  private handlers = new Map<string, Set<Handler>>();
  private titleUuid = '';
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private connecting: Promise<ConnectionInfo> | null = null;

  constructor(options: ClientOptions = {}) {
    const reconnect = options.reconnect ?? true;
    this.options = {
      firstPort: options.firstPort ?? DEFAULT_FIRST_PORT,
      lastPort: options.lastPort ?? options.firstPort ?? DEFAULT_LAST_PORT,
      road: options.road ?? 'auto',
      detect: options.detect,
      commandTimeoutMs: options.commandTimeoutMs ?? DEFAULT_COMMAND_TIMEOUT_MS,
      connectTimeoutMs: options.connectTimeoutMs ?? DEFAULT_CONNECT_TIMEOUT_MS,
      pollTimeoutMs: options.pollTimeoutMs ?? DEFAULT_POLL_TIMEOUT_MS,
      permissionTimeoutMs: options.permissionTimeoutMs ?? DEFAULT_PERMISSION_TIMEOUT_MS,
      promptDelayMs: options.promptDelayMs ?? DEFAULT_PROMPT_DELAY_MS,
      setTitle: options.setTitle ?? true,
      maxPieceLength: options.maxPieceLength ?? 1800,
      reconnect: reconnect
        ? {
            minDelayMs: (typeof reconnect === 'object' && reconnect.minDelayMs) || DEFAULT_RECONNECT_MIN_DELAY_MS,
            maxDelayMs: (typeof reconnect === 'object' && reconnect.maxDelayMs) || DEFAULT_RECONNECT_MAX_DELAY_MS,
          }
        : null,
    };
    if (options.firstPort !== undefined && options.lastPort === undefined) {
      this.options.lastPort = options.firstPort + (DEFAULT_LAST_PORT - DEFAULT_FIRST_PORT);
    }
    if (this.options.lastPort < this.options.firstPort) {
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
    if (this.state === 'open' && this.session) {
      return Promise.resolve(this.info(false));
    }
    if (this.connecting) {
      return this.connecting;
    }
    this.state = 'connecting';
    this.connecting = this.establish()
      .then((session) => this.opened(session, false))
      .catch((error) => {
        if (this.state === 'connecting') {
          this.state = 'idle';
        }
        throw error;
      })
      .finally(() => {
        this.connecting = null;
      });
    return this.connecting;
  }

  /** Ends the session, stops reconnecting and restores the page title. */
  close(): void {
    this.state = 'closed';
    if (this.reconnectTimer) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const session = this.session;
    this.session = null;
    this.rejectPending(new LocalServiceError('closed', 'the client was closed'));
    if (session) {
      if (session.road instanceof WebSocketRoad) {
        session.road.close();
      } else {
        session.road
          .exchange(JSON.stringify({ cmd: 'system.disconnect', uuid: session.uuid }), this.options.connectTimeoutMs)
          .catch(() => {});
      }
      this.emit('disconnected', { reason: 'closed', uuid: session.uuid });
    }
    this.updateTitle('');
  }

  /**
   * Sends a command and resolves with its reply, matched by `sequence`. Rejects with a `CommandError` for a
   * non-zero `errorCode`, a `TimeoutError` when no reply comes, and kind "empty-reply" for the empty reply
   * that commands needing a plug-in window get without one.
   */
  send(cmd: string, params: Record<string, unknown> = {}, options: { timeoutMs?: number } = {}): Promise<Reply> {
    const session = this.session;
    if (!session || this.state !== 'open') {
      return Promise.reject(new LocalServiceError('not-connected', `${cmd}: not connected to LocalService`));
    }
    const sequence = String(++this.sequence);
    const text = JSON.stringify({ ...params, cmd, uuid: session.uuid, sequence });
    const timeoutMs = options.timeoutMs ?? this.options.commandTimeoutMs;
    if (session.road instanceof WebSocketRoad) {
      const road = session.road;
      return new Promise<Reply>((resolve, reject) => {
        const timer = setTimeout(() => {
          this.pending.delete(sequence);
          reject(new TimeoutError(cmd, timeoutMs));
        }, timeoutMs);
        this.pending.set(sequence, { cmd, resolve, reject, timer });
        try {
          road.send(text);
        } catch (error) {
          clearTimeout(timer);
          this.pending.delete(sequence);
          reject(new LocalServiceError('not-connected', `${cmd}: ${(error as Error).message}`));
        }
      });
    }
    return session.road.exchange(text, timeoutMs).then(
      (answer) => LocalServiceClient.settle(cmd, answer),
      (error: RoadError) => {
        if (error.status === 403) {
          throw LocalServiceClient.refusal(error);
        }
        if (error.timedOut) {
          throw new TimeoutError(cmd, timeoutMs);
        }
        if (session.road.kind === 'image') {
          // A picture of the empty text has no pixels and does not load.
          throw new LocalServiceError('empty-reply', `${cmd}: no reply picture (an empty reply, or the road failed)`);
        }
        throw new LocalServiceError('not-connected', `${cmd}: ${error.message}`);
      },
    );
  }

  /** Listens to a service event (e.g. "window.onFullScreenChange"), "*" for every service event, or to
   *  "connected", "disconnected", "reconnecting", "permission-prompt" and "error". Returns the unsubscriber. */
  on(name: string, handler: Handler): () => void {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    set.add(handler);
    return () => this.off(name, handler);
  }

  off(name: string, handler: Handler): void {
    this.handlers.get(name)?.delete(handler);
  }

  /** Creates the plug-in window over `element` and keeps it there. */
  async attach(element: Element, options: AttachOptions = {}): Promise<PluginWindow> {
    const pluginWindow = new PluginWindow(this, element, options);
    await pluginWindow.create();
    return pluginWindow;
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
    const session = this.session!;
    return { uuid: session.uuid, road: session.road.kind, port: session.port, reconnected };
  }

  private opened(session: Session, reconnected: boolean): ConnectionInfo {
    if (this.state === 'closed') {
      this.session = session;
      this.close();
      throw new LocalServiceError('closed', 'the client was closed while connecting');
    }
    this.session = session;
    this.state = 'open';
    if (session.road instanceof WebSocketRoad) {
      session.road.onMessage = (text) => this.onSocketMessage(text);
      session.road.onClose = (reason) => this.dropped(session, reason);
    } else {
      void this.pollLoop(session, session.road);
    }
    this.updateTitle(session.uuid);
    const info = this.info(reconnected);
    this.emit('connected', info);
    return info;
  }

  private async establish(): Promise<Session> {
    const permission = await AccessPermission.read();
    // An insecure page may be refused outright; the roads tell whether it is.
    if (permission.state() === 'denied' && globalThis.isSecureContext !== false) {
      throw new AccessError('permission-denied', accessMessages['permission-denied']);
    }
    const deadline = Date.now() + this.options.permissionTimeoutMs;
    for (;;) {
      let prompted = false;
      const promptTimer =
        permission.state() === 'prompt'
          ? setTimeout(() => {
              prompted = true;
              this.emit('permission-prompt', {});
            }, this.options.promptDelayMs)
          : null;
      try {
        return await this.tryRoads();
      } catch (errors) {
        if (globalThis.isSecureContext === false) {
          throw await this.diagnose(errors as unknown[]);
        }
        if (permission.state() === 'denied') {
          throw new AccessError('permission-denied', accessMessages['permission-denied']);
        }
        // An open prompt makes requests hang; requests that failed at once were not held by it.
        const held = (errors as unknown[]).every((e) => e instanceof RoadError && e.timedOut);
        if (!prompted || !held || permission.state() !== 'prompt') {
          throw await this.diagnose(errors as unknown[]);
        }
        // The open prompt held every request: wait for the user's answer, then try again.
        const answer = await Promise.race([permission.answered(), sleep(Math.max(0, deadline - Date.now())).then(() => 'timeout')]);
        if (answer === 'denied') {
          throw new AccessError('permission-denied', accessMessages['permission-denied']);
        }
        if (answer === 'timeout') {
          throw new AccessError('permission-timeout', accessMessages['permission-timeout']);
        }
      } finally {
        if (promptTimer) {
          clearTimeout(promptTimer);
        }
      }
    }
  }

  private async tryRoads(): Promise<Session> {
    const roads: RoadKind[] = this.options.road === 'auto' ? ['websocket', 'text', 'image'] : [this.options.road];
    const errors: unknown[] = [];
    for (const kind of roads) {
      const ports: number[] = [];
      for (let port = this.options.firstPort; port <= this.options.lastPort; ++port) {
        ports.push(port);
      }
      try {
        return await firstSuccess(
          ports.map((port) => this.openOn(kind, port)),
          (late) => {
            if (late.road instanceof WebSocketRoad) {
              late.road.close();
            }
          },
        );
      } catch (portErrors) {
        errors.push(...(portErrors as unknown[]));
      }
    }
    throw errors;
  }

  private async openOn(kind: RoadKind, port: number): Promise<Session> {
    const detect = this.options.detect;
    const timeoutMs = this.options.connectTimeoutMs;
    const random = randomChallengeValue();
    const sessionID = detect ? await computeSessionId({ ...detect, random }) : '';
    if (kind === 'websocket') {
      const hello = detect
        ? JSON.stringify({
            cmd: 'detectport',
            sessionID,
            user: encodeURIComponent(detect.user),
            challenge: detect.challenge,
            iterations: detect.iterations,
            random: String(random),
          })
        : JSON.stringify({ cmd: 'system.webconnect' });
      const { road, reply } = await WebSocketRoad.open(port, hello, timeoutMs);
      try {
        return { road, port, uuid: LocalServiceClient.connectReplyUuid(reply) };
      } catch (error) {
        road.close();
        throw error;
      }
    }
    const road: HttpRoad = kind === 'text' ? new TextRoad(port) : new ImageRoad(port, this.options.maxPieceLength);
    if (detect) {
      if (!/^[A-Za-z0-9._~-]*$/.test(detect.challenge)) {
        throw new LocalServiceError('detect-failed', 'on the HTTP roads the challenge may only hold letters, digits and "-._~"');
      }
      const query =
        `?&sessionID=${sessionID}&user=${encodeURIComponent(detect.user)}&challenge=${detect.challenge}` +
        `&iterations=${detect.iterations | 0}&random=${random}`;
      if ((await road.detect(query, timeoutMs)) !== 'detect') {
        throw new LocalServiceError('detect-failed', 'the service did not accept the detect challenge');
      }
    }
    const reply = await road.exchange(JSON.stringify({ cmd: 'system.webconnect' }), timeoutMs);
    return { road, port, uuid: LocalServiceClient.connectReplyUuid(reply) };
  }

  private static connectReplyUuid(text: string): string {
    let reply: Reply;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new RoadError('not a connect reply');
    }
    if (!reply || typeof reply.uuid !== 'string' || reply.version === undefined) {
      throw new RoadError('not a connect reply');
    }
    if (!isSuccess(reply.errorCode)) {
      throw new LocalServiceError('detect-failed', 'the service did not accept the detect challenge');
    }
    return reply.uuid;
  }

  private async diagnose(errors: unknown[]): Promise<LocalServiceError> {
    const known = errors.find((e) => e instanceof LocalServiceError) as LocalServiceError | undefined;
    if (known) {
      return known;
    }
    const refused = errors.find((e) => e instanceof RoadError && e.status === 403) as RoadError | undefined;
    if (refused) {
      return LocalServiceClient.refusal(refused);
    }
    if (globalThis.isSecureContext === false) {
      return new AccessError('insecure-context', accessMessages['insecure-context']);
    }
    // A refusal without CORS headers cannot be read, but it can be seen to exist.
    const ports: number[] = [];
    for (let port = this.options.firstPort; port <= this.options.lastPort; ++port) {
      ports.push(port);
    }
    const answering = await Promise.all(ports.map((port) => somethingAnswers(port, this.options.connectTimeoutMs)));
    if (answering.some(Boolean)) {
      return new AccessError('origin-refused', accessMessages['origin-refused']);
    }
    const roads = this.options.road === 'auto' ? 'any road' : `the ${this.options.road} road`;
    return new LocalServiceError(
      'unreachable',
      `LocalService does not answer on 127.0.0.1 ports ${this.options.firstPort}-${this.options.lastPort} over ${roads}. ` +
        'Start LocalService on this computer (or check its port range) and try again.',
    );
  }

  private static refusal(error: RoadError): AccessError {
    const text = error.message.toLowerCase();
    const kind: ErrorKind = /den(y|ied)/.test(text) ? 'origin-denied' : /list/.test(text) ? 'origin-not-listed' : 'origin-refused';
    return new AccessError(kind, accessMessages[kind as keyof typeof accessMessages]);
  }

  private static settle(cmd: string, answer: string): Reply {
    if (answer === '') {
      throw new LocalServiceError('empty-reply', `${cmd}: empty reply (the command needs a plug-in window, or was not served)`);
    }
    let reply: Reply;
    try {
      reply = JSON.parse(answer);
    } catch {
      throw new LocalServiceError('command', `${cmd}: the reply is not JSON: ${answer.slice(0, 80)}`);
    }
    if (!isSuccess(reply.errorCode)) {
      throw new CommandError(cmd, reply);
    }
    return reply;
  }

  private onSocketMessage(text: string): void {
    if (text === '') {
      // Replies come in command order; the empty reply carries no sequence.
      const oldest = this.pending.keys().next();
      if (!oldest.done) {
        this.finish(oldest.value, text);
      }
      return;
    }
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') {
      return;
    }
    if (typeof message.cmd === 'string') {
      this.dispatchEvent(message as ServiceEvent);
      return;
    }
    if (message.sequence !== undefined && this.pending.has(String(message.sequence))) {
      this.finish(String(message.sequence), text);
    }
  }

  private finish(sequence: string, text: string): void {
    const pending = this.pending.get(sequence)!;
    this.pending.delete(sequence);
    clearTimeout(pending.timer);
    try {
      pending.resolve(LocalServiceClient.settle(pending.cmd, text));
    } catch (error) {
      pending.reject(error as Error);
    }
  }

  private async pollLoop(session: Session, road: HttpRoad): Promise<void> {
    const poll = JSON.stringify({ cmd: 'system.get', uuid: session.uuid });
    while (this.session === session) {
      let answer: string;
      try {
        answer = await road.exchange(poll, this.options.pollTimeoutMs);
      } catch (error) {
        this.dropped(session, `poll failed: ${(error as Error).message}`);
        return;
      }
      if (this.session !== session) {
        return;
      }
      if (answer === 'timeout') {
        continue;
      }
      if (answer === 'invalid' || answer === 'disconnect' || answer === '') {
        this.dropped(session, `the service ended the session (${answer || 'empty answer'})`);
        return;
      }
      try {
        const event = JSON.parse(answer);
        if (event && typeof event.cmd === 'string') {
          this.dispatchEvent(event);
        }
      } catch {
        // Not an event: nothing to deliver.
      }
    }
  }

  private dispatchEvent(event: ServiceEvent): void {
    this.emit(event.cmd, event);
    this.emit('*', event);
  }

  private emit(name: string, data: unknown): void {
    for (const handler of Array.from(this.handlers.get(name) ?? [])) {
      try {
        handler(data);
      } catch (error) {
        if (name !== 'error') {
          this.emit('error', error);
        }
      }
    }
  }

  private rejectPending(error: Error): void {
    for (const pending of this.pending.values()) {
      clearTimeout(pending.timer);
      pending.reject(error);
    }
    this.pending.clear();
  }

  private dropped(session: Session, reason: string): void {
    if (this.session !== session) {
      return;
    }
    this.session = null;
    if (session.road instanceof WebSocketRoad) {
      session.road.close();
    }
    this.rejectPending(new LocalServiceError('not-connected', `connection lost: ${reason}`));
    this.state = this.options.reconnect ? 'reconnecting' : 'idle';
    this.emit('disconnected', { reason, uuid: session.uuid });
    if (this.options.reconnect) {
      this.scheduleReconnect(0);
    }
  }

  private scheduleReconnect(attempt: number): void {
    const backoff = this.options.reconnect!;
    const delayMs = Math.min(backoff.maxDelayMs, backoff.minDelayMs * 2 ** attempt);
    this.emit('reconnecting', { attempt: attempt + 1, delayMs });
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.state !== 'reconnecting') {
        return;
      }
      this.establish().then(
        (session) => {
          if (this.state === 'reconnecting') {
            this.opened(session, true);
          } else if (session.road instanceof WebSocketRoad) {
            session.road.close();
          }
        },
        (error) => {
          if (this.state !== 'reconnecting') {
            return;
          }
          this.emit('error', error);
          this.scheduleReconnect(attempt + 1);
        },
      );
    }, delayMs);
  }

  private updateTitle(uuid: string): void {
    if (!this.options.setTitle || typeof document === 'undefined') {
      return;
    }
    let title = document.title;
    if (this.titleUuid && title.includes(this.titleUuid)) {
      title = title.replace(` ${this.titleUuid}`, '').replace(this.titleUuid, '');
    }
    document.title = uuid ? (title ? `${title} ${uuid}` : uuid) : title;
    this.titleUuid = uuid;
  }
}
