// The three ways to the service: WebSocket, HTTP with text bodies, HTTP with pictures.
import { DEFAULT_MAX_PIECE_LENGTH, encodeCommand, pieceQueries, readAnswerPixels, splitPieces, decodeAnswerBmp } from './imageRoad.js';

export type RoadKind = 'websocket' | 'text' | 'image';

/** A failure of the road itself (nothing listening, refused, cut off), as opposed to a reply. */
export class RoadError extends Error {
  /** HTTP status when the service answered with a refusal (403). */
  readonly status: number;
  /** Nothing came back in time: the request hung rather than failed. */
  readonly timedOut: boolean;

  constructor(message: string, status = 0, timedOut = false) {
    super(message);
    this.name = 'RoadError';
    this.status = status;
    this.timedOut = timedOut;
  }
}

export function serviceUrl(port: number, scheme: 'http' | 'ws' = 'http'): string {
  return `${scheme}://127.0.0.1:${port}/`;
}

function withTimeout<T>(promise: Promise<T>, ms: number, onTimeout: () => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      onTimeout();
      reject(new RoadError(`no answer within ${ms} ms`, 0, true));
    }, ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** A WebSocket to the service; replies and events arrive through `onMessage`. */
export class WebSocketRoad {
  readonly kind = 'websocket' as const;
  onMessage: (text: string) => void = () => {};
  onClose: (reason: string) => void = () => {};
  private closedByUs = false;

  private constructor(
    readonly port: number,
    private readonly socket: WebSocket,
  ) {
    socket.onmessage = (event) => this.onMessage(typeof event.data === 'string' ? event.data : '');
    socket.onclose = (event) => {
      if (!this.closedByUs) {
        this.onClose(`WebSocket closed (code ${event.code})`);
      }
    };
    socket.onerror = null;
  }

  /** Opens the socket, says `hello` and waits for the first answer, which is the connect reply. */
  static open(port: number, hello: string, timeoutMs: number): Promise<{ road: WebSocketRoad; reply: string }> {
    let socket: WebSocket;
    try {
      socket = new WebSocket(serviceUrl(port, 'ws'));
    } catch (error) {
      return Promise.reject(new RoadError(String(error)));
    }
    const opened = new Promise<{ road: WebSocketRoad; reply: string }>((resolve, reject) => {
      socket.onopen = () => socket.send(hello);
      socket.onerror = () => reject(new RoadError(`WebSocket to port ${port} failed`));
      socket.onclose = () => reject(new RoadError(`WebSocket to port ${port} closed`));
      socket.onmessage = (event) => resolve({ road: new WebSocketRoad(port, socket), reply: String(event.data) });
    });
    return withTimeout(opened, timeoutMs, () => socket.close());
  }

  send(text: string): void {
    if (this.socket.readyState !== WebSocket.OPEN) {
      throw new RoadError('WebSocket is not open');
    }
    this.socket.send(text);
  }

  close(): void {
    this.closedByUs = true;
    this.socket.close();
  }
}

export interface HttpRoad {
  readonly kind: 'text' | 'image';
  readonly port: number;
  /** Sends one command text and resolves with the answer text. */
  exchange(text: string, timeoutMs: number): Promise<string>;
  /** Sends a detect request; resolves with the answer text ("detect" when the digest is right). */
  detect(query: string, timeoutMs: number): Promise<string>;
}

async function fetchRefusal(response: Response): Promise<RoadError> {
  const body = await response.text().catch(() => '');
  return new RoadError(body || `HTTP ${response.status}`, response.status);
}

/** Commands in POST bodies. The body is text/plain, so no preflight is needed. */
export class TextRoad implements HttpRoad {
  readonly kind = 'text' as const;

  constructor(readonly port: number) {}

  async exchange(text: string, timeoutMs: number): Promise<string> {
    const response = await this.request(serviceUrl(this.port), { method: 'POST', body: text }, timeoutMs);
    return response.text();
  }

  async detect(query: string, timeoutMs: number): Promise<string> {
    const response = await this.request(serviceUrl(this.port) + query, { method: 'GET' }, timeoutMs);
    return decodeAnswerBmp(await response.arrayBuffer());
  }

  private async request(url: string, init: RequestInit, timeoutMs: number): Promise<Response> {
    const abort = new AbortController();
    const request = fetch(url, { ...init, cache: 'no-store', credentials: 'omit', signal: abort.signal }).catch(
      (error) => {
        throw new RoadError(`HTTP request to port ${this.port} failed: ${error?.message ?? error}`);
      },
    );
    const response = await withTimeout(request, timeoutMs, () => abort.abort());
    if (!response.ok) {
      throw await fetchRefusal(response);
    }
    return response;
  }
}

let packageCounter = 0;
const packagePrefix = Math.floor(Math.random() * 0xffffffff).toString(16);

/** Commands in picture URLs; answers read back from the pictures' pixels. */
export class ImageRoad implements HttpRoad {
  readonly kind = 'image' as const;

  constructor(
    readonly port: number,
    private readonly maxPieceLength: number = DEFAULT_MAX_PIECE_LENGTH,
  ) {}

  async exchange(text: string, timeoutMs: number): Promise<string> {
    // Package ids are shared by every page of the service: make them unique.
    const sequence = `${packagePrefix}-${++packageCounter}`;
    const queries = pieceQueries(splitPieces(await encodeCommand(text), this.maxPieceLength), sequence);
    let answer = '';
    for (const query of queries) {
      answer = await this.load(query, timeoutMs);
    }
    return answer;
  }

  detect(query: string, timeoutMs: number): Promise<string> {
    return this.load(query, timeoutMs);
  }

  private load(query: string, timeoutMs: number): Promise<string> {
    const image = new Image();
    const loaded = new Promise<string>((resolve, reject) => {
      image.crossOrigin = 'anonymous';
      image.onload = () => {
        try {
          resolve(readImage(image));
        } catch (error) {
          reject(new RoadError(`answer picture unreadable: ${error}`));
        }
      };
      image.onerror = () => reject(new RoadError(`picture request to port ${this.port} failed`));
      image.src = serviceUrl(this.port) + query;
    });
    return withTimeout(loaded, timeoutMs, () => image.removeAttribute('src'));
  }
}

function readImage(image: HTMLImageElement): string {
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context || !canvas.width || !canvas.height) {
    return '';
  }
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  return readAnswerPixels(pixels.data, canvas.width, canvas.height);
}

/** Whether anything answers HTTP on the port at all, without being allowed to read it. */
export async function somethingAnswers(port: number, timeoutMs: number): Promise<boolean> {
  const abort = new AbortController();
  try {
    await withTimeout(fetch(serviceUrl(port), { mode: 'no-cors', cache: 'no-store', signal: abort.signal }), timeoutMs, () =>
      abort.abort(),
    );
    return true;
  } catch {
    return false;
  }
}
