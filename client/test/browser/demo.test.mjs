// The demo page as a user drives it: cells, a play whose stream fails (its error over the cell, on the screen),
// a local file outside the folders, a snapshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, testDisplay, testPort } from '../support/service.mjs';
import http from 'node:http';
import { boundingBox, launchBrowser, listen, startDesktop, waitFor } from '../support/browser.mjs';

const clientRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SERVICE_PORT = testPort(23);
const DEMO_PORT = testPort(106);
const README_PORT = testPort(107);
// The colour of the demo's stream error notices.
const NOTICE = [0xb7, 0x1c, 0x1c];
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

let desktop;
let service;
let demo;
let browser;
let dir;

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'client-demo-'));
  const captures = path.join(dir, 'captures');
  mkdirSync(captures);
  writeFileSync(path.join(dir, 'localconfig.json'), JSON.stringify({ localConfig: { capturePath: captures } }));
  // The stand-in library has one cell whatever the layout; a play in cell 3 is answered, and its stream fails.
  const failing = { event: 'error', reason: 'unreachable', wndIndex: 3, url: 'rtsp://127.0.0.1:9/cam', message: 'unreachable' };
  writeFileSync(path.join(dir, 'script.json'), JSON.stringify({ VC_Play: { result: null, events: [{ type: 3, doc: failing }] } }));
  desktop = await startDesktop(testDisplay);
  service = await startService(SERVICE_PORT, {
    DISPLAY: desktop.display,
    QT_QPA_PLATFORM: 'xcb',
    VIDEO_CONTROL_SCRIPT: path.join(dir, 'script.json'),
    VIDEO_CONTROL_CONFIG: path.join(dir, 'localconfig.json'),
    VIDEO_CONTROL_TRACE: path.join(dir, 'trace.jsonl'),
  });
  demo = spawn(process.execPath, [path.join(clientRoot, 'demo/serve.mjs'), String(DEMO_PORT)], {
    env: { ...process.env, RTSP_TEST_SERVER: '' },
    stdio: 'ignore',
  });
  await waitFor(() => fetch(`http://127.0.0.1:${DEMO_PORT}/`).then((r) => r.ok, () => false), 'the demo server');
  browser = await launchBrowser(desktop.display);
});

after(async () => {
  await browser?.close();
  demo?.kill('SIGTERM');
  await service?.stop();
  await desktop?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('cells, a failing stream told over its cell, a refused local file and a snapshot', async () => {
  const page = browser.page;
  await page.goto(`http://127.0.0.1:${DEMO_PORT}/?firstPort=${SERVICE_PORT}&lastPort=${SERVICE_PORT}`);
  await page.selectOption('#mode', 'window');
  await page.click('#connect');
  await waitFor(() => page.evaluate(() => document.getElementById('status').textContent.startsWith('connected')), 'the demo connected');
  await waitFor(() => page.evaluate(() => !document.getElementById('play').disabled), 'the video window');

  await page.selectOption('#cells', '4');
  await waitFor(() => page.evaluate(() => document.getElementById('cell').options.length === 4), 'four cells to choose from');
  await page.selectOption('#cell', '3');
  await page.fill('#url', 'rtsp://127.0.0.1:9/cam');
  await page.click('#play');

  const notice = await waitFor(
    () => page.evaluate(() => {
      const label = document.querySelector('.notice span');
      const cell = label?.parentElement.getBoundingClientRect();
      const box = document.getElementById('video').getBoundingClientRect();
      return label && { text: label.textContent, width: label.getBoundingClientRect().width, cellLeft: cell.left - box.left, cellTop: cell.top - box.top, half: [box.width / 2, box.height / 2] };
    }),
    'the stream error over its cell',
  );
  assert.equal(notice.text, 'Camera not reachable');
  // Cell 3 of four is the bottom right one.
  assert.ok(Math.abs(notice.cellLeft - notice.half[0]) <= 1 && Math.abs(notice.cellTop - notice.half[1]) <= 1, JSON.stringify(notice));
  // Over the plug-in window it shows through a hole.
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  const shown = await waitFor(() => boundingBox(desktop.screenshot(), NOTICE), 'the notice on the screen');
  assert.ok(Math.abs(shown.width - Math.round(notice.width * ratio)) <= 2, JSON.stringify({ shown, notice }));

  await page.fill('#url', 'file:///etc/passwd');
  await page.click('#play');
  const refused = await waitFor(
    () => page.evaluate(() => document.getElementById('status').textContent.match(/does not let this page use.*/)?.[0]),
    'the refusal in the status line',
  );
  assert.match(refused, /\/etc\/passwd/);
  assert.ok(refused.includes(path.join(dir, 'captures')), refused);

  await page.click('#snapshot');
  const saved = await waitFor(
    () => page.evaluate(() => document.getElementById('status').textContent.match(/^snapshot saved: (.*)$/)?.[1]),
    'the snapshot saved',
  );
  assert.ok(existsSync(saved) && readFileSync(saved).subarray(0, 8).equals(PNG_SIGNATURE), saved);
});

/** The README's first example, as a page saves it beside its node_modules folder. */
function readmeExample() {
  const readme = readFileSync(path.join(clientRoot, 'README.md'), 'utf8');
  const [, html] = readme.match(/```html\n([\s\S]*?)```/);
  return html;
}

test("the README's first example runs in a plain page: connects, makes the window and plays its URL", async () => {
  // Only the ports change: the test's service does not run on the default ones. The first test's
  // scripted failure (every play's stream fails in cell 3) is not this page's: the library plays plainly.
  writeFileSync(path.join(dir, 'script.json'), '{}');
  const html = readmeExample();
  assert.ok(html.includes('new LocalServiceClient()'));
  const page = html.replace('new LocalServiceClient()', `new LocalServiceClient({ firstPort: ${SERVICE_PORT}, lastPort: ${SERVICE_PORT} })`);
  const installed = '/node_modules/localservice-client/dist/';
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost').pathname;
    const file = url.startsWith(installed) && path.join(clientRoot, 'dist', path.basename(url));
    if (url === '/cameras.html') response.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
    else if (file && existsSync(file)) response.writeHead(200, { 'Content-Type': 'text/javascript' }).end(readFileSync(file));
    else response.writeHead(404).end();
  });
  await listen(server, README_PORT);
  try {
    await browser.page.goto(`http://127.0.0.1:${README_PORT}/cameras.html`);
    const played = () =>
      readFileSync(path.join(dir, 'trace.jsonl'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line))
        .some(({ fn, params }) => fn === 'VC_Play' && params?.url === 'rtsp://camera.example/stream');
    await waitFor(played, 'the example playing its URL');
    const status = await browser.page.evaluate(() => document.getElementById('status').textContent);
    assert.match(status, /^video (in a plug-in window|drawn in the page)$/);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
