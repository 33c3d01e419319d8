// Page mode against the real service and its own video library, with streams of the RTSP test server: what
// the page draws, that its main thread stays free, and how a lost camera looks.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serviceBinary, startService, testDisplay, testPort } from '../support/service.mjs';
import { startDesktop, startPageServer, launchBrowser, waitFor } from '../support/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVICE_PORT = testPort(60);
const PAGE_PORT = testPort(61);
const rtspServerPath = process.env.RTSP_TEST_SERVER ?? path.join(path.dirname(serviceBinary), 'rtsp_test_server');
// The test server's mount points /test0 ... /test3. It encodes each play on its own: small pictures at a low rate
// leave the two cores to the page.
const CELL_COLOURS = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];

const near = (pixel, rgb, tolerance = 40) => rgb.every((v, i) => Math.abs(pixel[i] - v) <= tolerance);

/** The RTSP test server on `port` (0: any); resolves with its process and the base of its URLs. */
function startRtspServer(port = 0) {
  const child = spawn(rtspServerPath, ['--port', String(port), '--size', '320x180', '--fps', '15'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (data) => {
      text += data;
      const match = /rtsp:\/\/127\.0\.0\.1:(\d+)\/test/.exec(text);
      match && resolve({ child, port: Number(match[1]), base: `rtsp://127.0.0.1:${match[1]}/test` });
    });
    child.once('exit', (code) => reject(new Error(`rtsp_test_server ended (${code})`)));
  });
}

const stopProcess = (child) =>
  new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill('SIGKILL');
  });

let desktop;
let pageServer;
let browser;
let service;
let rtsp;

const skip = !existsSync(rtspServerPath) && `no ${rtspServerPath}: build the rtsp_test_server target`;

describe('page mode with the service and its own video library', { skip }, () => {
  before(async () => {
    rtsp = await startRtspServer();
    desktop = await startDesktop(testDisplay);
    pageServer = await startPageServer(PAGE_PORT, path.join(here, 'pages'));
    service = await startService(SERVICE_PORT, { LOCALSERVICE_VIDEO_LIBRARY: 'open' });
    browser = await launchBrowser(desktop.display);
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    await pageServer?.close();
    await desktop?.stop();
    rtsp && (await stopProcess(rtsp.child));
  });

  /** A fresh page in page mode with `cells` sub-windows; the page records stream events and long tasks. */
  async function pageMode(cells) {
    const page = browser.page;
    await page.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
    await page.waitForFunction(() => window.moduleReady === true);
    await page.evaluate(
      async ([port, cells]) => {
        window.longTasks = [];
        new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
        window.events = [];
        window.errors = [];
        const client = new window.LocalService.LocalServiceClient({ firstPort: port, lastPort: port, road: 'websocket', reconnect: false });
        window.client = client;
        client.on('window.onPluginEventHandler', (event) => window.events.push(event));
        await client.connect();
        window.win = await client.attach(document.getElementById('target'), { mode: 'page', onError: (error) => window.errors.push(String(error)) });
        await client.send('video.arrangeWindow', { layout: cells });
      },
      [SERVICE_PORT, cells],
    );
    return page;
  }

  /** Pixels of the drawn cells at canvas coordinates. */
  const pixels = (page, points) =>
    page.evaluate(async (points) => {
      const bitmap = await window.win.snapshot();
      const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
      return points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    }, points);

  test("16 cells play, each its camera's picture, while the page's main thread stays free", async () => {
    const page = await pageMode(16);
    // The canvas is handed to a worker: the page cannot draw on it any more.
    const drawable = await page.evaluate(() => {
      try {
        return !!window.win.canvas.getContext('2d');
      } catch (error) {
        return error.name;
      }
    });
    assert.equal(drawable, 'InvalidStateError');
    await page.evaluate(async (base) => {
      for (let cell = 0; cell < 16; ++cell) await window.client.startPlay({ wndIndex: cell, url: `${base}${cell % 4}` });
    }, rtsp.base);
    await waitFor(async () => Object.values(await page.evaluate(() => window.win.framesDrawn)).filter((n) => n >= 10).length === 16, 'every cell drawing', 30000);
    // Only what happens while all 16 play counts.
    await page.evaluate(() => (window.longTasks.length = 0));
    const before = await page.evaluate(() => window.win.framesDrawn);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const after = await page.evaluate(() => window.win.framesDrawn);
    for (let cell = 0; cell < 16; ++cell) assert.ok(after[cell] > before[cell], `cell ${cell} kept drawing`);
    assert.deepEqual(await page.evaluate(() => window.longTasks), [], 'long tasks of the main thread (ms)');
    // The 320 x 200 canvas in a 4 x 4 grid: cells of 80 x 50, their middles.
    const middles = Array.from({ length: 16 }, (_, cell) => [(cell % 4) * 80 + 40, Math.floor(cell / 4) * 50 + 25]);
    const seen = await pixels(page, middles);
    seen.forEach((pixel, cell) => assert.ok(near(pixel, CELL_COLOURS[cell % 4]), `cell ${cell}: ${pixel}`));
    await page.evaluate(() => window.client.stopAll());
  });

  test('a stopped camera shows its last picture dimmed with its state, and comes back', async () => {
    const page = await pageMode(1);
    await page.evaluate(async (url) => {
      await window.client.send('video.setReconnectInfo', { enable: true, intervalMs: 200, maxIntervalMs: 400, timeoutMs: 1000 });
      await window.client.startPlay({ wndIndex: 0, url });
    }, `${rtsp.base}0`);
    // One cell over the 320 x 200 canvas: red all over but for the letterbox.
    const away = [40, 100];
    const middle = [160, 100];
    await waitFor(async () => near((await pixels(page, [away]))[0], CELL_COLOURS[0]), 'the red camera drawn', 20000);

    await stopProcess(rtsp.child);
    await waitFor(() => page.evaluate(() => window.events.some((e) => e.event === 'reconnecting')), 'reconnecting', 20000);
    // The last picture stays, dimmed, and the state is written over it.
    await waitFor(async () => {
      const [dim] = await pixels(page, [away]);
      return dim[0] > 60 && dim[0] < 160 && dim[1] < 40 && dim[2] < 40;
    }, 'the picture dimmed');
    // The middle of the cell, where the words are: every other row of it.
    const words = await pixels(page, Array.from({ length: 200 * 30 }, (_, i) => [60 + (i % 200), 70 + 2 * Math.floor(i / 200)]));
    assert.ok(words.some((p) => p.every((v) => v > 200)), 'white letters in the middle of the cell');
    assert.ok(!words.some((p) => near(p, CELL_COLOURS[0], 20)), 'no bright red left in the cell');

    await page.evaluate(() => (window.events.length = 0));
    // The camera is back on the same address: the picture returns bright, without its state.
    rtsp = await startRtspServer(rtsp.port);
    await waitFor(() => page.evaluate(() => window.events.some((e) => e.event === 'reconnected' || e.event === 'firstFrame')), 'reconnected', 20000);
    await waitFor(async () => {
      const line = await pixels(page, [away, middle]);
      return line.every((p) => near(p, CELL_COLOURS[0]));
    }, 'the picture bright again');
    await page.evaluate(() => window.client.stopAll());
  });
});
