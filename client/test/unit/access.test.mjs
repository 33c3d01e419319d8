// What connect() reports when the service refuses the page, asks its user, or answers nothing: against a
// fake service on the HTTP text road.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { LocalServiceClient } from '../../dist/index.js';
import { testPort } from '../support/service.mjs';

const CONNECT_REPLY = JSON.stringify({ errorCode: 0, errorModule: 0, uuid: '{fake-session}', version: '1.0.0' });
const POLL_ANSWER_DELAY_MS = 50;

/** A service whose answers the test sets: `onConnect(request, response)` and `access` (the /access state). */
async function startFakeService(port = 0) {
  const fake = { onConnect: null, access: 'allowed', accessHeld: false, connects: [], accessCount: 0 };
  const server = http.createServer((request, response) => {
    if (request.method === 'GET' && request.url === '/access') {
      ++fake.accessCount;
      if (!fake.accessHeld) {
        response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ access: fake.access, service: 'LocalService', version: '1.0.0' }));
      }
      return;
    }
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const cmd = JSON.parse(body || '{}').cmd;
      if (cmd === 'system.webconnect') {
        const connect = { open: true, response };
        request.socket.on('close', () => (connect.open = false));
        fake.connects.push(connect);
        fake.onConnect(response, connect);
      } else if (cmd === 'system.get') {
        setTimeout(() => response.end('timeout'), POLL_ANSWER_DELAY_MS);
      } else {
        response.end('');
      }
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  fake.port = server.address().port;
  fake.close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return fake;
}

const refuse = (code) => (response) => response.writeHead(403, { 'Content-Type': 'text/plain; charset=utf-8' }).end(code);
const answer = (response) => response.end(CONNECT_REPLY);
const hold = () => {};

/** Connects with events recorded; resolves with { info } or { error } and the events seen. */
async function connect(fake, options = {}, duringConnect = async () => {}) {
  const client = new LocalServiceClient({
    firstPort: fake.port,
    lastPort: fake.port,
    road: 'text',
    reconnect: false,
    connectTimeoutMs: 400,
    promptDelayMs: 20,
    ...options,
  });
  const events = [];
  for (const name of ['service-asking', 'permission-prompt']) {
    client.on(name, () => events.push(name));
  }
  const connecting = client.connect().then(
    (info) => ({ info }),
    (error) => ({ error }),
  );
  await duringConnect(events);
  const result = await connecting;
  client.close();
  return { ...result, events };
}

async function until(condition, what) {
  for (let i = 0; i < 200 && !condition(); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.ok(condition(), `timed out waiting for ${what}`);
}

describe('refusals', () => {
  let fake;
  before(async () => (fake = await startFakeService()));
  after(() => fake.close());

  const cases = [
    ['denied', 'origin-denied', /denied/],
    ['not-listed', 'origin-not-listed', /not on the service's list/],
    ['nobody-to-ask', 'origin-nobody-to-ask', /without a display/],
    ['no-answer', 'origin-no-answer', /nobody answered/],
    ['bad-origin', 'origin-invalid', /origin/],
    ['bad-host', 'host-refused', /not addressed to this machine/],
    ['something else', 'origin-refused', /refused this site/],
  ];
  for (const [code, kind, message] of cases) {
    test(`a 403 "${code}" is ${kind}, at once`, async () => {
      fake.onConnect = refuse(code);
      const { error, events } = await connect(fake, { connectTimeoutMs: 5000 });
      assert.equal(error?.kind, kind, String(error));
      assert.equal(error.name, 'AccessError');
      assert.match(error.message, message);
      assert.deepEqual(events, []);
    });
  }
});

describe('a held connection', () => {
  let fake;
  before(async () => (fake = await startFakeService()));
  after(() => fake.close());

  test('while the service asks its user, the page hears so; Allow connects at once, without waiting for the held attempt', async () => {
    fake.connects = [];
    fake.access = 'asking';
    fake.onConnect = (response) => {
      if (fake.access === 'allowed') {
        fake.firstStillOpen = fake.connects[0].open;
        answer(response);
      }
    };
    // An attempt lasts far longer than the test: only the answer read from /access can start the next one.
    const { info, error, events } = await connect(fake, { connectTimeoutMs: 60000 }, async (seen) => {
      await until(() => seen.includes('service-asking'), 'the service-asking event');
      fake.access = 'allowed';
    });
    assert.equal(error, undefined, String(error));
    assert.equal(info.uuid, '{fake-session}');
    assert.deepEqual(events, ['service-asking']);
    assert.equal(fake.connects.length, 2);
    assert.equal(fake.firstStillOpen, true, 'the retry waited for the held attempt to end');
  });

  test('the held request answered by Allow connects too', async () => {
    fake.connects = [];
    fake.access = 'asking';
    fake.onConnect = hold;
    const { info } = await connect(fake, { connectTimeoutMs: 60000 }, async (seen) => {
      await until(() => seen.includes('service-asking'), 'the service-asking event');
      answer(fake.connects[0].response);
    });
    assert.equal(info?.uuid, '{fake-session}');
  });

  const verdicts = [
    ['Deny', 'denied', 'origin-denied'],
    ['no display', 'nobody-to-ask', 'origin-nobody-to-ask'],
    ['no answer in time', 'no-answer', 'origin-no-answer'],
    ['its withdrawal', 'undecided', 'origin-no-answer'],
  ];
  for (const [what, state, kind] of verdicts) {
    test(`the service's question ends in ${what}: ${kind}, never a browser prompt`, async () => {
      fake.access = 'asking';
      fake.onConnect = hold;
      const { error, events } = await connect(fake, {}, async (seen) => {
        await until(() => seen.includes('service-asking'), 'the service-asking event');
        fake.access = state;
      });
      assert.equal(error?.kind, kind, String(error));
      assert.deepEqual(events, ['service-asking']);
    });
  }

  test('nobody answers the service within permissionTimeoutMs: origin-no-answer', async () => {
    fake.access = 'asking';
    fake.onConnect = hold;
    const { error } = await connect(fake, { permissionTimeoutMs: 600 });
    assert.equal(error?.kind, 'origin-no-answer', String(error));
  });

  test('everything held, /access too, while the browser may ask: its own prompt', async () => {
    fake.accessHeld = true;
    fake.onConnect = hold;
    const hadNavigator = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
    // The browser's Local Network Access permission, not answered yet.
    Object.defineProperty(globalThis, 'navigator', { configurable: true, value: { permissions: { query: async () => ({ state: 'prompt' }) } } });
    try {
      const { error, events } = await connect(fake, { permissionTimeoutMs: 900, probeTimeoutMs: 100 });
      assert.equal(error?.kind, 'permission-timeout', String(error));
      assert.deepEqual(events, ['permission-prompt']);
    } finally {
      fake.accessHeld = false;
      hadNavigator ? Object.defineProperty(globalThis, 'navigator', hadNavigator) : delete globalThis.navigator;
    }
  });

  test('everything held where the browser asks nothing: no prompt, LocalService is not running', async () => {
    fake.accessHeld = true;
    fake.onConnect = hold;
    try {
      // A connection attempt would outlast the test: the probe alone must decide.
      const { error, events } = await connect(fake, { connectTimeoutMs: 60000, permissionTimeoutMs: 60000, probeTimeoutMs: 100 });
      assert.equal(error?.kind, 'unreachable', String(error));
      assert.deepEqual(events, []);
    } finally {
      fake.accessHeld = false;
    }
  });

  test('a service that says the page is allowed and answers nothing is unresponsive, not a prompt', async () => {
    fake.access = 'allowed';
    fake.onConnect = hold;
    const { error, events } = await connect(fake, { permissionTimeoutMs: 900 });
    assert.equal(error?.kind, 'unresponsive', String(error));
    assert.deepEqual(events, []);
  });
});

test('nothing listening is "unreachable", at once', async () => {
  const fake = await startFakeService();
  const port = fake.port;
  await fake.close();
  const { error, events } = await connect({ port }, { connectTimeoutMs: 5000 });
  assert.equal(error?.kind, 'unreachable', String(error));
  assert.match(error.message, /Start LocalService/);
  assert.deepEqual(events, []);
});

describe('other servers on the range', () => {
  // A dev server, a server that refuses everything (with a body a service's refusal could have), and one that
  // takes connections and never answers: none of them is LocalService.
  const FIRST = testPort(50);
  const SERVICE = FIRST + 4;
  const strangers = [];
  const held = new Set();
  before(async () => {
    const answering = (status, body) => http.createServer((request, response) => response.writeHead(status, { 'Access-Control-Allow-Origin': '*' }).end(body));
    const silent = net.createServer((socket) => held.add(socket));
    const servers = [answering(404, 'Not found'), answering(403, 'denied'), silent, answering(200, '{"access":"allowed"}')];
    for (const [i, server] of servers.entries()) {
      await new Promise((resolve, reject) => server.once('error', reject).listen(FIRST + i, '127.0.0.1', resolve));
      strangers.push(server);
    }
  });
  after(async () => {
    held.forEach((socket) => socket.destroy());
    for (const server of strangers) {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  const rangeClient = () =>
    new LocalServiceClient({ firstPort: FIRST, lastPort: SERVICE + 1, road: 'text', reconnect: false, probeTimeoutMs: 200, connectTimeoutMs: 60000, promptDelayMs: 20 });

  test('no service among them: LocalService is not running, without waiting for the silent one to connect', async () => {
    const client = rangeClient();
    const error = await client.connect().then(() => undefined, (e) => e);
    assert.equal(error?.kind, 'unreachable', String(error));
    assert.match(error.message, /not running/);
  });

  test('the service on a later port: the client connects there', async () => {
    const fake = await startFakeService(SERVICE);
    try {
      fake.onConnect = answer;
      const client = rangeClient();
      const info = await client.connect();
      client.close();
      assert.equal(info.port, SERVICE);
      assert.equal(info.uuid, '{fake-session}');
    } finally {
      await fake.close();
    }
  });

  test("the service's refusal is trusted from the service alone", async () => {
    const fake = await startFakeService(SERVICE);
    try {
      fake.access = 'denied';
      const error = await rangeClient().connect().then(() => undefined, (e) => e);
      assert.equal(error?.kind, 'origin-denied', String(error));
      assert.match(error.message, /tray menu, Sites…/);
    } finally {
      await fake.close();
    }
  });
});

test('a page without a usable origin is told so, not that the service is not running', async () => {
  const fake = await startFakeService();
  const port = fake.port;
  await fake.close();
  // A sandboxed frame or a local file: the service refuses it, and its refusal is not readable.
  Object.defineProperty(globalThis, 'location', { configurable: true, value: { origin: 'null' } });
  try {
    const { error } = await connect({ port });
    assert.equal(error?.kind, 'origin-invalid', String(error));
  } finally {
    delete globalThis.location;
  }
});
