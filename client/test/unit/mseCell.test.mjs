import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { MseCell } from '../../dist/MseCell.js';

/** Media Source Extensions as far as a cell uses them, with a buffer that can be full. */
function fakeBrowser() {
  const sources = [];
  const video = {
    style: {},
    currentTime: 0,
    src: '',
    play: () => Promise.resolve(),
    removeAttribute() {},
    load() {},
    remove() {},
  };
  class FakeBuffer {
    ranges = [];
    appended = [];
    removed = [];
    updating = false;
    full = false;
    listeners = {};
    get buffered() {
      const ranges = this.ranges;
      return { length: ranges.length, start: (i) => ranges[i][0], end: (i) => ranges[i][1] };
    }
    addEventListener(name, listener) {
      (this.listeners[name] ??= []).push(listener);
    }
    fire(name) {
      this.updating = false;
      (this.listeners[name] ?? []).forEach((listener) => listener());
    }
    appendBuffer(data) {
      if (this.full) throw new DOMException('the buffer is full', 'QuotaExceededError');
      this.appended.push(Buffer.from(data).toString());
      this.updating = true;
    }
    remove(start, end) {
      this.removed.push([start, end]);
      this.updating = true;
    }
  }
  class FakeMediaSource {
    readyState = 'closed';
    listeners = {};
    buffers = [];
    constructor() {
      sources.push(this);
    }
    addEventListener(name, listener) {
      (this.listeners[name] ??= []).push(listener);
    }
    fire(name) {
      this.readyState = name === 'sourceopen' ? 'open' : 'closed';
      (this.listeners[name] ?? []).forEach((listener) => listener());
    }
    addSourceBuffer() {
      this.buffers.push(new FakeBuffer());
      return this.buffers.at(-1);
    }
    endOfStream() {
      this.readyState = 'ended';
    }
  }
  return { sources, video, FakeMediaSource };
}

const bytes = (text) => new Uint8Array(Buffer.from(text));

describe('a cell played by Media Source Extensions', () => {
  let browser;
  let saved;
  let errors;
  let cell;
  beforeEach(() => {
    browser = fakeBrowser();
    saved = { document: globalThis.document, MediaSource: globalThis.MediaSource, create: URL.createObjectURL, revoke: URL.revokeObjectURL };
    globalThis.document = { createElement: () => browser.video };
    globalThis.MediaSource = browser.FakeMediaSource;
    URL.createObjectURL = () => 'blob:source';
    URL.revokeObjectURL = () => {};
    errors = [];
    cell = new MseCell({ append() {} }, 'video/mp4; codecs="avc1.42E01E"', () => {}, (error) => errors.push(String(error)));
    browser.sources[0].fire('sourceopen');
  });
  afterEach(() => {
    globalThis.document = saved.document;
    globalThis.MediaSource = saved.MediaSource;
    URL.createObjectURL = saved.create;
    URL.revokeObjectURL = saved.revoke;
  });
  const buffer = () => browser.sources.at(-1).buffers.at(-1);

  test('a full buffer loses no segment: what played is removed, then the same segment is appended', () => {
    cell.appendInit(bytes('init'));
    buffer().fire('updateend');
    cell.append(bytes('key 1'), true, false);
    buffer().fire('updateend');
    Object.assign(buffer(), { ranges: [[0, 10]], full: true });
    browser.video.currentTime = 9.8;
    cell.append(bytes('delta 2'), false, false);
    assert.deepEqual(buffer().removed, [[0, 9.3]]);
    buffer().full = false;
    buffer().fire('updateend');
    assert.deepEqual(buffer().appended, ['init', 'key 1', 'delta 2']);
    assert.deepEqual(errors, []);
  });

  test('a full buffer with nothing played to remove drops up to the next key frame and says so', () => {
    cell.appendInit(bytes('init'));
    buffer().fire('updateend');
    Object.assign(buffer(), { ranges: [[9.5, 10]], full: true });
    browser.video.currentTime = 9.6;
    cell.append(bytes('key 1'), true, false);
    assert.equal(errors.length, 1);
    assert.match(errors[0], /QuotaExceededError|full/);
    buffer().full = false;
    cell.append(bytes('delta 2'), false, false);
    cell.append(bytes('key 3'), true, false);
    assert.deepEqual(buffer().appended, ['init', 'key 3']);
  });

  test('a media source that closes is reported and built again: the init segment, then the next key frame', () => {
    cell.appendInit(bytes('init'));
    buffer().fire('updateend');
    cell.append(bytes('key 1'), true, false);
    buffer().fire('updateend');
    browser.sources[0].fire('sourceclose');
    assert.equal(errors.length, 1);
    assert.match(errors[0], /media source closed/);
    assert.equal(browser.sources.length, 2);
    browser.sources[1].fire('sourceopen');
    cell.append(bytes('delta 2'), false, false);
    buffer().fire('updateend');
    cell.append(bytes('key 3'), true, false);
    assert.deepEqual(buffer().appended, ['init', 'key 3']);
    // Closing the cell itself is no failure.
    cell.destroy();
    browser.sources[1].fire('sourceclose');
    assert.equal(errors.length, 1);
  });

  test("after a seek the cell is shown from the target's fragment, not from the key frame before it", () => {
    cell.appendInit(bytes('init'));
    buffer().fire('updateend');
    // The way from the key frame to the target comes at once, ahead of the cell's time.
    cell.append(bytes('key 1'), true, false, true);
    cell.append(bytes('delta 2'), false, false, true);
    buffer().ranges = [[0, 0.4]];
    buffer().fire('updateend');
    buffer().ranges = [[0, 0.48]];
    buffer().fire('updateend');
    cell.append(bytes('target 3'), false, false);
    assert.equal(browser.video.currentTime, 0.48);
    buffer().ranges = [[0, 0.56]];
    buffer().fire('updateend');
    cell.append(bytes('delta 4'), false, false);
    assert.equal(browser.video.currentTime, 0.48);
    assert.deepEqual(buffer().appended, ['init', 'key 1', 'delta 2', 'target 3', 'delta 4']);
  });

  test("a source buffer's error is reported and the cell built again", () => {
    cell.appendInit(bytes('init'));
    buffer().fire('updateend');
    buffer().fire('error');
    assert.match(errors.join(), /source buffer failed/);
    assert.equal(browser.sources.length, 2);
  });
});
