import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { toServiceRect, frameInsets, hiddenStrips, holeRect, estimateZoom, outsideViewport } from '../../dist/index.js';

const metrics = (over = {}) => ({ innerWidth: 1000, innerHeight: 700, outerWidth: 1000, outerHeight: 780, devicePixelRatio: 1, zoom: 1, ...over });

describe('page rectangles in the service coordinates', () => {
  const cases = [
    ['no side borders, ratio 1: only the toolbar moves it down', metrics(), { left: 10, top: 20, width: 300, height: 200 }, { left: 10, top: 100, width: 300, height: 200 }],
    // 1016 - 1000 = 16: 8 px each side and 8 px at the bottom; 800 - 700 - 8 = 92 above.
    ['side and bottom borders', metrics({ outerWidth: 1016, outerHeight: 800 }), { left: 10, top: 20, width: 300, height: 200 }, { left: 18, top: 112, width: 300, height: 200 }],
    // Device pixels: the page is 1000 CSS px = 1500 device px wide, the window 1000 DIP = 1500 device px.
    ['ratio 1.5', metrics({ devicePixelRatio: 1.5 }), { left: 10, top: 20, width: 300, height: 200 }, { left: 15, top: 150, width: 450, height: 300 }],
    ['ratio 1.5, fractional page position: edges rounded, not sizes', metrics({ devicePixelRatio: 1.5 }), { left: 10.5, top: 0.5, width: 100.5, height: 1 }, { left: 16, top: 121, width: 151, height: 1 }],
    // Zoom 125 %: 800 CSS px fill the 1000 DIP window; the ratio holds the zoom, the outer size does not.
    ['page zoom 1.25', metrics({ innerWidth: 800, innerHeight: 560, devicePixelRatio: 1.25, zoom: 1.25 }), { left: 8, top: 16, width: 80, height: 40 }, { left: 10, top: 100, width: 100, height: 50 }],
    ['an infobar makes the toolbar taller', metrics({ innerHeight: 660 }), { left: 0, top: 0, width: 50, height: 50 }, { left: 0, top: 120, width: 50, height: 50 }],
  ];
  for (const [what, m, rect, expected] of cases) {
    test(what, () => assert.deepEqual(toServiceRect(rect, m), expected));
  }

  test('insets never go negative when the page reports more than the window', () => {
    assert.deepEqual(frameInsets(metrics({ outerWidth: 990, outerHeight: 690 })), { left: 0, right: 0, bottom: 0, top: 0 });
  });

  test('neighbouring rectangles share their edge at any ratio', () => {
    for (const ratio of [1, 1.25, 1.5, 1.75, 2]) {
      const m = metrics({ devicePixelRatio: ratio });
      const a = toServiceRect({ left: 0, top: 0, width: 33.3, height: 10 }, m);
      const b = toServiceRect({ left: 33.3, top: 0, width: 20, height: 10 }, m);
      assert.equal(a.left + a.width, b.left, `ratio ${ratio}`);
    }
  });
});

describe('zoom estimate', () => {
  const cases = [
    [1000, 1000, 1],
    [1000, 1016, 1],
    [800, 1000, 1.25],
    [667, 1016, 1.5],
    [1111, 1000, 0.9],
    [0, 1000, 1],
  ];
  for (const [inner, outer, zoom] of cases) {
    test(`inner ${inner}, outer ${outer}: ${zoom}`, () => assert.equal(estimateZoom(inner, outer), zoom));
  }
});

describe('visibility and holes', () => {
  test('strips outside the viewport, in device pixels, never more than the element', () => {
    const m = metrics({ devicePixelRatio: 1.5 });
    assert.deepEqual(hiddenStrips({ left: -10, top: 650, width: 100, height: 100 }, m), { left: 15, top: 0, right: 0, bottom: 75 });
    assert.deepEqual(hiddenStrips({ left: 950, top: -500, width: 100, height: 100 }, m), { left: 0, top: 150, right: 75, bottom: 0 });
    assert.deepEqual(hiddenStrips({ left: 10, top: 10, width: 100, height: 100 }, m), { left: 0, top: 0, right: 0, bottom: 0 });
  });

  test("the viewport's scrollbars hide what lies under them", () => {
    // A 15 px vertical and a 12 px horizontal scrollbar, at ratio 2.
    const m = metrics({ devicePixelRatio: 2, clientWidth: 985, clientHeight: 688 });
    assert.deepEqual(hiddenStrips({ left: 900, top: 600, width: 200, height: 100 }, m), { left: 0, top: 0, right: 230, bottom: 24 });
    assert.deepEqual(hiddenStrips({ left: 100, top: 100, width: 885, height: 588 }, m), { left: 0, top: 0, right: 0, bottom: 0 });
    assert.equal(outsideViewport({ left: 985, top: 10, width: 15, height: 10 }, m), true);
    assert.equal(outsideViewport({ left: 10, top: 688, width: 10, height: 12 }, m), true);
    assert.equal(outsideViewport({ left: 984, top: 687, width: 15, height: 10 }, m), false);
  });

  test('an element is outside only when no part of it is in the viewport', () => {
    const m = metrics();
    assert.equal(outsideViewport({ left: 0, top: -100, width: 10, height: 100 }, m), true);
    assert.equal(outsideViewport({ left: 0, top: -100, width: 10, height: 101 }, m), false);
    assert.equal(outsideViewport({ left: 1000, top: 0, width: 10, height: 10 }, m), true);
    assert.equal(outsideViewport({ left: 10, top: 10, width: 0, height: 10 }, m), true);
  });

  test('a hole is scaled to device pixels relative to the window', () => {
    const m = metrics({ devicePixelRatio: 1.5, outerWidth: 1016, outerHeight: 800 });
    const element = { left: 100, top: 50, width: 400, height: 300 };
    const windowRect = toServiceRect(element, m);
    const hole = holeRect({ left: 140, top: 80, width: 100, height: 60 }, windowRect, m);
    assert.deepEqual(hole, { left: 60, top: 45, width: 150, height: 90 });
  });
});
