import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { refusalKind } from '../../dist/index.js';
import { parseMediaFrame, packetJson, parseLayout, placeCells, borderStrips, insideBorder, fitRect, placePicture, pointFraction } from '../../dist/pageMode.js';
import { KIND, FORMAT, mediaFrame, gridLayout } from '../support/mediaFrames.mjs';

describe('binary media frames', () => {
  test('every header field is read, big-endian, with the payload after 24 bytes', () => {
    const payload = Buffer.from([0, 0, 0, 1, 0x65, 0xaa]);
    const frame = mediaFrame({ kind: KIND.video, cell: 254, format: FORMAT.h264, key: false, discontinuity: true, decodeOnly: true, timestampUs: 2 ** 40 + 3, durationUs: 40000, payload });
    const packet = parseMediaFrame(frame);
    assert.deepEqual({ ...packet, payload: Buffer.from(packet.payload) }, {
      kind: KIND.video,
      cell: 254,
      format: FORMAT.h264,
      keyFrame: false,
      discontinuity: true,
      decodeOnly: true,
      timestampUs: 2 ** 40 + 3,
      durationUs: 40000,
      payload,
    });
  });

  test('an unknown timestamp stays -1, and a frame inside a larger buffer is read from its own offset', () => {
    const frame = mediaFrame({ kind: KIND.end, cell: 3 });
    const larger = Buffer.concat([Buffer.from('xxxx'), frame]);
    const packet = parseMediaFrame(new Uint8Array(larger.buffer, larger.byteOffset + 4, frame.length));
    assert.equal(packet.timestampUs, -1);
    assert.equal(packet.cell, 3);
    assert.equal(packet.keyFrame, true);
    assert.equal(packet.payload.length, 0);
  });

  const broken = [
    ['shorter than the header', () => mediaFrame({ kind: KIND.end }).subarray(0, 23), /short header/],
    ['another magic', () => Object.assign(mediaFrame({ kind: KIND.end }), { 0: 0x4d }), /not a media frame/],
    ['a newer version', () => Object.assign(mediaFrame({ kind: KIND.end }), { 2: 2 }), /version 2/],
    ['an unknown kind', () => Object.assign(mediaFrame({ kind: KIND.end }), { 3: 6 }), /kind 6/],
    ['a payload cut short', () => mediaFrame({ kind: KIND.video, payload: Buffer.alloc(10) }).subarray(0, 30), /length 10 where 6/],
    ['bytes after the payload', () => Buffer.concat([mediaFrame({ kind: KIND.video, payload: Buffer.alloc(2) }), Buffer.alloc(1)]), /length 2 where 3/],
  ];
  for (const [name, make, reason] of broken) {
    test(`a message with ${name} is refused with its reason`, () => {
      const result = parseMediaFrame(make());
      assert.equal(typeof result, 'string');
      assert.match(result, reason);
    });
  }

  test('config JSON is read; a payload that is not a JSON object is none', () => {
    const config = { track: 'video', format: 5, codec: 'jpeg', width: 320, height: 240 };
    assert.deepEqual(packetJson(parseMediaFrame(mediaFrame({ kind: KIND.config, payload: config }))), config);
    for (const text of ['', 'not json', '[1,2]', '7', 'null']) {
      assert.equal(packetJson(parseMediaFrame(mediaFrame({ kind: KIND.config, payload: Buffer.from(text) }))), undefined, text);
    }
  });
});

describe('the cell grid on a canvas', () => {
  test('a 2 x 2 grid on an odd-sized canvas: cells meet without gap or overlap and cover it all', () => {
    const cells = placeCells(parseLayout(gridLayout(2, 2)), 101, 75);
    assert.deepEqual(cells.map((c) => c.rect), [
      { left: 0, top: 0, width: 51, height: 38 },
      { left: 51, top: 0, width: 50, height: 38 },
      { left: 0, top: 38, width: 51, height: 37 },
      { left: 51, top: 38, width: 50, height: 37 },
    ]);
    assert.deepEqual(cells.map((c) => c.selected), [true, false, false, false]);
  });

  const layouts = [
    ['hidden cells are not drawn', { ...gridLayout(2, 2), cells: gridLayout(2, 2).cells.map((c) => ({ ...c, hidden: c.index % 2 === 1 })) }, [0, 2]],
    ['the full-screen cell alone covers the canvas', gridLayout(2, 2, { fullScreenCell: 3 }), [3]],
    ['a full-screen cell that is hidden or absent leaves the grid', { ...gridLayout(2, 1, { fullScreenCell: 1 }), cells: gridLayout(2, 1).cells.map((c) => ({ ...c, hidden: c.index === 1 })) }, [0]],
    ['a cell of no size is not drawn', { ...gridLayout(1, 1), cells: [{ index: 0, x: 0.5, y: 0, width: 0, height: 1 }] }, []],
  ];
  for (const [name, layout, shown] of layouts) {
    test(name, () => {
      const cells = placeCells(parseLayout(layout), 200, 100);
      assert.deepEqual(cells.map((c) => c.index), shown);
      if (layout.fullScreenCell === 3) {
        assert.deepEqual(cells[0].rect, { left: 0, top: 0, width: 200, height: 100 });
      }
    });
  }

  test('values out of range are clamped, cells without an index dropped, bad colours keep their defaults', () => {
    const layout = parseLayout({
      cells: [{ index: 0, x: -1, y: 0.5, width: 3, height: 'wide' }, { x: 0 }, null],
      selected: 'one',
      colors: { background: 'red; url(x)', border: '#00ff00' },
      borderWidth: 1e9,
    });
    assert.deepEqual(layout.cells, [{ index: 0, x: 0, y: 0.5, width: 1, height: 0, hidden: false, fill: false, zoom: null }]);
    assert.equal(layout.selected, -1);
    assert.equal(layout.colors.background, '#000000');
    assert.equal(layout.colors.border, '#00ff00');
    assert.ok(layout.borderWidth <= 64);
    // A cell reaching past the edge ends at it.
    const [cell] = placeCells(parseLayout({ cells: [{ index: 0, x: 0.5, y: 0, width: 0.8, height: 1 }] }), 100, 10);
    assert.deepEqual(cell.rect, { left: 50, top: 0, width: 50, height: 10 });
  });

  test('border strips lie inside the cell and leave exactly its inside', () => {
    const rect = { left: 10, top: 20, width: 30, height: 16 };
    for (const width of [0, 1, 3]) {
      const strips = borderStrips(rect, width);
      const inner = insideBorder(rect, width);
      const area = strips.reduce((sum, s) => sum + s.width * s.height, 0);
      assert.equal(area + inner.width * inner.height, rect.width * rect.height, `border ${width}`);
      for (const s of strips) {
        assert.ok(s.left >= rect.left && s.top >= rect.top && s.left + s.width <= 40 && s.top + s.height <= 36);
      }
    }
    // A border wider than the cell leaves no inside, never a negative one.
    assert.deepEqual(insideBorder({ left: 0, top: 0, width: 5, height: 4 }, 9), { left: 2, top: 2, width: 1, height: 0 });
  });

  const fits = [
    ['a wide picture in a tall cell: full width, centred vertically', [1280, 720], { left: 0, top: 0, width: 100, height: 100 }, { left: 0, top: 22, width: 100, height: 56 }],
    ['a tall picture in a wide cell: full height, centred horizontally', [720, 1280], { left: 10, top: 10, width: 200, height: 100 }, { left: 82, top: 10, width: 56, height: 100 }],
    ['the same shape fills the cell', [640, 360], { left: 5, top: 5, width: 320, height: 180 }, { left: 5, top: 5, width: 320, height: 180 }],
    ['a picture of no size draws nothing', [0, 360], { left: 5, top: 5, width: 320, height: 180 }, { left: 5, top: 5, width: 0, height: 0 }],
  ];
  for (const [name, [w, h], area, expected] of fits) {
    test(`aspect ratio: ${name}`, () => assert.deepEqual(fitRect(w, h, area), expected));
  }

  test('click points become fractions of the element, clamped to it', () => {
    const box = { left: 100, top: 50, width: 400, height: 200 };
    assert.deepEqual(pointFraction(200, 100, box), { x: 0.25, y: 0.25 });
    assert.deepEqual(pointFraction(90, 400, box), { x: 0, y: 1 });
    assert.deepEqual(pointFraction(100, 50, { ...box, width: 0 }), { x: 0, y: 0 });
  });
});

describe('refusals by their code', () => {
  const cases = [
    ['denied', 'origin-denied'],
    ['not-listed', 'origin-not-listed'],
    ['bad-host', 'host-refused'],
    // Unreadable, unknown, or a name every object has: a plain refusal.
    ['', 'origin-refused'],
    ['Denied', 'origin-refused'],
    ['toString', 'origin-refused'],
    ['__proto__', 'origin-refused'],
  ];
  for (const [code, kind] of cases) {
    test(`"${code}" is ${kind}`, () => assert.equal(refusalKind(code), kind));
  }
});

describe('the picture in its cell, as the library places it in a window', () => {
  // A 160 x 90 picture in two cell insides: wide (bars above and below) and square, away from the origin.
  const wide = { left: 0, top: 0, width: 320, height: 240 };
  const square = { left: 10, top: 20, width: 200, height: 200 };
  const quarter = { x: 0.5, y: 0.5, width: 0.5, height: 0.5 };
  const middleColumns = { x: 0.25, y: 0, width: 0.5, height: 1 };
  const cases = [
    ['keep-aspect, wide', wide, false, null, { left: 0, top: 30, width: 320, height: 180 }, { left: 0, top: 30, width: 320, height: 180 }],
    ['keep-aspect, square', square, false, null, { left: 10, top: 63, width: 200, height: 113 }, { left: 10, top: 63, width: 200, height: 113 }],
    ['fill, wide', wide, true, null, wide, wide],
    ['fill, square', square, true, null, square, square],
    ['zoomed, keep-aspect, wide', wide, false, quarter, { left: 0, top: 30, width: 320, height: 180 }, { left: -320, top: -150, width: 640, height: 360 }],
    ['zoomed, keep-aspect, square', square, false, quarter, { left: 10, top: 63, width: 200, height: 113 }, { left: -190, top: -50, width: 400, height: 226 }],
    ['zoomed, fill, wide', wide, true, middleColumns, wide, { left: -160, top: 0, width: 640, height: 240 }],
    ['zoomed, fill, square', square, true, middleColumns, square, { left: -90, top: 20, width: 400, height: 200 }],
  ];
  for (const [name, area, fill, zoom, target, picture] of cases) {
    test(name, () => {
      const placed = placePicture(160, 90, area, fill, zoom);
      assert.deepEqual(placed.target, target);
      assert.deepEqual(placed.picture, picture);
      const part = zoom ?? { x: 0, y: 0, width: 1, height: 1 };
      assert.deepEqual(placed.source, { left: part.x * 160, top: part.y * 90, width: part.width * 160, height: part.height * 90 });
    });
  }

  test("a layout's fill and zoom are read; a zoom that names no part of the picture shows all of it", () => {
    const cells = (cell) => parseLayout({ cells: [{ index: 0, x: 0, y: 0, width: 1, height: 1, ...cell }] }).cells[0];
    assert.deepEqual([cells({}).fill, cells({}).zoom], [false, null]);
    assert.deepEqual([cells({ fill: true }).fill, cells({ fill: 'yes' }).fill], [true, false]);
    assert.deepEqual(cells({ zoom: quarter }).zoom, quarter);
    // Past the picture's edge: up to it.
    assert.deepEqual(cells({ zoom: { x: 0.75, y: 0.5, width: 0.5, height: 2 } }).zoom, { x: 0.75, y: 0.5, width: 0.25, height: 0.5 });
    for (const zoom of [{ x: 0, y: 0, width: 0, height: 1 }, { x: 1, y: 0, width: 1, height: 1 }, { x: 'a' }, 'all', null]) {
      assert.equal(cells({ zoom }).zoom, null, JSON.stringify(zoom));
    }
    // Carried to the placed cell.
    const placed = placeCells(parseLayout({ cells: [{ index: 0, x: 0, y: 0, width: 1, height: 1, fill: true, zoom: quarter }] }), 100, 100);
    assert.deepEqual([placed[0].fill, placed[0].zoom], [true, quarter]);
  });
});
