import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_DECODE_QUEUE, MAX_QUEUED_PICTURES, PageDrawer, PageDecoders } from '../../dist/pageDrawer.js';
import { statusAfterEvent, statusLines } from '../../dist/pageStatus.js';
import { quotaTrimRange } from '../../dist/MseCell.js';
import { gridLayout } from '../support/mediaFrames.mjs';
import { parseLayout, parseMediaFrame } from '../../dist/pageMode.js';
import { KIND, FORMAT, mediaFrame } from '../support/mediaFrames.mjs';

/** A picture that knows whether it was closed, as VideoFrame and ImageBitmap must be. */
const picture = (name, width = 160, height = 90) => ({ name, width, height, closed: false, close() { this.closed = true; } });

/** A drawer on a recording 2D context whose animation frames run when the test says. */
function fixture(width = 320, height = 200) {
  const frames = [];
  const drawnReports = [];
  const calls = [];
  const context = {
    canvas: { width, height },
    fillStyle: '',
    font: '',
    textAlign: 'start',
    textBaseline: 'alphabetic',
    fillRect: (...args) => calls.push(['fillRect', context.fillStyle, ...args]),
    fillText: (text) => calls.push(['fillText', text]),
    drawImage: (image, ...at) => calls.push(['drawImage', image.name, ...at]),
  };
  const drawer = new PageDrawer({ context, requestFrame: (callback) => frames.push(callback), drawn: (cells) => drawnReports.push(cells) });
  drawer.setLayout(parseLayout(gridLayout(2, 2)));
  return {
    drawer,
    calls,
    drawnReports,
    pendingFrames: () => frames.length,
    /** Runs the animation frame the drawer asked for, and returns what it did. */
    runFrame() {
      calls.length = 0;
      frames.splice(0).forEach((callback) => callback());
      return calls.slice();
    },
  };
}

const images = (calls) => calls.filter((c) => c[0] === 'drawImage').map((c) => c[1]);
const texts = (calls) => calls.filter((c) => c[0] === 'fillText').map((c) => c[1]);

describe('page-mode drawing', () => {
  test('a cell draws at most one picture per animation frame, a burst in turn; past the bound the oldest is closed unseen', () => {
    const { drawer, runFrame, drawnReports, pendingFrames } = fixture();
    const pictures = ['a', 'b', 'c'].map((name) => picture(name));
    const other = picture('other');
    pictures.forEach((p, i) => drawer.offer(0, p, i * 40000));
    drawer.offer(3, other, 7);
    // One frame asked for, however many pictures arrived.
    assert.equal(pendingFrames(), 1);
    assert.deepEqual(pictures.map((p) => p.closed), [false, false, false]);
    assert.deepEqual(images(runFrame()), ['a', 'other']);
    // The rest of the burst, one per frame, each closing the one it follows on the canvas.
    assert.deepEqual(images(runFrame()), ['b']);
    assert.deepEqual(images(runFrame()), ['c']);
    assert.deepEqual(drawnReports, [[[0, 0], [3, 7]], [[0, 40000]], [[0, 80000]]]);
    assert.deepEqual(pictures.map((p) => p.closed), [true, true, false]);
    // Nothing new: no frame asked for, nothing drawn.
    assert.equal(pendingFrames(), 0);
    assert.deepEqual(runFrame(), []);

    // A burst past the bound: the oldest go unseen, closed; the newest are drawn in turn.
    const burst = Array.from({ length: MAX_QUEUED_PICTURES + 2 }, (_, i) => picture(`burst${i}`));
    burst.forEach((p, i) => drawer.offer(1, p, i));
    assert.deepEqual(burst.map((p) => p.closed), burst.map((_, i) => i < 2));
    const drawnBurst = [];
    while (pendingFrames()) {
      drawnBurst.push(...images(runFrame()));
    }
    assert.deepEqual(drawnBurst, burst.slice(2).map((p) => p.name));

    // The next picture replaces the shown one, which is closed once the new one is on the canvas.
    const next = picture('d');
    drawer.offer(0, next, 120000);
    assert.equal(pictures[2].closed, false);
    assert.deepEqual(images(runFrame()), ['d']);
    assert.equal(pictures[2].closed, true);
    assert.equal(next.closed, false);

    // A reset closes what is shown and what waits.
    const waiting = picture('e');
    drawer.offer(1, waiting, 0);
    drawer.reset();
    assert.deepEqual([next.closed, other.closed, waiting.closed], [true, true, true]);
  });

  test('cells are placed by the layout and the canvas size; a hidden cell is not drawn', () => {
    const { drawer, runFrame } = fixture();
    drawer.offer(1, picture('p'), 0);
    // Cell 1 is the top right quarter: 160 x 100 less the border, the 16:9 picture centred in it.
    assert.deepEqual(runFrame().find((c) => c[0] === 'drawImage'), ['drawImage', 'p', 0, 0, 160, 90, 161, 5, 158, 89]);
    const hidden = gridLayout(2, 2);
    hidden.cells[1].hidden = true;
    drawer.setLayout(parseLayout(hidden));
    drawer.offer(1, picture('q'), 0);
    assert.deepEqual(images(runFrame()), []);
    drawer.setLayout(parseLayout(gridLayout(2, 2, { fullScreenCell: 1 })));
    drawer.resize(640, 400);
    drawer.offer(1, picture('r'), 0);
    assert.deepEqual(runFrame().find((c) => c[0] === 'drawImage'), ['drawImage', 'r', 0, 0, 160, 90, 1, 20, 638, 359]);
  });

  test('a lost stream keeps its last picture dimmed under its word, an ended one without a state clears', () => {
    const { drawer, runFrame } = fixture();
    const last = picture('last');
    drawer.offer(0, last, 0);
    runFrame();
    drawer.setStatus(0, { reason: 'unauthorized', attempt: 0 });
    drawer.end(0);
    let calls = runFrame();
    const at = calls.findIndex((c) => c[0] === 'drawImage');
    assert.equal(calls[at][1], 'last');
    // Dimmed over the picture, then the word.
    assert.deepEqual(calls[at + 1].slice(0, 2), ['fillRect', 'rgba(0,0,0,0.6)']);
    assert.deepEqual(texts(calls), ['Unauthorized']);
    assert.equal(last.closed, false);
    // Live again: the word goes; the stream's end had already taken the picture away.
    drawer.setStatus(0, null);
    calls = runFrame();
    assert.deepEqual([images(calls), texts(calls)], [[], []]);

    // A stopped stream with no state: the cell is cleared.
    drawer.offer(2, picture('x'), 0);
    runFrame();
    drawer.end(2);
    assert.deepEqual(images(runFrame()), []);
  });
});

describe('lost stream states from the stream events', () => {
  const after = (events) => events.reduce((status, event) => {
    const change = statusAfterEvent({ wndIndex: 2, ...event }, status);
    return change ? change.status : status;
  }, null);
  const cases = [
    ['reconnecting with its attempt', [{ event: 'reconnecting', attempt: 3, waitMs: 1000 }], ['Reconnecting (attempt 3)']],
    ['unauthorized, then reconnecting', [{ event: 'error', reason: 'unauthorized' }, { event: 'reconnecting', attempt: 1 }], ['Unauthorized', 'reconnecting (attempt 1)']],
    ['not found', [{ event: 'error', reason: 'notFound' }], ['Not found']],
    ['ended', [{ event: 'ended' }], ['Ended']],
    ['too large', [{ event: 'error', reason: 'tooLarge' }], ['Too large']],
    ['the media process crashed', [{ event: 'error', reason: 'crashed' }, { event: 'reconnecting', attempt: 2 }], ['Crashed', 'reconnecting (attempt 2)']],
    ['the media process hung', [{ event: 'error', reason: 'hung' }], ['Not responding']],
    ['a reason not known here', [{ event: 'error', reason: 'somethingNew' }], ['Error']],
    ['a file that ended is not said to be reconnecting as ended', [{ event: 'ended' }, { event: 'reconnecting', attempt: 1 }], ['Reconnecting (attempt 1)']],
  ];
  for (const [name, events, lines] of cases) {
    test(name, () => assert.deepEqual(statusLines(after(events)), lines));
  }

  test('reconnected and firstFrame clear the state; events of no cell change nothing', () => {
    assert.equal(after([{ event: 'error', reason: 'unreachable' }, { event: 'reconnected', attempts: 2 }]), null);
    assert.equal(after([{ event: 'reconnecting', attempt: 1 }, { event: 'firstFrame' }]), null);
    assert.equal(statusAfterEvent({ event: 'error', reason: 'failed' }, null), undefined);
    assert.equal(statusAfterEvent({ event: 'voice', wndIndex: 0 }, null), undefined);
  });
});

describe('a full media source buffer', () => {
  const cases = [
    ['trims what played, keeping the moment shown', [[10, 30]], 25, [10, 24.5]],
    ['across several ranges', [[0, 5], [6, 20]], 12, [0, 11.5]],
    ['nothing behind the play position: nothing to trim', [[10, 30]], 10.2, null],
    ['an empty buffer', [], 3, null],
  ];
  for (const [name, ranges, currentTime, expected] of cases) {
    test(name, () => assert.deepEqual(quotaTrimRange(ranges, currentTime), expected));
  }
});

describe('decode-only frames after a seek', () => {
  /** A WebCodecs decoder that puts out each chunk's picture at once, in order, noting which are closed. */
  const closed = [];
  class FakeDecoder {
    constructor({ output }) {
      this.output = output;
      this.state = 'unconfigured';
      this.decodeQueueSize = 0;
    }
    configure() { this.state = 'configured'; }
    decode(chunk) {
      const frame = { name: `t${chunk.timestamp}`, timestamp: chunk.timestamp, close: () => closed.push(frame.name) };
      this.output(frame);
    }
    reset() {}
    close() { this.state = 'closed'; }
  }

  /**
   * Decoders of cell 0 (H.264) made of `Decoder` for `body`, which gets the names of the pictures offered
   * to the drawer and a way to send a frame; the browser's globals come back after it.
   */
  function withDecoders(Decoder, onError, body) {
    const saved = { VideoDecoder: globalThis.VideoDecoder, EncodedVideoChunk: globalThis.EncodedVideoChunk };
    globalThis.VideoDecoder = Decoder;
    globalThis.EncodedVideoChunk = class { constructor(init) { Object.assign(this, init); } };
    try {
      const offered = [];
      const decoders = new PageDecoders({ offer: (cell, frame) => offered.push(frame.name), end() {} }, onError);
      decoders.configure(0, FORMAT.h264, { codec: 'avc1.42c01e', width: 320, height: 240 });
      const send = (timestampUs, key, decodeOnly) =>
        decoders.video(parseMediaFrame(mediaFrame({ kind: KIND.video, format: FORMAT.h264, key, decodeOnly, timestampUs, payload: Buffer.from([0, 0, 0, 1, 0x65]) })));
      body({ offered, send });
    } finally {
      Object.assign(globalThis, saved);
    }
  }
  const noError = (error) => assert.fail(String(error));

  test('are decoded but never offered to the drawer; their pictures are closed', () => {
    withDecoders(FakeDecoder, noError, ({ offered, send }) => {
      // The key frame before the target and the frames up to it: decoded, none shown.
      send(0, true, true);
      send(40000, false, true);
      send(80000, false, false);
      send(120000, false, false);
      assert.deepEqual(offered, ['t80000', 't120000']);
      assert.deepEqual(closed, ['t0', 't40000']);
    });
  });

  /** A decoder that holds every chunk until drained, as a busy one does while a burst arrives. */
  class SlowDecoder extends FakeDecoder {
    held = [];
    decode(chunk) {
      this.held.push(chunk);
      this.decodeQueueSize = this.held.length;
    }
    drain() {
      this.held.splice(0).forEach((chunk) => super.decode(chunk));
      this.decodeQueueSize = 0;
    }
  }
  /** SlowDecoders that note each one made, newest last. */
  const slowDecoders = (made) =>
    class extends SlowDecoder {
      constructor(init) {
        super(init);
        this.fail = init.error;
        made.push(this);
      }
    };

  const shownFrames = Array.from({ length: MAX_DECODE_QUEUE }, (_, i) => `t${i}`);
  const queueCases = [
    // A key frame far before the target: the whole way to it arrives at once and fills the queue.
    ['a long lead-in reaches its target', MAX_DECODE_QUEUE * 3, true, ['t1000']],
    // Without a seek a full queue means the page falls behind: the rest waits for the next key frame.
    ['a full queue of shown frames waits for a key frame', MAX_DECODE_QUEUE, false, shownFrames],
  ];
  test('a decoder that fails on the way to a target leaves the queue bound in force', () => {
    const made = [];
    withDecoders(slowDecoders(made), () => {}, ({ offered, send }) => {
      send(0, true, true);
      send(1, false, true);
      made[0].fail(new Error('decoding failed'));
      for (let i = 0; i <= MAX_DECODE_QUEUE; ++i) {
        send(100 + i, i === 0, false);
      }
      made[1].drain();
      assert.deepEqual(offered, Array.from({ length: MAX_DECODE_QUEUE }, (_, i) => `t${100 + i}`));
    });
  });

  for (const [name, before, decodeOnly, expected] of queueCases) {
    test(name, () => {
      const made = [];
      withDecoders(slowDecoders(made), noError, ({ offered, send }) => {
        for (let i = 0; i < before; ++i) {
          send(i, i === 0, decodeOnly);
        }
        send(1000, false, false);
        made[0].drain();
        assert.deepEqual(offered, expected);
      });
    });
  }
});
