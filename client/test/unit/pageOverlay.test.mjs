import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { PageDrawer } from '../../dist/pageDrawer.js';
import { parseOverlay, drawOverlay, fitRect, parseLayout, parseMediaFrame, PagePointer } from '../../dist/pageMode.js';
import { ANALYTICS_COLOR } from '../../dist/pageOverlay.js';
import { KIND, mediaFrame, gridLayout } from '../support/mediaFrames.mjs';

const OPS = ['save', 'restore', 'beginPath', 'rect', 'clip', 'moveTo', 'lineTo', 'closePath', 'arc', 'stroke', 'fill', 'fillRect', 'strokeRect', 'fillText', 'drawImage'];

/** A 2D context that writes down each call with the style it was made in. */
function recordingContext(width = 320, height = 200) {
  const calls = [];
  const context = { canvas: { width, height }, fillStyle: '', strokeStyle: '', lineWidth: 1, globalAlpha: 1, font: '', textAlign: 'start', textBaseline: 'alphabetic' };
  for (const op of OPS) {
    context[op] = (...args) =>
      calls.push({ op, args: args.map((a) => a?.name ?? a), fill: context.fillStyle, stroke: context.strokeStyle, alpha: context.globalAlpha, lineWidth: context.lineWidth, font: context.font });
  }
  return { context, calls };
}

const ops = (calls, op) => calls.filter((c) => c.op === op).map((c) => c.args);
const update = (value) => parseOverlay(value);
const drawingOf = (value) => parseOverlay(value).drawing;
const shape = (fields) => ({ id: 1, color: '#ff0000', lineWidth: 2, ...fields });

function drawn(overlayJson, picture, clip = picture, objects = null, now) {
  const { context, calls } = recordingContext();
  drawOverlay(context, { drawing: drawingOf(overlayJson), objects, images: [] }, picture, clip, now);
  return calls;
}

describe('drawing the overlay over a picture', () => {
  // A 16:9 picture in a cell's inside; keep-aspect fits it (bars above and below), fill stretches it.
  const rectangle = { shapes: [shape({ type: 'rect', points: [[0.25, 0.2], [0.75, 0.8]] })] };
  const cases = [
    ['keep-aspect, 640 x 480', { left: 0, top: 0, width: 640, height: 480 }, 'keep', [160, 132, 320, 216]],
    ['fill, 640 x 480', { left: 0, top: 0, width: 640, height: 480 }, 'fill', [160, 96, 320, 288]],
    ['keep-aspect, 320 x 240', { left: 0, top: 0, width: 320, height: 240 }, 'keep', [80, 66, 160, 108]],
    ['fill, 320 x 240', { left: 0, top: 0, width: 320, height: 240 }, 'fill', [80, 48, 160, 144]],
    ['keep-aspect, a cell away from the corner', { left: 100, top: 50, width: 320, height: 240 }, 'keep', [180, 116, 160, 108]],
  ];
  for (const [name, inside, mode, expected] of cases) {
    test(`a rectangle: ${name}`, () => {
      const picture = mode === 'keep' ? fitRect(1280, 720, inside) : inside;
      const calls = drawn(rectangle, picture, inside);
      assert.deepEqual(ops(calls, 'strokeRect'), [expected]);
      assert.equal(calls.find((c) => c.op === 'strokeRect').stroke, '#ff0000');
      assert.equal(calls.find((c) => c.op === 'strokeRect').lineWidth, 2);
      // Nothing leaves the cell: the clip comes first.
      assert.deepEqual(calls.slice(0, 4).map((c) => c.op), ['save', 'beginPath', 'rect', 'clip']);
      assert.deepEqual(calls[2].args, [inside.left, inside.top, inside.width, inside.height]);
      assert.equal(calls.at(-1).op, 'restore');
    });
  }

  const picture = { left: 0, top: 0, width: 300, height: 200 };

  test('a grid outlines every cell and fills the cells that are on', () => {
    const calls = drawn({ shapes: [shape({ type: 'grid', points: [[0, 0], [1, 1]], rows: 2, columns: 3, cells: '100001', fill: '#00ff00', fillOpacity: 0.5 })] }, picture);
    assert.deepEqual(ops(calls, 'strokeRect'), [
      [0, 0, 100, 100], [100, 0, 100, 100], [200, 0, 100, 100],
      [0, 100, 100, 100], [100, 100, 100, 100], [200, 100, 100, 100],
    ]);
    const fills = calls.filter((c) => c.op === 'fillRect');
    assert.deepEqual(fills.map((c) => c.args), [[0, 0, 100, 100], [200, 100, 100, 100]]);
    assert.ok(fills.every((c) => c.fill === '#00ff00' && c.alpha === 0.5));
    // Outlines are not see-through.
    assert.ok(calls.filter((c) => c.op === 'strokeRect').every((c) => c.alpha === 1));
  });

  test('a polygon is closed, filled with its opacity, then outlined', () => {
    const calls = drawn({ shapes: [shape({ type: 'polygon', points: [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]], fill: '#0000ff', fillOpacity: 0.25 })] }, picture);
    const path = calls.filter((c) => ['moveTo', 'lineTo', 'closePath', 'fill', 'stroke'].includes(c.op));
    assert.deepEqual(path.map((c) => [c.op, ...c.args]), [['moveTo', 30, 20], ['lineTo', 270, 20], ['lineTo', 150, 180], ['closePath'], ['fill'], ['stroke']]);
    assert.deepEqual([path[4].fill, path[4].alpha, path[5].alpha], ['#0000ff', 0.25, 1]);
  });

  test('a polygon without a fill, or with opacity 0, is only outlined', () => {
    for (const extra of [{}, { fill: '#0000ff', fillOpacity: 0 }]) {
      const calls = drawn({ shapes: [shape({ type: 'polygon', points: [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]], ...extra })] }, picture);
      assert.deepEqual(ops(calls, 'fill'), []);
      assert.equal(ops(calls, 'stroke').length, 1);
    }
  });

  test('texts: their height a fraction of the picture, at their place; a clock adds the time', () => {
    const now = new Date(2026, 0, 2, 3, 4, 5);
    const calls = drawn({ texts: [{ id: 1, text: 'Gate 3', x: 0.02, y: 0.03, size: 0.05, color: '#ffffff' }, { id: 2, text: 'Cam', x: 0.5, y: 0.5, size: 0.1, color: '#00ffff', clock: true }] }, picture, picture, null, now);
    const texts = calls.filter((c) => c.op === 'fillText');
    assert.deepEqual(texts.map((c) => [c.args, c.font, c.fill]), [
      [['Gate 3', 6, 6], '10px sans-serif', '#ffffff'],
      [['Cam 2026-01-02 03:04:05', 150, 100], '20px sans-serif', '#00ffff'],
    ]);
  });

  const lineCases = [
    ['leftToRight: along the right-hand normal', 'leftToRight', [[150, 124]]],
    ['rightToLeft: the other way', 'rightToLeft', [[150, 76]]],
    ['both', 'both', [[150, 124], [150, 76]]],
    ['none', 'none', []],
  ];
  for (const [name, direction, tips] of lineCases) {
    test(`a crossing line's arrow, ${name}`, () => {
      const calls = drawn({ shapes: [shape({ type: 'line', points: [[0.1, 0.5], [0.9, 0.5]], direction })] }, picture);
      const moves = ops(calls, 'moveTo');
      const lines = ops(calls, 'lineTo');
      // The line itself, then per arrow a shaft from the middle and a head around its tip.
      assert.deepEqual([moves[0], lines[0]], [[30, 100], [270, 100]]);
      assert.deepEqual(lines.slice(1).filter((_, i) => i % 3 === 0), tips);
      assert.ok(moves.slice(1).filter((_, i) => i % 2 === 0).every((at) => at[0] === 150 && at[1] === 100));
    });
  }

  test('a selected shape has 6 x 6 handles on its points; a label sits at its first point', () => {
    const calls = drawn({ shapes: [shape({ type: 'rect', points: [[0.1, 0.1], [0.5, 0.5]], selected: true, label: 'door' })] }, picture);
    assert.deepEqual(ops(calls, 'fillRect'), [[27, 17, 6, 6], [147, 97, 6, 6]]);
    assert.deepEqual(ops(calls, 'fillText'), [['door', 32, 18]]);
  });

  test('a point is a dot of its colour', () => {
    const calls = drawn({ shapes: [shape({ type: 'point', points: [[0.5, 0.5]], color: '#123456' })] }, picture);
    const arc = calls.find((c) => c.op === 'arc');
    assert.deepEqual(arc.args.slice(0, 2), [150, 100]);
    assert.equal(calls.find((c) => c.op === 'fill').fill, '#123456');
  });

  test("analytics objects are boxed with their label while the drawing's analytics is on", () => {
    const objects = { timestampUs: 5, objects: [{ label: 'Human', x: 0.1, y: 0.2, width: 0.2, height: 0.5 }] };
    const on = drawn({ analytics: true }, picture, picture, objects);
    const box = on.find((c) => c.op === 'strokeRect');
    assert.deepEqual([box.args, box.stroke], [[30, 40, 60, 100], ANALYTICS_COLOR]);
    assert.deepEqual(ops(on, 'fillText'), [['Human', 30, 38]]);
    assert.deepEqual(ops(drawn({ analytics: false }, picture, picture, objects), 'strokeRect'), []);
  });
});

describe('overlay messages', () => {
  test('an overlay frame is kind 5 of its cell, a key frame', () => {
    const packet = parseMediaFrame(mediaFrame({ kind: KIND.overlay, cell: 7, payload: { shapes: [] } }));
    assert.deepEqual([packet.kind, packet.cell, packet.keyFrame], [5, 7, true]);
  });

  test('a message with only analytics objects replaces the objects; any other the drawing', () => {
    const objects = parseOverlay({ analytics: { timestampUs: 123, objects: [{ id: '7', label: 'Human', x: 0.1, y: 0.2, width: 0.1, height: 0.3 }, { id: '8', x: 'left' }] } });
    assert.deepEqual(objects, { objects: { timestampUs: 123, objects: [{ label: 'Human', x: 0.1, y: 0.2, width: 0.1, height: 0.3 }] } });
    assert.deepEqual(parseOverlay({}), { drawing: { shapes: [], texts: [], pictures: [], analytics: false } });
    assert.equal(parseOverlay({ analytics: true }).drawing.analytics, true);
  });

  test('shapes that are not well formed are left out, the others kept; values out of range are bounded', () => {
    const { shapes } = drawingOf({
      shapes: [
        { type: 'polygon', points: [[0, 0], [1, 1]] },
        { type: 'polygon', points: Array.from({ length: 33 }, (_, i) => [i / 33, 0]) },
        { type: 'grid', points: [[0, 0], [1, 1]], rows: 2, columns: 2, cells: '101' },
        { type: 'grid', points: [[0, 0], [1, 1]], rows: 65, columns: 1, cells: '1'.repeat(65) },
        { type: 'circle', points: [[0, 0]] },
        { type: 'rect', points: [[0, 0], [1, 'x']] },
        { type: 'rect', points: [[-1, 0.5], [2, 0.6]], lineWidth: 40, color: 'red', direction: 'up' },
      ],
    });
    assert.equal(shapes.length, 1);
    assert.deepEqual(shapes[0].points, [[0, 0.5], [1, 0.6]]);
    assert.deepEqual([shapes[0].lineWidth, shapes[0].color], [16, '#ff0000']);
  });

  test('pictures: their pixels decoded; a wrong length, too many pixels or too many pictures left out', () => {
    const rgba = (bytes) => Buffer.from(bytes).toString('base64');
    const good = { x: 0.8, y: 0.8, width: 0.1, height: 0.1, opacity: 0.5, pixelWidth: 1, pixelHeight: 2, rgba: rgba([1, 2, 3, 4, 5, 6, 7, 8]) };
    const { pictures } = drawingOf({
      pictures: [good, { ...good, rgba: rgba([1, 2, 3]) }, { ...good, pixelWidth: 257, pixelHeight: 256, rgba: '' }, { ...good, rgba: '!!' }],
    });
    assert.equal(pictures.length, 1);
    assert.deepEqual([...pictures[0].rgba], [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.equal(drawingOf({ pictures: Array(9).fill(good) }).pictures.length, 8);
  });
});

/** A drawer of a 2 x 2 layout on a recording context, its animation frames run by the test. */
function drawerFixture({ makeImage } = {}) {
  const { context, calls } = recordingContext();
  const frames = [];
  const drawer = new PageDrawer({ context, requestFrame: (callback) => frames.push(callback), drawn: () => {}, makeImage });
  drawer.setLayout(parseLayout(gridLayout(2, 2)));
  return {
    drawer,
    context,
    runFrame() {
      calls.length = 0;
      frames.splice(0).forEach((callback) => callback());
      return calls.slice();
    },
    calls,
  };
}
const picture = (name, width = 160, height = 90) => ({ name, width, height, close() { this.closed = true; } });
const whole = { shapes: [shape({ type: 'rect', points: [[0, 0], [1, 1]] })] };

describe('a cell draws its overlay', () => {
  test('exactly over its picture, following the layout and the canvas size', () => {
    const { drawer, runFrame, calls } = drawerFixture();
    drawer.offer(1, picture('p'), 0);
    drawer.overlay(1, update(whole));
    let frame = runFrame();
    assert.deepEqual(ops(frame, 'drawImage'), [['p', 0, 0, 160, 90, 161, 5, 158, 89]]);
    assert.deepEqual(ops(frame, 'strokeRect'), [[161, 5, 158, 89]]);
    // Cell 1 alone over a larger canvas: drawn again at once, the overlay on the picture's new place.
    calls.length = 0;
    drawer.setLayout(parseLayout(gridLayout(2, 2, { fullScreenCell: 1 })));
    drawer.resize(640, 400);
    assert.deepEqual(ops(calls, 'drawImage').at(-1), ['p', 0, 0, 160, 90, 1, 20, 638, 359]);
    assert.deepEqual(ops(calls, 'strokeRect').at(-1), [1, 20, 638, 359]);
  });

  // Cell 1's inside is 158 x 98 from (161, 1) on the 320 x 200 canvas, and 638 x 398 from (1, 1) alone on 640 x 400.
  const placements = [
    ['filled: the whole inside', { fill: true }, [0, 0, 160, 90, 161, 1, 158, 98], [0, 0, 160, 90, 1, 1, 638, 398]],
    ['zoomed on the lower right quarter, aspect kept', { zoom: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 } }, [80, 45, 80, 45, 161, 5, 158, 89], [80, 45, 80, 45, 1, 20, 638, 359]],
    ['zoomed and filled', { fill: true, zoom: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 } }, [80, 45, 80, 45, 161, 1, 158, 98], [80, 45, 80, 45, 1, 1, 638, 398]],
  ];
  for (const [name, mode, small, large] of placements) {
    test(`a shape stays on its part of the scene: ${name}, at two sizes`, () => {
      const { drawer, runFrame, calls } = drawerFixture();
      const withMode = (layout) => ({ ...layout, cells: layout.cells.map((cell) => (cell.index === 1 ? { ...cell, ...mode } : cell)) });
      drawer.setLayout(parseLayout(withMode(gridLayout(2, 2))));
      drawer.offer(1, picture('p'), 0);
      // The lower right quarter of the picture, and a shape off the zoomed part.
      const quarter = shape({ type: 'rect', points: [[0.5, 0.5], [1, 1]] });
      const corner = shape({ id: 2, type: 'rect', points: [[0, 0], [0.25, 0.25]], color: '#00ff00' });
      drawer.overlay(1, update({ shapes: [quarter, corner] }));
      const check = (frame, [sx, sy, sw, sh, left, top, width, height]) => {
        assert.deepEqual(ops(frame, 'drawImage').at(-1), ['p', sx, sy, sw, sh, left, top, width, height]);
        const strokes = frame.filter((c) => c.op === 'strokeRect');
        const red = strokes.filter((c) => c.stroke === '#ff0000').at(-1).args;
        if (mode.zoom) {
          // The zoomed quarter is the whole target; what lies outside it is clipped away.
          assert.deepEqual(red, [left, top, width, height]);
          assert.deepEqual(ops(frame, 'rect').at(-1), [left, top, width, height]);
        } else {
          const [x, y] = [left + width / 2, top + height / 2].map(Math.round);
          assert.deepEqual(red, [x, y, left + width - x, top + height - y]);
          assert.deepEqual(strokes.filter((c) => c.stroke === '#00ff00').at(-1).args, [left, top, Math.round(left + width / 4) - left, Math.round(top + height / 4) - top]);
        }
      };
      check(runFrame(), small);
      calls.length = 0;
      drawer.setLayout(parseLayout(withMode(gridLayout(2, 2, { fullScreenCell: 1 }))));
      drawer.resize(640, 400);
      check(calls, large);
    });
  }

  test('a drawing keeps the objects, objects keep the drawing; the end of the stream forgets both', () => {
    const { drawer, runFrame } = drawerFixture();
    const boxes = (frame) => frame.filter((c) => c.op === 'strokeRect').map((c) => c.stroke);
    drawer.offer(0, picture('p'), 0);
    drawer.overlay(0, update({ analytics: true, shapes: whole.shapes }));
    drawer.overlay(0, update({ analytics: { timestampUs: 1, objects: [{ x: 0, y: 0, width: 0.5, height: 0.5 }] } }));
    assert.deepEqual(boxes(runFrame()), ['#ff0000', ANALYTICS_COLOR]);
    drawer.overlay(0, update({ analytics: true, shapes: [] }));
    assert.deepEqual(boxes(runFrame()), [ANALYTICS_COLOR]);

    drawer.end(0);
    drawer.offer(0, picture('r'), 2);
    assert.deepEqual(boxes(runFrame()), []);
  });

  test('analytics objects are drawn with the picture of their time: early ones wait for it, late ones go at once', () => {
    const { drawer, runFrame } = drawerFixture();
    const objectsAt = (timestampUs, x) => update({ analytics: { timestampUs, objects: [{ x, y: 0, width: 0.5, height: 0.5 }] } });
    const boxLeft = (frame) => frame.filter((c) => c.op === 'strokeRect').map((c) => c.args[0]);
    drawer.overlay(0, update({ analytics: true }));
    drawer.offer(0, picture('p'), 1000);
    runFrame();
    drawer.overlay(0, objectsAt(3000, 0.5));
    drawer.overlay(0, objectsAt(2000, 0.25));
    drawer.offer(0, picture('q'), 1040);
    assert.deepEqual(boxLeft(runFrame()), []);
    drawer.offer(0, picture('r'), 2000);
    // Cell 0's picture is 158 wide from x 1.
    assert.deepEqual(boxLeft(runFrame()), [41]);
    drawer.offer(0, picture('s'), 3500);
    assert.deepEqual(boxLeft(runFrame()), [80]);
    drawer.overlay(0, objectsAt(3400, 0));
    assert.deepEqual(boxLeft(runFrame()), [1]);
  });

  test('a picture overlay is drawn once it is an image, with its opacity; one replaced meanwhile is closed', async () => {
    const made = [];
    const makeImage = (rgba, width, height) => {
      const image = picture(`image${made.length}`, width, height);
      made.push(image);
      return Promise.resolve(image);
    };
    const { drawer, runFrame } = drawerFixture({ makeImage });
    drawer.offer(0, picture('p'), 0);
    const overlay = { pictures: [{ x: 0.5, y: 0.5, width: 0.25, height: 0.25, opacity: 0.7, pixelWidth: 1, pixelHeight: 1, rgba: 'AAAAAA==' }] };
    drawer.overlay(0, update(overlay));
    drawer.overlay(0, update(overlay));
    await Promise.resolve();
    const frame = runFrame();
    const shown = frame.filter((c) => c.op === 'drawImage' && c.args[0] !== 'p');
    // Cell 0's picture is 158 x 89 at (1, 5).
    assert.deepEqual(shown.map((c) => [c.args, c.alpha]), [[['image1', 80, 50, 40, 22], 0.7]]);
    assert.deepEqual(made.map((image) => image.closed === true), [true, false]);
    drawer.end(0);
    assert.equal(made[1].closed, true);
  });
});

/** The page's pointer over an element 200 x 100 at (0, 0), its animation frames run by the test. */
function pointerFixture() {
  const listeners = {};
  const sent = [];
  const frames = [];
  const target = {
    addEventListener: (type, listener) => (listeners[type] = listener),
    removeEventListener: (type) => delete listeners[type],
    getBoundingClientRect: () => ({ left: 0, top: 0, width: 200, height: 100 }),
    setPointerCapture: () => {},
  };
  new PagePointer(target, {
    send: (x, y, action, button) => sent.push(button ? `${action} ${button} ${x},${y}` : `${action} ${x},${y}`),
    requestFrame: (callback) => frames.push(callback),
  });
  const fire = (type, x, y, extra = {}) => listeners[type]({ pointerId: 1, button: 0, clientX: x, clientY: y, detail: 1, ...extra });
  return { sent, fire, frame: () => frames.splice(0).forEach((callback) => callback()) };
}

describe('the page pointer', () => {
  test('a click that hardly moves stays a click; a double click is sent as before', () => {
    const { sent, fire } = pointerFixture();
    fire('pointerdown', 50, 50);
    fire('pointermove', 52, 51);
    fire('pointerup', 52, 51);
    fire('click', 52, 51);
    fire('pointerdown', 52, 51);
    fire('pointerup', 52, 51);
    fire('click', 52, 51, { detail: 2 });
    fire('dblclick', 52, 51);
    assert.deepEqual(sent, ['click 0.26,0.51', 'doubleClick 0.26,0.51']);
  });

  test('a drag: press where the button went down, one move per animation frame, release; its click is not sent', () => {
    const { sent, fire, frame } = pointerFixture();
    fire('pointerdown', 20, 10);
    fire('pointermove', 40, 20);
    fire('pointermove', 60, 30);
    frame();
    fire('pointermove', 100, 50);
    // A move outside the element is bounded to its edge.
    fire('pointermove', 300, 60);
    fire('pointerup', 300, 60);
    frame();
    fire('click', 300, 60);
    fire('dblclick', 300, 60);
    assert.deepEqual(sent, ['press left 0.1,0.1', 'move left 0.3,0.3', 'move left 1,0.6', 'release left 1,0.6']);
  });

  test('a drag ends when its pointer is up, whichever button went last', () => {
    const { sent, fire } = pointerFixture();
    fire('pointerdown', 100, 50, { button: 2 });
    fire('pointermove', 120, 50, { button: 0 });
    fire('pointerup', 120, 50, { button: 0 });
    fire('pointerdown', 20, 10);
    fire('pointermove', 60, 30);
    fire('pointerup', 60, 30);
    assert.deepEqual(sent, ['press right 0.5,0.5', 'move right 0.6,0.5', 'release right 0.6,0.5', 'press left 0.1,0.1', 'move left 0.3,0.3', 'release left 0.3,0.3']);
  });

  test('the right button: a click is a press and a release, a drag as the left one', () => {
    const { sent, fire } = pointerFixture();
    fire('pointerdown', 100, 50, { button: 2 });
    fire('pointerup', 100, 50, { button: 2 });
    fire('pointerdown', 100, 50, { button: 2 });
    fire('pointermove', 120, 50, { button: -1 });
    fire('pointerup', 120, 50, { button: 2 });
    assert.deepEqual(sent, ['press right 0.5,0.5', 'release right 0.5,0.5', 'press right 0.5,0.5', 'move right 0.6,0.5', 'release right 0.6,0.5']);
  });

  test('a drag the browser cancels is released; other pointers are ignored meanwhile', () => {
    const { sent, fire } = pointerFixture();
    fire('pointerdown', 20, 10);
    fire('pointermove', 60, 30);
    fire('pointerdown', 90, 90, { pointerId: 2 });
    fire('pointermove', 90, 90, { pointerId: 2 });
    fire('pointercancel', 60, 30);
    fire('click', 60, 30);
    assert.deepEqual(sent, ['press left 0.1,0.1', 'move left 0.3,0.3', 'release left 0.3,0.3']);
  });
});
