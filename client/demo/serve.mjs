// Serves the demo page and the built module: node demo/serve.mjs [port]   (0 = any free port)
// When the repository's build holds the test RTSP server, it is started too, so that the page has a stream
// to play without a camera; RTSP_TEST_SERVER names another executable, or "" for none.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const port = Number(process.argv[2] ?? process.env.PORT ?? 8080);
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
// Only these folders are served.
const served = ['dist', 'demo'].map((folder) => path.join(root, folder) + path.sep);
const testServer = process.env.RTSP_TEST_SERVER ?? path.join(root, '..', 'build', 'bin', 'rtsp_test_server');
/** How long the test RTSP server may take to say where it listens. */
const TEST_STREAM_START_MS = 10000;

let testStream = null;
const config = { testStreamUrl: '' };

/** Starts the test RTSP server and resolves with its URL, or '' when there is none or it does not start. */
function startTestStream() {
  if (!testServer || !existsSync(testServer)) {
    return Promise.resolve('');
  }
  testStream = spawn(testServer, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(''), TEST_STREAM_START_MS);
    testStream.on('error', () => resolve(''));
    testStream.on('exit', () => resolve(''));
    readline.createInterface({ input: testStream.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.startsWith('rtsp://') ? line.trim() : '');
    });
  });
}

function fileFor(pathname) {
  const file = path.join(root, pathname.startsWith('/dist/') ? pathname : path.join('demo', pathname === '/' ? 'index.html' : pathname));
  // Folders and anything outside the served folders are not found.
  const inside = served.some((folder) => file.startsWith(folder));
  return inside && existsSync(file) && statSync(file).isFile() ? file : null;
}

const server = http.createServer((request, response) => {
  const pathname = new URL(request.url, 'http://localhost').pathname;
  if (pathname === '/demo-config.json') {
    response.writeHead(200, { 'Content-Type': types['.json'], 'Cache-Control': 'no-store' }).end(JSON.stringify(config));
    return;
  }
  const file = fileFor(pathname);
  if (!file) {
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    return;
  }
  try {
    const body = readFileSync(file);
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
  } catch {
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
  }
});

function stop() {
  testStream?.kill('SIGTERM');
  server.close();
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

config.testStreamUrl = await startTestStream();
server.listen(port, '127.0.0.1', () => {
  console.log(`LocalService client demo: http://127.0.0.1:${server.address().port}/`);
  console.log(config.testStreamUrl ? `test stream: ${config.testStreamUrl}` : 'no test stream (build rtsp_test_server to have one)');
});
