import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { testDisplay, testPort } from '../support/service.mjs';
import { startDesktop, startPageServer, launchBrowser, waitFor } from '../support/browser.mjs';
import { startFakeService } from '../support/fakeService.mjs';
import { KIND, FORMAT, mediaFrame, gridLayout } from '../support/mediaFrames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE_PORT = testPort(105);
const FAKE_PORT = testPort(30);
// The test page's #target: 320 x 200 CSS pixels at (120, 90).
const TARGET = { left: 120, top: 90, width: 320, height: 200 };
const COLOURS = { red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], white: [255, 255, 255] };
const SUB_BACKGROUND = [0x10, 0x10, 0x10];
const BORDER = [0x40, 0x40, 0x40];
const SELECTED_BORDER = [0xff, 0xcc, 0x00];

const jpeg = (colour, size = '160x90') =>
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}`, '-frames:v', '1', '-c:v', 'mjpeg', '-f', 'image2pipe', '-']);

/** Access units of a short H.264 stream of one colour: { data, key } each, and its WebCodecs codec string. */
function h264(colour, frames = 6) {
  const stream = execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=320x180:r=25`, '-frames:v', String(frames),
    '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-g', '3', '-bf', '0', '-x264-params', 'aud=1', '-f', 'h264', '-',
  ]);
  const starts = [];
  for (let i = 0; i + 3 < stream.length; ++i) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 1) starts.push(i + 3);
  }
  const units = [];
  for (const start of starts) {
    const type = stream[start] & 0x1f;
    if (type === 9) units.push({ from: start > 3 && stream[start - 4] === 0 ? start - 4 : start - 3, key: false });
    if (type === 5) units.at(-1).key = true;
  }
  const sps = stream.subarray(starts.find((s) => (stream[s] & 0x1f) === 7));
  const codec = `avc1.${[1, 2, 3].map((i) => sps[i].toString(16).padStart(2, '0')).join('')}`;
  return { codec, units: units.map((u, i) => ({ data: stream.subarray(u.from, units[i + 1]?.from ?? stream.length), key: u.key })) };
}

/** A fragmented MP4 of one colour, as its init segment and its fragments (one per key frame). */
function fragmentedMp4(colour) {
  const file = execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=320x180:r=25`, '-frames:v', '6', '-c:v', 'libx264', '-profile:v', 'baseline',
    '-pix_fmt', 'yuv420p', '-g', '3', '-bf', '0', '-movflags', 'frag_keyframe+empty_moov+default_base_moof', '-f', 'mp4', '-',
  ]);
  const boxes = [];
  for (let at = 0; at < file.length; at += file.readUInt32BE(at)) {
    boxes.push({ type: file.toString('latin1', at + 4, at + 8), data: file.subarray(at, at + file.readUInt32BE(at)) });
  }
  const joined = (types) => Buffer.concat(boxes.filter((b) => types.includes(b.type)).map((b) => b.data));
  const fragments = [];
  boxes.forEach((box, i) => box.type === 'moof' && fragments.push(Buffer.concat([box.data, boxes[i + 1].data])));
  return { init: joined(['ftyp', 'moov']), fragments };
}

const near = (pixel, rgb, tolerance = 24) => rgb.every((v, i) => Math.abs(pixel[i] - v) <= tolerance);

let desktop;
let pageServer;
let browser;
let fake;
let replies;

before(async () => {
  desktop = await startDesktop(testDisplay);
  pageServer = await startPageServer(PAGE_PORT, path.join(here, 'pages'));
  fake = await startFakeService(FAKE_PORT, (command) => replies(command));
  browser = await launchBrowser(desktop.display);
});

after(async () => {
  await browser?.close();
  await fake?.close();
  await pageServer?.close();
  await desktop?.stop();
});

/** A fresh page with a client connected to the fake service and a window attached with `options`. */
// `beforeReply`: media the service sends while it makes the window, before its reply.
async function attached(options = {}, clientOptions = { road: 'websocket' }, mode = 'page', beforeReply = []) {
  replies = (command) => {
    if (command.cmd !== 'window.createWnd') return {};
    fake.sendMedia(...beforeReply);
    return mode ? { mode } : {};
  };
  fake.commands.length = 0;
  const page = browser.page;
  // A test that failed may leave its routes behind.
  await page.unrouteAll();
  await page.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
  await page.waitForFunction(() => window.moduleReady === true);
  const result = await page.evaluate(
    async ([options, clientOptions, port]) => {
      const client = new window.LocalService.LocalServiceClient({ firstPort: port, lastPort: port, reconnect: false, ...clientOptions });
      window.client = client;
      window.drawnFrames = [];
      window.inputErrors = [];
      try {
        await client.connect();
        window.win = await client.attach(document.getElementById('target'), {
          ...options,
          onFrameDrawn: (frame) => window.drawnFrames.push({ cell: frame.cell, timestampUs: frame.timestampUs, onCanvas: frame.canvas instanceof HTMLCanvasElement }),
          onError: (error) => window.inputErrors.push(String(error)),
        });
        return { mode: window.win.mode };
      } catch (error) {
        return { error: { kind: error.kind, message: error.message } };
      }
    },
    [options, clientOptions, FAKE_PORT],
  );
  return { page, result };
}

/** Pixels of the page-mode canvas at canvas coordinates (drawn by a worker: read from a snapshot of it). */
const canvasPixels = (page, points) =>
  page.evaluate(async (points) => {
    const bitmap = await window.win.snapshot();
    const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
  }, points);

const drawnCount = (page) => page.evaluate(() => window.drawnFrames.length);

/**
 * Sends video frames one at a time, each once the one before is on the canvas: a cell draws at most once per
 * animation frame, so frames sent at once would replace each other unseen.
 */
async function sendEachDrawn(page, ...frames) {
  for (const frame of frames) {
    const drawn = await drawnCount(page);
    fake.sendMedia(frame);
    await waitFor(async () => (await drawnCount(page)) > drawn, 'the frame drawn');
  }
}

describe('page mode against a stand-in service', () => {
  test('createWnd asks for the automatic mode with what the browser decodes; the reply decides the mode', async () => {
    const { page, result } = await attached();
    assert.deepEqual(result, { mode: 'page' });
    const create = fake.commands.find((c) => c.cmd === 'window.createWnd');
    assert.equal(create.mode, 'auto');
    assert.equal(create.pageMedia.delivery, 'webcodecs');
    // Chromium decodes H.264 but not H.265; Web Audio always takes PCM.
    assert.deepEqual(create.pageMedia.video, ['h264']);
    assert.ok(create.pageMedia.audio.includes('pcm') && create.pageMedia.audio.includes('opus'), JSON.stringify(create.pageMedia));
    // The canvas fills the element, in device pixels.
    const drawnSize = await page.evaluate(async () => {
      const bitmap = await window.win.snapshot();
      return [bitmap.width, bitmap.height, window.win.canvas.parentElement.parentElement.id];
    });
    assert.deepEqual(drawnSize, [TARGET.width, TARGET.height, 'target']);
    // Geometry still goes to the service, as the element's rectangle.
    await waitFor(() => fake.commands.some((c) => c.cmd === 'window.setWndGeometry'), 'the rectangle sent');
    assert.deepEqual(fake.commands.findLast((c) => c.cmd === 'window.setWndGeometry').rect, TARGET);

    const window = await attached({}, { road: 'websocket' }, null);
    assert.deepEqual(window.result, { mode: 'window' });
    assert.equal(await window.page.evaluate(() => document.querySelector('#target canvas')), null);
  });

  test('on the HTTP road the page asks for a plug-in window; page mode there is a clear error', async () => {
    const auto = await attached({}, { road: 'text' });
    assert.deepEqual(auto.result, { mode: 'window' });
    assert.equal(fake.commands.find((c) => c.cmd === 'window.createWnd').mode, 'window');
    assert.equal(fake.commands.find((c) => c.cmd === 'window.createWnd').pageMedia, undefined);
    const page = await attached({ mode: 'page' }, { road: 'text' });
    assert.equal(page.result.error.kind, 'page-mode-unavailable');
    assert.equal(fake.commands.some((c) => c.cmd === 'window.createWnd'), false);
  });

  test('four JPEG cells show their pictures in the grid with borders, selection, kept aspect ratio and counters', async () => {
    // The layout comes with enabling page mode, which may be before the reply.
    const { page } = await attached({}, { road: 'websocket' }, 'page', [mediaFrame({ kind: KIND.layout, cell: 255, payload: gridLayout(2, 2) })]);
    const colours = ['red', 'green', 'blue', 'white'];
    const hex = { red: '0xff0000', green: '0x00ff00', blue: '0x0000ff', white: '0xffffff' };
    colours.forEach((colour, cell) => {
      fake.sendMedia(
        mediaFrame({ kind: KIND.config, cell, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 160, height: 90 } }),
        mediaFrame({ kind: KIND.video, cell, format: FORMAT.jpeg, timestampUs: 40000 * cell, payload: jpeg(hex[colour]) }),
      );
    });
    await waitFor(async () => (await drawnCount(page)) === 4, 'four pictures drawn');
    // Cells are 160 x 100; a 16:9 picture inside the 1-pixel border is 158 x 89, centred: bars above and below.
    const centres = [[80, 50], [240, 50], [80, 150], [240, 150]];
    const pixels = await canvasPixels(page, [...centres, [80, 2], [0, 50], [160, 50], [80, 98]]);
    colours.forEach((colour, cell) => assert.ok(near(pixels[cell], COLOURS[colour]), `cell ${cell}: ${pixels[cell]}`));
    assert.ok(near(pixels[4], SUB_BACKGROUND, 4), `bar above the picture: ${pixels[4]}`);
    assert.ok(near(pixels[5], SELECTED_BORDER, 4), `selected cell border: ${pixels[5]}`);
    assert.ok(near(pixels[6], BORDER, 4), `border of cell 1: ${pixels[6]}`);
    assert.ok(near(pixels[7], SUB_BACKGROUND, 4), `bar below the picture: ${pixels[7]}`);
    assert.deepEqual(await page.evaluate(() => window.win.framesDrawn), { 0: 1, 1: 1, 2: 1, 3: 1 });
    // Cells drawn in the same animation frame come in any order.
    const drawn = await page.evaluate(() => window.drawnFrames.map((f) => [f.cell, f.timestampUs, f.onCanvas]));
    assert.deepEqual(drawn.sort((a, b) => a[0] - b[0]), [[0, 0, true], [1, 40000, true], [2, 80000, true], [3, 120000, true]]);

    // A new config (the cell was resized) keeps the picture until the next one: no empty flash.
    await page.evaluate(() => void (window.marker = new Promise((resolve) => window.client.on('window.onMarker', resolve))));
    fake.sendMedia(mediaFrame({ kind: KIND.config, cell: 0, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 200, height: 100 } }));
    fake.sendEvent({ cmd: 'window.onMarker' });
    await page.evaluate(() => window.marker);
    assert.ok(near((await canvasPixels(page, [centres[0]]))[0], COLOURS.red), 'picture kept over a new config');

    // Selection moves to cell 3, cell 1 is hidden, then cell 2 goes full screen: the grid is drawn again.
    const hidden = gridLayout(2, 2, { selected: 3 });
    hidden.cells[1].hidden = true;
    fake.sendMedia(mediaFrame({ kind: KIND.layout, cell: 255, payload: hidden }));
    await waitFor(async () => near((await canvasPixels(page, [[160, 150]]))[0], SELECTED_BORDER, 4), 'the new selection drawn');
    const [cell1, cell0Border] = await canvasPixels(page, [[240, 50], [0, 50]]);
    assert.ok(near(cell1, [0, 0, 0], 4), `hidden cell shows the background: ${cell1}`);
    assert.ok(near(cell0Border, BORDER, 4), `cell 0 no longer selected: ${cell0Border}`);

    fake.sendMedia(mediaFrame({ kind: KIND.layout, cell: 255, payload: gridLayout(2, 2, { fullScreenCell: 2 }) }));
    await waitFor(async () => near((await canvasPixels(page, [[240, 50]]))[0], COLOURS.blue), 'cell 2 over the whole canvas');
    // 320 x 200 holds the 16:9 picture as 318 x 179: the corner is letterbox.
    assert.ok(near((await canvasPixels(page, [[160, 3]]))[0], SUB_BACKGROUND, 4));

    // END clears the cell; its counter stays.
    fake.sendMedia(mediaFrame({ kind: KIND.end, cell: 2 }));
    await waitFor(async () => near((await canvasPixels(page, [[160, 100]]))[0], SUB_BACKGROUND, 4), 'the ended cell cleared');
    assert.equal((await page.evaluate(() => window.win.framesDrawn))[2], 1);
  });

  test("a lost stream's cell shows its last picture dimmed under its state until it plays again", async () => {
    const { page } = await attached({}, { road: 'websocket' }, 'page', [mediaFrame({ kind: KIND.layout, cell: 255, payload: gridLayout(2, 2) })]);
    const config = (cell) => mediaFrame({ kind: KIND.config, cell, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 160, height: 90 } });
    const picture = (cell) => mediaFrame({ kind: KIND.video, cell, format: FORMAT.jpeg, payload: jpeg('0xff0000') });
    fake.sendMedia(config(0), picture(0), config(1), picture(1));
    await waitFor(async () => (await drawnCount(page)) === 2, 'both pictures');
    const event = (members) => fake.sendEvent({ cmd: 'window.onPluginEventHandler', url: 'rtsp://camera/x', ...members });
    // Cell 0's camera is lost: the event and the stream's end come in either order.
    event({ event: 'error', wndIndex: 0, reason: 'notFound', message: 'the stream was not found' });
    fake.sendMedia(mediaFrame({ kind: KIND.end, cell: 0 }));
    // Cell 1 is stopped by the page: its cell clears.
    fake.sendMedia(mediaFrame({ kind: KIND.end, cell: 1 }));
    const dimmed = (p) => p[0] > 60 && p[0] < 160 && p[1] < 30 && p[2] < 30;
    await waitFor(async () => dimmed((await canvasPixels(page, [[20, 50]]))[0]), 'cell 0 dimmed');
    const word = await canvasPixels(page, Array.from({ length: 140 }, (_, i) => [10 + i, 50]));
    assert.ok(word.some((p) => p.every((v) => v > 200)), 'a word over cell 0');
    await waitFor(async () => near((await canvasPixels(page, [[240, 50]]))[0], SUB_BACKGROUND, 4), 'cell 1 cleared');

    // Reconnecting keeps the reason; playing again clears the state and the picture is bright.
    event({ event: 'reconnecting', wndIndex: 0, attempt: 2, waitMs: 200 });
    fake.sendMedia(config(0));
    event({ event: 'firstFrame', wndIndex: 0 });
    fake.sendMedia(picture(0));
    await waitFor(async () => near((await canvasPixels(page, [[20, 50]]))[0], COLOURS.red), 'cell 0 bright again');
    const row = await canvasPixels(page, Array.from({ length: 140 }, (_, i) => [10 + i, 50]));
    assert.ok(row.every((p) => near(p, COLOURS.red)), 'no word left');

    // A cell the page stops while it reconnects no longer says so.
    const cell3 = Array.from({ length: 140 }, (_, i) => [170 + i, 150]);
    const lettered = async () => (await canvasPixels(page, cell3)).some((p) => p.every((v) => v > 200));
    event({ event: 'reconnecting', wndIndex: 3, attempt: 1, waitMs: 200 });
    await waitFor(lettered, 'the word over cell 3');
    await page.evaluate(() => window.client.stop({ wndIndex: 3 }));
    await waitFor(async () => !(await lettered()), 'the word gone from the stopped cell');
  });

  for (const [without, prepare] of [
    ['OffscreenCanvas', async (page) => page.evaluate(() => delete window.OffscreenCanvas)],
    ['its worker file', async (page) => page.route('**/pageWorker.js', (route) => route.fulfill({ status: 404 }))],
  ]) test(`without ${without} the page draws on its own thread`, async () => {
    replies = (command) => (command.cmd === 'window.createWnd' ? { mode: 'page' } : {});
    const page = browser.page;
    await page.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
    await page.waitForFunction(() => window.moduleReady === true);
    await prepare(page);
    await page.evaluate(async (port) => {
      window.drawnFrames = [];
      const client = new window.LocalService.LocalServiceClient({ firstPort: port, lastPort: port, road: 'websocket', reconnect: false });
      window.client = client;
      await client.connect();
      window.win = await client.attach(document.getElementById('target'), { onFrameDrawn: (frame) => window.drawnFrames.push(frame.cell) });
    }, FAKE_PORT);
    fake.sendMedia(
      mediaFrame({ kind: KIND.config, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 160, height: 90 } }),
      mediaFrame({ kind: KIND.video, format: FORMAT.jpeg, payload: jpeg('0x00ff00') }),
    );
    await waitFor(async () => (await drawnCount(page)) === 1, 'the picture drawn');
    // The page's own canvas holds the picture.
    const ownPixels = (points) => page.evaluate((points) => points.map(([x, y]) => [...window.win.canvas.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)]), points);
    const [pixel] = await ownPixels([[160, 100]]);
    assert.ok(near(pixel, COLOURS.green), String(pixel));
    // And the overlay over it, drawn by the same code as in the worker.
    fake.sendMedia(mediaFrame({ kind: KIND.overlay, payload: { shapes: [{ id: 1, type: 'rect', points: [[0.5, 0.5], [1, 1]], color: '#0000ff', fill: '#0000ff', fillOpacity: 1 }] } }));
    await waitFor(async () => near((await ownPixels([[240, 144]]))[0], COLOURS.blue), 'the overlay drawn');
    assert.ok(near((await ownPixels([[80, 55]]))[0], COLOURS.green));
    await page.unrouteAll();
  });

  test('H.264 access units are decoded; after a gap the cell waits for the next key frame', async () => {
    const { page } = await attached();
    const { codec, units } = h264('0x00ff00');
    assert.deepEqual(units.map((u) => u.key), [true, false, false, true, false, false]);
    const config = mediaFrame({ kind: KIND.config, format: FORMAT.h264, payload: { track: 'video', format: 1, codec, width: 320, height: 180 } });
    const video = (unit, i, flags = {}) => mediaFrame({ kind: KIND.video, format: FORMAT.h264, key: unit.key, timestampUs: i * 40000, durationUs: 40000, payload: unit.data, ...flags });
    // A delta frame right after the config cannot start the decoder: it is skipped.
    fake.sendMedia(config, video(units[1], 1));
    await sendEachDrawn(page, ...units.slice(0, 3).map((u, i) => video(u, i)));
    assert.ok(near((await canvasPixels(page, [[160, 100]]))[0], COLOURS.green, 40));
    // Frames were lost before this delta frame: nothing is drawn until the key frame.
    fake.sendMedia(video(units[5], 5, { discontinuity: true }));
    await sendEachDrawn(page, video(units[3], 3), video(units[4], 4));
    assert.deepEqual(await page.evaluate(() => window.drawnFrames.map((f) => f.timestampUs)), [0, 40000, 80000, 120000, 160000]);
    assert.deepEqual(await page.evaluate(() => window.inputErrors), []);
  });

  test('a config whose header leaves the format out still starts the decoder from its JSON', async () => {
    const { page } = await attached();
    const { codec, units } = h264('0x00ff00');
    const config = mediaFrame({ kind: KIND.config, format: 0, payload: { track: 'video', format: 1, codec, width: 320, height: 180 } });
    const video = (unit, i) => mediaFrame({ kind: KIND.video, format: FORMAT.h264, key: unit.key, timestampUs: i * 40000, payload: unit.data });
    fake.sendMedia(config);
    await sendEachDrawn(page, ...units.slice(0, 3).map((u, i) => video(u, i)));
    assert.ok(near((await canvasPixels(page, [[160, 100]]))[0], COLOURS.green, 40));
  });

  test('a codec the browser refuses or a picture it cannot decode leaves the cell ready for the next good one', async () => {
    const { page } = await attached();
    const { codec, units } = h264('0x00ff00');
    const config = (codec) => mediaFrame({ kind: KIND.config, format: FORMAT.h264, payload: { track: 'video', format: 1, codec, width: 320, height: 180 } });
    const key = (payload, timestampUs) => mediaFrame({ kind: KIND.video, format: FORMAT.h264, key: true, timestampUs, payload });
    fake.sendMedia(config(''), key(units[0].data, 0));
    await waitFor(() => page.evaluate(() => window.inputErrors.length === 1), 'the refused codec reported');
    // The decoder fails on the broken picture (and drops what it holds): the next key frame starts it again.
    fake.sendMedia(config(codec), key(Buffer.from([0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7]), 1000));
    await waitFor(() => page.evaluate(() => window.inputErrors.length === 2), 'the decoding error reported');
    fake.sendMedia(key(units[0].data, 2000));
    await waitFor(async () => (await drawnCount(page)) === 1, 'the good key frame drawn');
    assert.deepEqual(await page.evaluate(() => window.drawnFrames.map((f) => f.timestampUs)), [2000]);
    assert.ok(near((await canvasPixels(page, [[160, 100]]))[0], COLOURS.green, 40));
  });

  test('after the service restarts the window is made again in page mode and draws again; detach removes the canvas', async () => {
    const { page } = await attached({}, { road: 'websocket', reconnect: { minDelayMs: 50, maxDelayMs: 200 } });
    const picture = mediaFrame({ kind: KIND.video, format: FORMAT.jpeg, payload: jpeg('0xff0000') });
    const config = mediaFrame({ kind: KIND.config, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 160, height: 90 } });
    fake.sendMedia(config, picture);
    await waitFor(async () => (await drawnCount(page)) === 1, 'the first picture');
    await fake.close();
    fake = await startFakeService(FAKE_PORT, (command) => replies(command));
    await waitFor(() => fake.commands.some((c) => c.cmd === 'window.createWnd' && c.mode === 'auto'), 'the window made again');
    // The stream starts again from its config; the old picture is gone meanwhile.
    await waitFor(async () => near((await canvasPixels(page, [[160, 100]]))[0], [0, 0, 0], 4), 'the cell cleared');
    fake.sendMedia(config, picture);
    await waitFor(async () => (await drawnCount(page)) === 2, 'a picture after the restart');
    assert.equal(await page.evaluate(() => window.win.mode), 'page');
    await page.evaluate(() => window.win.detach());
    assert.equal(await page.evaluate(() => document.querySelector('#target canvas')), null);
    assert.ok(fake.commands.some((c) => c.cmd === 'window.destroyWnd'));
  });

  test('fragmented MP4 plays in a video element laid over its cell', async () => {
    const pageMedia = { delivery: 'mse', video: ['h264'], audio: ['pcm'] };
    const { page } = await attached({ pageMedia });
    assert.deepEqual(fake.commands.find((c) => c.cmd === 'window.createWnd').pageMedia, pageMedia);
    const { init, fragments } = fragmentedMp4('0x00ff00');
    const type = `video/mp4; codecs="${h264('0x00ff00').codec}"`;
    fake.sendMedia(
      // The cell's overlay may come before its stream.
      mediaFrame({ kind: KIND.overlay, payload: { shapes: [{ id: 1, type: 'rect', points: [[0.5, 0.5], [1, 1]], color: '#ff0000', fill: '#ff0000', fillOpacity: 1 }] } }),
      mediaFrame({ kind: KIND.config, format: FORMAT.fmp4Init, payload: { track: 'video', format: 3, codec: type, width: 320, height: 180 } }),
      mediaFrame({ kind: KIND.video, format: FORMAT.fmp4Init, payload: init }),
      ...fragments.map((payload) => mediaFrame({ kind: KIND.video, format: FORMAT.fmp4Media, payload })),
    );
    await waitFor(async () => (await drawnCount(page)) >= 1, 'a frame shown by the video element');
    const shown = await page.evaluate(() => {
      const video = document.querySelector('#target video');
      const { left, top, width, height } = video.style;
      const canvas = new OffscreenCanvas(32, 18);
      const context = canvas.getContext('2d');
      context.drawImage(video, 0, 0, 32, 18);
      return { place: [left, top, width, height], pixel: [...context.getImageData(16, 9, 1, 1).data.slice(0, 3)], onCanvas: window.drawnFrames[0].onCanvas };
    });
    // One cell over the whole element, inside its 1-pixel border; the element lies on its 16:9 picture.
    assert.deepEqual(shown.place, ['1px', '10px', '318px', '179px']);
    assert.ok(near(shown.pixel, COLOURS.green, 40), String(shown.pixel));
    assert.equal(shown.onCanvas, false);
    // The overlay lies over the video element, on its picture (318 x 179 from y 9 of the cell's inside).
    const overlayPixels = () =>
      page.evaluate(() => {
        const canvas = document.querySelector('#target video + canvas');
        const context = canvas.getContext('2d');
        return { place: [canvas.style.left, canvas.style.width], pixels: [[240, 143], [80, 50]].map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]) };
      });
    await waitFor(async () => near((await overlayPixels()).pixels[0], COLOURS.red), 'the overlay over the video element');
    const overlay = await overlayPixels();
    assert.deepEqual(overlay.place, ['1px', '318px']);
    assert.equal(overlay.pixels[1][3], 0, 'the video shows through beside the shape');
    // Zoomed on the lower right quarter: the element holds the whole picture twice as large, clipped to the cell,
    // and the shape on that quarter now covers the cell.
    const zoomed = gridLayout(1, 1);
    zoomed.cells[0].zoom = { x: 0.5, y: 0.5, width: 0.5, height: 0.5 };
    fake.sendMedia(mediaFrame({ kind: KIND.layout, cell: 255, payload: zoomed }));
    const videoPlace = () => page.evaluate(() => ['left', 'top', 'width', 'height'].map((side) => document.querySelector('#target video').style[side]));
    await waitFor(async () => (await videoPlace())[2] === '636px', 'the video element zoomed');
    assert.deepEqual(await videoPlace(), ['-317px', '-169px', '636px', '358px']);
    await waitFor(async () => near((await overlayPixels()).pixels[1], COLOURS.red), 'the overlay zoomed with the picture');
    // Filled: the picture and the shape stretched over the whole cell.
    fake.sendMedia(mediaFrame({ kind: KIND.layout, cell: 255, payload: { ...gridLayout(1, 1), cells: [{ ...gridLayout(1, 1).cells[0], fill: true }] } }));
    await waitFor(async () => (await videoPlace()).join() === '1px,1px,318px,198px', 'the video element filling its cell');
    await waitFor(async () => (await overlayPixels()).pixels[1][3] === 0, 'the overlay back on its quarter');
    fake.sendMedia(mediaFrame({ kind: KIND.layout, cell: 255, payload: gridLayout(1, 1) }));
    // The camera is lost: the video dims, and once its stream ended its last picture stays dimmed on the canvas.
    fake.sendEvent({ cmd: 'window.onPluginEventHandler', event: 'error', wndIndex: 0, reason: 'unreachable' });
    await waitFor(() => page.evaluate(() => document.querySelector('#target video').style.opacity === '0.4'), 'the video dimmed');
    fake.sendMedia(mediaFrame({ kind: KIND.end }));
    await waitFor(() => page.evaluate(() => !document.querySelector('#target video')), 'the video element gone with its stream');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#target canvas').length), 1);
    await waitFor(async () => {
      const [p] = await canvasPixels(page, [[20, 100]]);
      return p[0] < 30 && p[1] > 60 && p[1] < 160 && p[2] < 30;
    }, 'the last picture dimmed on the canvas');
  });

  test('a hidden page draws nothing and starts again at the next key frame', async () => {
    const { page } = await attached();
    await page.evaluate(() => {
      let hidden = false;
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      window.setTabHidden = (value) => {
        hidden = value;
        document.dispatchEvent(new Event('visibilitychange'));
      };
    });
    const { codec, units } = h264('0x0000ff');
    const video = (i) => mediaFrame({ kind: KIND.video, format: FORMAT.h264, key: units[i].key, timestampUs: i * 40000, payload: units[i].data });
    fake.sendMedia(mediaFrame({ kind: KIND.config, format: FORMAT.h264, payload: { track: 'video', format: 1, codec, width: 320, height: 180 } }), video(0));
    await waitFor(async () => (await drawnCount(page)) === 1, 'the first frame');
    await page.evaluate(() => window.setTabHidden(true));
    fake.sendMedia(video(1), video(2), mediaFrame({ kind: KIND.video, cell: 1, format: FORMAT.jpeg, payload: jpeg('red') }));
    // The events the page receives come in order: once this one arrived, the frames before it were seen.
    await page.evaluate(() => void (window.marker = new Promise((resolve) => window.client.on('window.onMarker', resolve))));
    fake.sendEvent({ cmd: 'window.onMarker' });
    await page.evaluate(() => window.marker.then(() => new Promise((resolve) => setTimeout(resolve, 200))));
    assert.equal(await drawnCount(page), 1);
    await page.evaluate(() => window.setTabHidden(false));
    // Delta frames after showing again still wait for a key frame.
    fake.sendMedia(video(4));
    await sendEachDrawn(page, video(3), video(4));
    assert.deepEqual(await page.evaluate(() => window.drawnFrames.map((f) => f.timestampUs)), [0, 120000, 160000]);
  });

  test("the selected cell's PCM sound is played with its rate, channels and sample values", async () => {
    const { page } = await attached();
    // What reaches the loudspeaker: the buffers scheduled for playing.
    await page.evaluate(() => {
      window.played = [];
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...args) {
        const { buffer } = this;
        window.played.push({ sampleRate: buffer.sampleRate, channels: [0, 1].map((c) => [...buffer.getChannelData(c).slice(0, 2)]) });
        return start.apply(this, args);
      };
    });
    const samples = Buffer.alloc(8 * 2 * 2);
    for (let i = 0; i < 8; ++i) {
      samples.writeInt16LE(16384, i * 4);
      samples.writeInt16LE(-8192, i * 4 + 2);
    }
    const sound = mediaFrame({ kind: KIND.audio, format: FORMAT.pcm, timestampUs: 0, payload: samples });
    fake.sendMedia(mediaFrame({ kind: KIND.config, format: FORMAT.pcm, payload: { track: 'audio', format: 18, codec: 'pcm-s16', sampleRate: 16000, channels: 2 } }), sound);
    // Browsers start sound after a gesture (the test browser does not insist).
    await page.mouse.click(TARGET.left + 10, TARGET.top + 10);
    await waitFor(async () => {
      fake.sendMedia(sound);
      return (await page.evaluate(() => window.played.length)) > 0;
    }, 'sound played');
    const [played] = await page.evaluate(() => window.played);
    assert.deepEqual(played, { sampleRate: 16000, channels: [[0.5, 0.5], [-0.25, -0.25]] });
  });

  test("a cell's overlay lies on its picture, follows the element's size, and goes with the stream's end", async () => {
    const { page } = await attached();
    fake.sendMedia(
      mediaFrame({ kind: KIND.config, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 160, height: 90 } }),
      mediaFrame({ kind: KIND.video, format: FORMAT.jpeg, payload: jpeg('0x00ff00') }),
    );
    await waitFor(async () => (await drawnCount(page)) === 1, 'the picture drawn');
    // A filled rectangle over the lower right quarter of the picture, and a grid with its upper left cell on.
    fake.sendMedia(
      mediaFrame({
        kind: KIND.overlay,
        payload: {
          shapes: [
            { id: 1, type: 'rect', points: [[0.5, 0.5], [1, 1]], color: '#ff0000', fill: '#ff0000', fillOpacity: 1 },
            { id: 2, type: 'grid', points: [[0, 0], [0.5, 0.5]], rows: 2, columns: 2, cells: '1000', color: '#0000ff', fill: '#0000ff', fillOpacity: 1 },
          ],
        },
      }),
    );
    // One cell of 318 x 198 inside its border; the 16:9 picture in it is 318 x 179 from y 10.
    const at = ([x, y], width = TARGET.width, height = TARGET.height) => {
      const pictureHeight = Math.round((width - 2) * 9 / 16);
      return [Math.round(1 + x * (width - 2)), Math.round(1 + Math.floor((height - 2 - pictureHeight) / 2) + y * pictureHeight)];
    };
    const quarters = (size) => [[0.75, 0.75], [0.1, 0.1], [0.4, 0.1], [0.25, 0.75]].map((p) => at(p, ...size));
    const expectColours = async (size, colours) => {
      await waitFor(async () => (await canvasPixels(page, quarters(size))).every((pixel, i) => near(pixel, COLOURS[colours[i]])), `${colours} at ${size}`);
    };
    await expectColours([TARGET.width, TARGET.height], ['red', 'blue', 'green', 'green']);
    // A smaller element: the overlay is drawn again where the picture now is.
    await page.evaluate(() => Object.assign(document.getElementById('target').style, { width: '200px', height: '180px' }));
    await expectColours([200, 180], ['red', 'blue', 'green', 'green']);
    fake.sendMedia(mediaFrame({ kind: KIND.end }), mediaFrame({ kind: KIND.config, format: FORMAT.jpeg, payload: { track: 'video', format: 5, codec: 'jpeg', width: 160, height: 90 } }));
    await sendEachDrawn(page, mediaFrame({ kind: KIND.video, format: FORMAT.jpeg, payload: jpeg('0x00ff00') }));
    await expectColours([200, 180], ['green', 'green', 'green', 'green']);
  });

  test('a drag becomes press, moves and release with fractions of the element, and no click', async () => {
    const { page } = await attached();
    const inputs = () => fake.commands.filter((c) => c.cmd === 'window.pageInput').map(({ x, y, action, button }) => ({ x, y, action, button }));
    await page.mouse.move(TARGET.left + 80, TARGET.top + 50);
    await page.mouse.down();
    await page.mouse.move(TARGET.left + 240, TARGET.top + 150, { steps: 8 });
    await page.mouse.up();
    await waitFor(() => inputs().some((input) => input.action === 'release'), 'the release');
    const sent = inputs();
    assert.deepEqual(sent[0], { x: 0.25, y: 0.25, action: 'press', button: 'left' });
    assert.deepEqual(sent.at(-2), { x: 0.75, y: 0.75, action: 'move', button: 'left' });
    assert.deepEqual(sent.at(-1), { x: 0.75, y: 0.75, action: 'release', button: 'left' });
    assert.ok(sent.slice(1, -1).every((input) => input.action === 'move'), JSON.stringify(sent));
    // At most one move per animation frame, however many the mouse made.
    assert.ok(sent.length - 2 <= 8, JSON.stringify(sent));
    // A command sent after the browser's click event arrives after anything that click sent.
    await page.evaluate(() => window.client.getCapabilities());
    assert.equal(inputs().filter((input) => input.action === 'click').length, 0);
  });

  test('clicks and double clicks become pageInput with fractions of the element; a double click goes full screen', async () => {
    const { page } = await attached();
    const inputs = () => fake.commands.filter((c) => c.cmd === 'window.pageInput').map(({ x, y, action }) => ({ x, y, action }));
    await page.mouse.click(TARGET.left + 80, TARGET.top + 50);
    await waitFor(() => inputs().length === 1, 'the click');
    await page.mouse.dblclick(TARGET.left + 240, TARGET.top + 150);
    await waitFor(() => inputs().length === 3, 'the double click');
    assert.deepEqual(inputs(), [
      { x: 0.25, y: 0.25, action: 'click' },
      { x: 0.75, y: 0.75, action: 'click' },
      { x: 0.75, y: 0.75, action: 'doubleClick' },
    ]);
    await waitFor(() => page.evaluate(() => document.fullscreenElement?.id === 'target'), 'the element full screen');
    await page.mouse.dblclick(100, 100);
    await waitFor(() => page.evaluate(() => document.fullscreenElement === null), 'full screen left');
  });
});
