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
import { boundingBox, launchBrowser, startDesktop, waitFor } from '../support/browser.mjs';

const clientRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SERVICE_PORT = testPort(23);
const DEMO_PORT = testPort(106);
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
