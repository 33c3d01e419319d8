// The worker that decodes and draws a page-mode window's cells on the canvas the page handed over, so that the
// page's own thread stays free.
import { PageDecoders, PageDrawer, ToDrawer, handleDrawerMessage } from './pageDrawer.js';

export type ToWorker = ToDrawer | { t: 'init'; canvas: OffscreenCanvas } | { t: 'snapshot'; id: number } | { t: 'close' };

interface WorkerScope {
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  requestAnimationFrame?: (callback: () => void) => number;
  close(): void;
}
const scope = self as unknown as WorkerScope;

let canvas: OffscreenCanvas | null = null;
let drawer: PageDrawer | null = null;
let decoders: PageDecoders | null = null;

const report = (error: unknown) => scope.postMessage({ t: 'error', message: String((error as Error)?.message ?? error) });
// Workers without animation frames draw at about the screen's rate.
const requestFrame = (callback: () => void) => void (scope.requestAnimationFrame ? scope.requestAnimationFrame(callback) : setTimeout(callback, 16));

scope.onmessage = ({ data: message }) => {
  try {
    if (message.t === 'init') {
      canvas = message.canvas;
      drawer = new PageDrawer({ context: canvas.getContext('2d')!, requestFrame, drawn: (frames) => scope.postMessage({ t: 'drawn', frames }), onError: report });
      decoders = new PageDecoders(drawer, report);
      scope.postMessage({ t: 'ready' });
    } else if (message.t === 'snapshot') {
      createImageBitmap(canvas!).then(
        (bitmap) => scope.postMessage({ t: 'snapshot', id: message.id, bitmap }, [bitmap]),
        (error) => scope.postMessage({ t: 'snapshot', id: message.id, error: String(error) }),
      );
    } else if (message.t === 'close') {
      decoders?.reset();
      drawer?.reset();
      scope.close();
    } else if (drawer && decoders) {
      handleDrawerMessage(drawer, decoders, message);
    }
  } catch (error) {
    report(error);
  }
};
