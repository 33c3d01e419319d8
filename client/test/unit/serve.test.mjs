// The demo's static server: files of the demo and of dist/, 404 for anything else, a test stream when the
// build has one.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const clientRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const FAKE_STREAM_URL = 'rtsp://127.0.0.1:8554/test';

/** Starts serve.mjs on a free port; resolves with its base URL and the process. */
async function startDemoServer(env) {
  const child = spawn(process.execPath, [path.join(clientRoot, 'demo/serve.mjs'), '0'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = await Promise.race([
    new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', (l) => resolve([l]))),
    new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`serve.mjs ended with ${code}`)))),
  ]);
  const base = line.match(/http:\/\/127\.0\.0\.1:\d+\//)[0];
  const stopped = new Promise((resolve) => child.once('exit', resolve));
  return { base, child, stop: () => (child.kill('SIGTERM'), stopped) };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('demo server', () => {
  let dir;
  let demo;
  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'demo-serve-'));
    // Stands in for the test RTSP server: says where it listens, then waits to be stopped.
    const fake = path.join(dir, 'rtsp_test_server');
    writeFileSync(
      fake,
      `#!${process.execPath}\nrequire('fs').writeFileSync(${JSON.stringify(path.join(dir, 'pid'))}, String(process.pid));\n` +
        `console.log(${JSON.stringify(FAKE_STREAM_URL)});\nsetInterval(() => {}, 1000);\n`,
    );
    chmodSync(fake, 0o755);
    demo = await startDemoServer({ RTSP_TEST_SERVER: fake });
  });
  after(async () => {
    await demo?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const cases = [
    ['/', 200],
    ['/index.html', 200],
    ['/dist/index.js', 200],
    ['/dist/', 404],
    ['/dist', 404],
    ['/demo/', 404],
    ['/missing.html', 404],
    ['/dist/../package.json', 404],
    ['/%2e%2e/package.json', 404],
    ['/dist/%2e%2e/%2e%2e/package.json', 404],
  ];
  for (const [pathname, status] of cases) {
    test(`GET ${pathname}: ${status}, and the server goes on`, async () => {
      const response = await fetch(demo.base + pathname.slice(1));
      assert.equal(response.status, status);
      assert.equal((await fetch(demo.base)).status, 200);
    });
  }

  test('the page gets the test stream the server started, and the stream stops with the server', async () => {
    const config = await (await fetch(`${demo.base}demo-config.json`)).json();
    assert.equal(config.testStreamUrl, FAKE_STREAM_URL);
    const pid = Number(readFileSync(path.join(dir, 'pid'), 'utf8'));
    assert.ok(alive(pid));
    await demo.stop();
    demo = null;
    for (let i = 0; i < 100 && alive(pid); ++i) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.equal(alive(pid), false);
  });
});

test('without a test RTSP server the page gets no stream address', async () => {
  const demo = await startDemoServer({ RTSP_TEST_SERVER: '' });
  try {
    assert.deepEqual(await (await fetch(`${demo.base}demo-config.json`)).json(), { testStreamUrl: '' });
  } finally {
    await demo.stop();
  }
});
