// Xvfb with openbox, a page server and Debian's Chromium driven by playwright-core.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const clientRoot = path.resolve(here, '../..');
export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const WAIT_MS = 10000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(condition, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await sleep(50);
  }
}

/** A private X server whose screen can be read from a file, with openbox as window manager. */
export async function startDesktop(display, width = 1280, height = 800) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'client-xvfb-'));
  const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', `${width}x${height}x24`, '-fbdir', dir, '-nolisten', 'tcp'], { stdio: 'ignore' });
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${display}`) && existsSync(path.join(dir, 'Xvfb_screen0')), 'Xvfb');
  const openbox = spawn('openbox', [], { env: { ...process.env, DISPLAY: `:${display}` }, stdio: 'ignore' });
  await sleep(500);
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: `:${display}` } }).toString();
  return {
    display: `:${display}`,
    screenshot: () => readXwd(readFileSync(path.join(dir, 'Xvfb_screen0'))),
    /** Presses keys in the window whose title holds `title`, as the user does: focus first, then the keyboard. */
    pressKeys(title, ...keys) {
      const [window] = xdotool('search', '--onlyvisible', '--name', title).split('\n');
      xdotool('windowactivate', '--sync', window);
      xdotool('key', '--clearmodifiers', ...keys);
    },
    async stop() {
      openbox.kill();
      xvfb.kill();
      await sleep(200);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The screen as { width, height, pixel(x, y) -> [r, g, b] } from Xvfb's XWD frame buffer file. */
function readXwd(file) {
  const field = (i) => file.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const colours = field(19);
  const offset = headerSize + colours * 12;
  if (bitsPerPixel !== 32) {
    throw new Error(`unexpected XWD depth ${bitsPerPixel}`);
  }
  return {
    width,
    height,
    pixel(x, y) {
      const at = offset + y * bytesPerLine + x * 4;
      return [file[at + 2], file[at + 1], file[at]];
    },
  };
}

/** Bounding box of the pixels of one colour (each channel within 8). */
export function boundingBox(screen, rgb) {
  let left = Infinity;
  let top = Infinity;
  let right = -1;
  let bottom = -1;
  let count = 0;
  for (let y = 0; y < screen.height; ++y) {
    for (let x = 0; x < screen.width; ++x) {
      const p = screen.pixel(x, y);
      if (Math.abs(p[0] - rgb[0]) <= 8 && Math.abs(p[1] - rgb[1]) <= 8 && Math.abs(p[2] - rgb[2]) <= 8) {
        left = Math.min(left, x);
        top = Math.min(top, y);
        right = Math.max(right, x);
        bottom = Math.max(bottom, y);
        ++count;
      }
    }
  }
  return count ? { left, top, width: right - left + 1, height: bottom - top + 1, count } : null;
}

/** Listens on 127.0.0.1:`port`; rejects when the port is taken, instead of waiting for ever. */
export function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
}

/** Serves the built module under /dist/ and the test pages under /. */
export async function startPageServer(port, pagesDir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.map': 'application/json' };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const file = url.pathname.startsWith('/dist/')
      ? path.join(clientRoot, url.pathname)
      : path.join(pagesDir, url.pathname === '/' ? 'index.html' : url.pathname);
    const inside = file.startsWith(path.join(clientRoot, 'dist')) || file.startsWith(pagesDir);
    if (!inside || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    response.end(readFileSync(file));
  });
  await listen(server, port);
  return { port, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** Chromium on the given display, with a fresh profile. */
export async function launchBrowser(display, extraArgs = []) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'client-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: false,
    viewport: null,
    env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '' },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--no-default-browser-check',
      '--password-store=basic',
      '--ozone-platform=x11',
      '--window-position=40,30',
      '--window-size=1100,700',
      ...extraArgs,
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
