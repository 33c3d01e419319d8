// Starts the service built from this repository on a port of the caller's choosing, with its own
// configuration and instance key, and ends it again.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const serviceBinary =
  process.env.LOCALSERVICE_BIN ?? path.resolve(here, '../../../build/bin/LocalService');

const START_TIMEOUT_MS = 15000;

// Below the ephemeral port range, so that no client connection holds them; other work on the same
// machine may still hold them, so ports and display can be moved.
const PORT_BASE = Number(process.env.CLIENT_TEST_PORT_BASE ?? 23000);
export const testPort = (offset) => PORT_BASE + offset;
export const testDisplay = Number(process.env.CLIENT_TEST_DISPLAY ?? 4301);

/** The version the built service reports, so that no test repeats the number set in the build. */
export function serviceVersion() {
  const printed = execFileSync(serviceBinary, ['--version'], { env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
  return printed.toString().trim().split(/\s+/).pop();
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

/**
 * Starts the service on `port` (its range is that one port). `env` adds to its environment, `settings` to its
 * configuration.
 */
export async function startService(port, env = {}, settings = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'localservice-client-'));
  const config = path.join(dir, 'config.json');
  writeFileSync(
    config,
    JSON.stringify({
      ServicePortStart: port,
      ServicePortEnd: port + 1,
      SingleInstance: `client-test-${process.pid}-${port}`,
      // The test pages come from several local origins; nobody is there to be asked about them.
      OriginPolicy: 'any',
      ...settings,
    }),
  );
  const log = [];
  const child = spawn(serviceBinary, ['--config', config], {
    env: {
      ...process.env,
      QT_QPA_PLATFORM: 'offscreen',
      HOME: dir,
      VIDEO_CONTROL_CONFIG: path.join(dir, 'localconfig.json'),
      LOCALSERVICE_VIDEO_LIBRARY: 'standin',
      ASAN_OPTIONS: 'detect_leaks=0',
      // The tests place plug-in windows by their colour: the stand-in video library paints only that.
      LOCALSERVICE_VIDEO_LIBRARY: 'standin',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => log.push(String(d)));
  child.stderr.on('data', (d) => log.push(String(d)));
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (!(await canConnect(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`service did not start on port ${port}:\n${log.join('')}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    port,
    log: () => log.join(''),
    /** Ends the service; `SIGKILL` kills it as a crash would. */
    async stop(signal = 'SIGTERM') {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill(signal);
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
