// The three ways to the service: WebSocket, HTTP with text bodies, HTTP with pictures.
import { DEFAULT_MAX_PIECE_LENGTH, decodeAnswerBmp, encodeCommand, pieceQueries, readAnswerPixels, splitPieces } from './imageRoad.js';

export type RoadKind = 'websocket' | 'text' | 'image';

/** How long the goodbye of a closing HTTP session may take. */
const CLOSE_TIMEOUT_MS = 3000;

/** A failure of the road itself (nothing listening, refused, cut off), as opposed to a reply. */
export class RoadError extends Error {
  /**
   * @param status HTTP status when the service answered with a refusal (403).
   * @param timedOut Nothing came back in time: the request hung rather than failed.
   * @param code The body of a refusal: its code ("denied", "not-listed", ...), "" when unreadable.
   */
  constructor(
    message: string,
    readonly status = 0,
    readonly timedOut = false,
    readonly code = '',
  ) {
    super(message);
    this.name = 'RoadError';
  }
}

const serviceUrl = (port: number, scheme = 'http') => `${scheme}://127.0.0.1:${port}/`;

/** The object in a JSON text, or undefined when it holds none. */
export function parseObject(text: string): Record<string, any> | undefined {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : undefined;
  } catch {
    return undefined;
  }
}

/** `promise`, or a time-out after `ms`, which first gives the request up with `onTimeout`. */
function withTimeout<T>(promise: Promise<T>, ms: number, onTimeout: () => void): Promise<T> {
  let timer: ReturnType<typeof setTimeout>;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      onTimeout();
      reject(new RoadError(`no answer within ${ms} ms`, 0, true));
    }, ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

/** One session's way to the service. */
export interface Road {
  readonly kind: RoadKind;
  /** Sends one command text and resolves with its answer text. */
  exchange(text: string, timeoutMs: number, sequence?: string): Promise<string>;
  /** Ends the session on this road. */
  close(uuid: string): void;
}

type Waiter = [resolve: (text: string) => void, reject: (error: Error) => void];

/** A WebSocket to the service; replies are matched to commands by sequence, events go to `onEvent`. */
export class WebSocketRoad implements Road {
  readonly kind = 'websocket';
  onEvent: (event: Record<string, any>) => void = () => {};
  onClose: (reason: string) => void = () => {};
  /** Binary messages: the media of a page-mode window. */
  onMedia: (message: ArrayBuffer) => void = () => {};
  private readonly waiting = new Map<string, Waiter>();

  private constructor(private readonly socket: WebSocket) {
    socket.onmessage = (event) => (event.data instanceof ArrayBuffer ? this.onMedia(event.data) : this.received(String(event.data)));
    socket.onclose = (event) => this.onClose(this.ended(`WebSocket closed (code ${event.code})`));
  }

  /** Opens the socket, says `hello` and waits for the first answer, which is the connect reply. */
  static open(port: number, hello: string, timeoutMs: number): Promise<{ road: WebSocketRoad; reply: string }> {
    const socket = new WebSocket(serviceUrl(port, 'ws'));
    socket.binaryType = 'arraybuffer';
    const opened = new Promise<{ road: WebSocketRoad; reply: string }>((resolve, reject) => {
      socket.onopen = () => socket.send(hello);
      socket.onerror = socket.onclose = () => reject(new RoadError(`WebSocket to port ${port} failed`));
      socket.onmessage = (event) => resolve({ road: new WebSocketRoad(socket), reply: String(event.data) });
    });
    return withTimeout(opened, timeoutMs, () => socket.close());
  }

  exchange(text: string, timeoutMs: number, sequence = ''): Promise<string> {
    const reply = new Promise<string>((resolve, reject) => {
      if (this.socket.readyState !== WebSocket.OPEN) {
        throw new RoadError('WebSocket is not open');
      }
      this.waiting.set(sequence, [resolve, reject]);
      this.socket.send(text);
    });
    return withTimeout(reply, timeoutMs, () => this.waiting.delete(sequence));
  }

  close(): void {
    this.socket.onclose = null;
    this.socket.close();
    this.ended('closed');
  }

  private received(text: string): void {
    const message = parseObject(text);
    if (typeof message?.cmd === 'string') {
      this.onEvent(message);
      return;
    }
    // Replies come in command order; the empty reply carries no sequence.
    const sequence = text ? String(message?.sequence) : this.waiting.keys().next().value;
    const waiter = this.waiting.get(sequence!);
    this.waiting.delete(sequence!);
    waiter?.[0](text);
  }

  /** Fails the commands still waiting for a reply; returns `reason`. */
  private ended(reason: string): string {
    this.waiting.forEach(([, reject]) => reject(new RoadError(reason)));
    this.waiting.clear();
    return reason;
  }
}

/** The HTTP roads: commands in requests, events by long poll. */
export abstract class HttpRoad implements Road {
  abstract readonly kind: 'text' | 'image';

  constructor(readonly port: number) {}

  abstract exchange(text: string, timeoutMs: number): Promise<string>;

  /** Sends a query in the URL and resolves with the text of the answer picture. */
  abstract get(query: string, timeoutMs: number): Promise<string>;

  close(uuid: string): void {
    this.exchange(JSON.stringify({ cmd: 'system.disconnect', uuid }), CLOSE_TIMEOUT_MS).catch(() => {});
  }
}

/** Commands in POST bodies. The body is text/plain, so no preflight is needed. */
export class TextRoad extends HttpRoad {
  readonly kind = 'text';

  async exchange(text: string, timeoutMs: number): Promise<string> {
    return (await request(this.port, '', timeoutMs, { method: 'POST', body: text })).text();
  }

  async get(query: string, timeoutMs: number): Promise<string> {
    return decodeAnswerBmp(await (await request(this.port, query, timeoutMs)).arrayBuffer());
  }
}

let packageCounter = 0;
// Package ids are shared by every page of the service: make them unique.
const packagePrefix = Math.floor(Math.random() * 2 ** 32).toString(16);

/** Commands in picture URLs; answers read back from the pictures' pixels. */
export class ImageRoad extends HttpRoad {
  readonly kind = 'image';

  constructor(
    port: number,
    private readonly maxPieceLength = DEFAULT_MAX_PIECE_LENGTH,
  ) {
    super(port);
  }

  async exchange(text: string, timeoutMs: number): Promise<string> {
    let answer = '';
    const pieces = splitPieces(await encodeCommand(text), this.maxPieceLength);
    for (const query of pieceQueries(pieces, `${packagePrefix}-${++packageCounter}`)) {
      answer = await this.get(query, timeoutMs);
    }
    return answer;
  }

  get(query: string, timeoutMs: number): Promise<string> {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.src = serviceUrl(this.port) + query;
    const loaded = image.decode().then(
      () => readImage(image),
      () => {
        throw new RoadError(`picture request to port ${this.port} failed`);
      },
    );
    return withTimeout(loaded, timeoutMs, () => image.removeAttribute('src'));
  }
}

function readImage(image: HTMLImageElement): string {
  const { naturalWidth: width, naturalHeight: height } = image;
  const context = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true })!;
  context.drawImage(image, 0, 0);
  return readAnswerPixels(context.getImageData(0, 0, width, height).data, width, height);
}

/**
 * A fetch of the service's URL with `query` that gives up after `timeoutMs`; a refusal fails with its status
 * and text. An answer the page may not read (`no-cors`) is no refusal.
 */
async function request(port: number, query: string, timeoutMs: number, init?: RequestInit): Promise<Response> {
  const response = await fetch(serviceUrl(port) + query, {
    credentials: 'omit',
    ...init,
    cache: 'no-store',
    signal: AbortSignal.timeout(timeoutMs),
  }).catch((error) => {
    throw new RoadError(`HTTP request to port ${port} failed: ${error.message}`, 0, error.name === 'TimeoutError');
  });
  if (!response.ok && response.type !== 'opaque') {
    const code = (await response.text().catch(() => '')).trim();
    throw new RoadError(`HTTP ${response.status}${code && `: ${code.slice(0, 80)}`}`, response.status, false, code);
  }
  return response;
}

/** The name the service gives in its answer to `/access`, by which it is told from other servers. */
export const SERVICE_NAME = 'LocalService';

/**
 * What one port of the range is: the service (its `access` state for this page's origin and its version),
 * another server that answered, a server that took the connection and said nothing in time, or nothing
 * (nothing listening, or a request the browser refused).
 */
export type Probe =
  | { port: number; found: 'service'; access: string; version: string }
  | { port: number; found: 'other' | 'silent' | 'nothing' };

/** The service's answer to `/access`, or undefined when `text` is not one. */
function serviceAnswer(text: string): { access: string; version: string } | undefined {
  const answer = parseObject(text);
  return answer?.service === SERVICE_NAME && typeof answer.access === 'string' ? { access: answer.access, version: String(answer.version ?? '') } : undefined;
}

/** Asks `port` whether it is the service. Never held by the service, so it is bounded by a short `timeoutMs`. */
export async function probe(port: number, timeoutMs: number): Promise<Probe> {
  let text: string;
  try {
    text = await (await request(port, 'access', timeoutMs)).text();
  } catch (error) {
    const { status, timedOut } = error as RoadError;
    if (timedOut) {
      return { port, found: 'silent' };
    }
    // A refusal the page may read (the service words it as JSON too), or an answer it may not read at all.
    const found = status ? 'other' : (await somethingAnswers(port, timeoutMs)) ? 'other' : 'nothing';
    const refusal = status ? serviceAnswer((error as RoadError).code) : undefined;
    return refusal ? { port, found: 'service', ...refusal } : { port, found };
  }
  const answer = serviceAnswer(text);
  return answer ? { port, found: 'service', ...answer } : { port, found: 'other' };
}

/**
 * What the service says of this page's origin on `port`: `allowed`, `asking`, `undecided` or a refusal code.
 * Never held by the service, so a request that hangs is held by the browser.
 */
export async function accessState(port: number, timeoutMs: number): Promise<string> {
  try {
    return String(parseObject(await (await request(port, 'access', timeoutMs)).text())?.access);
  } catch (error) {
    if ((error as RoadError).status === 403) {
      return serviceAnswer((error as RoadError).code)?.access ?? (error as RoadError).code;
    }
    throw error;
  }
}

/** Whether anything answers HTTP on the port at all, without being allowed to read it. */
function somethingAnswers(port: number, timeoutMs: number): Promise<boolean> {
  return request(port, '', timeoutMs, { mode: 'no-cors' }).then(
    () => true,
    () => false,
  );
}
