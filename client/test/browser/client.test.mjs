import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serviceVersion, startService, testDisplay, testPort } from '../support/service.mjs';
import { startDesktop, startPageServer, launchBrowser, boundingBox, listen, waitFor } from '../support/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVICE_PORT = testPort(20);
const ASKING_SERVICE_PORT = testPort(21);
const PAGE_PORT = testPort(100);
const PUBLIC_PAGE_PORT = testPort(101);
const FAKE_PORT = testPort(102);
const PROMPT_PAGE_PORT = testPort(103);
const ALLOW_PAGE_PORT = testPort(104);
const PLUGIN = [0xc0, 0x00, 0xc0];
const ELEMENT = [0x00, 0x00, 0xff];
const FLOAT = [0xff, 0xff, 0x00];
// A small box fixed at the viewport's left edge (the top rows lie under the browser's shading).
const MARKER = [0xff, 0x80, 0x00];
const PAGE_TITLE = 'Client test page';
const pluginColor = { backgroundColor: 'C000C0', subBackgroundColor: 'C000C0', borderColor: 'C000C0', selectBorderColor: 'C000C0' };

let desktop;
let pages = [];
let service;
// A stand-in for the service's origin policy: refuses every request with the answer a test sets.
let fake;
let fakeAnswer;
const fakeSockets = new Set();

async function openPage(browser, origin = `http://127.0.0.1:${PAGE_PORT}`) {
  await browser.page.goto(`${origin}/index.html`);
  await browser.page.waitForFunction(() => window.moduleReady === true);
  return browser.page;
}

// Runs `body` in the page with a fresh client in `client`; the result must be serialisable.
function inPage(page, options, body) {
  return page.evaluate(
    async ([options, body]) => {
      window.client?.close();
      const client = new window.LocalService.LocalServiceClient(options);
      window.client = client;
      try {
        return await new Function('client', 'LocalService', `return (async () => { ${body} })();`)(client, window.LocalService);
      } catch (error) {
        return { error: { kind: error.kind, name: error.name, message: error.message } };
      }
    },
    [options, body],
  );
}

// Every page server listens from the start: the browser's own connections take ports of the same range
// as they go, and one left waiting on a port would keep a later server from it.
before(async () => {
  desktop = await startDesktop(testDisplay);
  pages = [];
  for (const port of [PAGE_PORT, PUBLIC_PAGE_PORT, PROMPT_PAGE_PORT, ALLOW_PAGE_PORT]) {
    pages.push(await startPageServer(port, path.join(here, 'pages')));
  }
  fake = http.createServer((request, response) => fakeAnswer(request, response));
  // A WebSocket handshake gets the same answer as any request; one held is never answered.
  fake.on('upgrade', (request, socket) => {
    const response = new http.ServerResponse(request);
    response.assignSocket(socket);
    fakeAnswer(request, response);
  });
  fake.on('connection', (socket) => {
    fakeSockets.add(socket);
    socket.on('close', () => fakeSockets.delete(socket));
  });
  await listen(fake, FAKE_PORT);
  service = await startService(SERVICE_PORT, { DISPLAY: desktop.display, QT_QPA_PLATFORM: 'xcb' });
});

after(async () => {
  await service?.stop();
  await Promise.all(pages.map((server) => server.close()));
  fakeSockets.forEach((socket) => socket.destroy());
  await new Promise((resolve) => (fake ? fake.close(resolve) : resolve()));
  await desktop?.stop();
});

describe('roads against the service', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser(desktop.display);
  });
  after(async () => {
    await browser?.close();
  });

  for (const road of ['websocket', 'text', 'image']) {
    test(`${road}: connect, commands, a window and its events`, async () => {
      const page = await openPage(browser);
      const result = await inPage(page, { firstPort: SERVICE_PORT - 1, lastPort: SERVICE_PORT + 1, road, commandTimeoutMs: 5000 }, `
        const info = await client.connect();
        const titled = document.title.includes(info.uuid);
        const version = await client.getLocalServiceVersion();
        let unknown;
        try { await client.send('video.noSuchCommand', {}, { timeoutMs: 300 }); } catch (e) { unknown = e.kind; }
        let noWindow;
        try { await client.startPlay({}); } catch (e) { noWindow = e.kind; }
        const events = [];
        client.on('window.onFullScreenChange', (e) => events.push(e));
        const win = await client.attach(document.getElementById('target'), { pluginColor: ${JSON.stringify(pluginColor)} });
        await client.fullScreen(true);
        await client.fullScreen(true);
        const deadline = Date.now() + 8000;
        while (!events.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        await win.detach();
        client.close();
        return { info, titled, version, unknown, noWindow, events, titleAfter: document.title };
      `);
      assert.equal(result.error, undefined, JSON.stringify(result.error));
      assert.equal(result.info.road, road);
      assert.equal(result.info.port, SERVICE_PORT);
      assert.ok(result.titled);
      assert.equal(result.version, serviceVersion());
      // Over WebSocket an unknown command gets no reply; over HTTP its request is answered empty at once.
      assert.equal(result.unknown, road === 'websocket' ? 'timeout' : 'empty-reply');
      assert.equal(result.noWindow, 'empty-reply');
      assert.equal(result.events.length, 1);
      assert.equal(result.events[0].full, false);
      assert.equal(result.events[0].uuid, result.info.uuid);
      assert.equal(result.titleAfter, 'Client test page');
    });
  }

  test('each road connects with the detect challenge', async () => {
    const page = await openPage(browser);
    const detect = { user: 'the user 100%', challenge: 'c0ffee-1.x_y~z', iterations: 1000 };
    for (const road of ['websocket', 'text', 'image']) {
      const result = await inPage(page, { firstPort: SERVICE_PORT, road, detect }, `const info = await client.connect(); client.close(); return info.road;`);
      assert.equal(result, road, JSON.stringify(result));
    }
  });

  test('a failed createWnd rejects with its errorCode and errorModule', async () => {
    const page = await openPage(browser);
    // Without the uuid in the title the service finds no browser window.
    const result = await inPage(page, { firstPort: SERVICE_PORT, setTitle: false }, `
      await client.connect();
      try { await client.createWnd({ rect: { left: 0, top: 0, width: 10, height: 10 } }); } catch (e) {
        return { kind: e.kind, name: e.name, errorCode: e.errorCode, errorModule: e.errorModule };
      }
      return 'resolved';
    `);
    assert.deepEqual(result, { kind: 'command', name: 'CommandError', errorCode: 5001, errorModule: 5 });
  });

  test('in window mode attach gives up after its tries to find the browser window, and leaves no window that answers as if shown', async () => {
    const page = await openPage(browser);
    const result = await inPage(page, { firstPort: SERVICE_PORT, setTitle: false }, `
      await client.connect();
      let attached;
      try { await client.attach(document.getElementById('target'), { mode: 'window' }); attached = 'attached'; } catch (e) { attached = e.errorCode; }
      const play = await client.startPlay({ wndIndex: 0 }).then(() => 'success', (e) => e.kind);
      client.close();
      return { attached, play };
    `);
    assert.deepEqual(result, { attached: 5001, play: 'empty-reply' });
  });

  test('in the automatic mode a page whose browser window is not found gets its video in the page after its tries', async () => {
    const page = await openPage(browser);
    const result = await inPage(page, { firstPort: SERVICE_PORT, setTitle: false }, `
      await client.connect();
      const win = await client.attach(document.getElementById('target'));
      const play = await client.startPlay({ wndIndex: 0 }).then(() => 'success', (e) => e.kind);
      const canvas = !!win.canvas;
      client.close();
      return { mode: win.mode, canvas, play };
    `);
    assert.deepEqual(result, { mode: 'page', canvas: true, play: 'success' });
  });

  for (const road of ['websocket', 'text']) {
    test(`${road}: reconnects after the service restarts`, async () => {
      const page = await openPage(browser);
      const first = await inPage(page, { firstPort: SERVICE_PORT, road, reconnect: { minDelayMs: 100, maxDelayMs: 400 } }, `
        window.seen = [];
        for (const name of ['disconnected', 'reconnecting', 'connected', 'permission-prompt', 'service-asking', 'error']) {
          client.on(name, (d) => window.seen.push({ name, d: d instanceof Error ? { kind: d.kind } : d }));
        }
        return (await client.connect()).uuid;
      `);
      await service.stop();
      service = await startService(SERVICE_PORT, { DISPLAY: desktop.display, QT_QPA_PLATFORM: 'xcb' });
      const reconnected = await waitFor(
        () => page.evaluate(() => window.seen.find((s) => s.name === 'connected' && s.d.reconnected)),
        'the reconnection',
        15000,
      ).catch(async (error) => {
        throw new Error(`${error.message}; page saw ${JSON.stringify(await page.evaluate(() => window.seen))}`);
      });
      assert.notEqual(reconnected.d.uuid, first);
      const after = await page.evaluate(async () => ({
        names: window.seen.map((s) => s.name),
        version: await window.client.getLocalServiceVersion(),
        title: document.title,
      }));
      assert.deepEqual(after.names.slice(0, 3), ['connected', 'disconnected', 'reconnecting']);
      // While the service was away, nothing spoke of a prompt: only that it does not run.
      assert.deepEqual(after.names.filter((name) => name.includes('-')), []);
      const failures = await page.evaluate(() => window.seen.filter((s) => s.name === 'error').map((s) => s.d.kind));
      assert.ok(failures.every((kind) => kind === 'unreachable'), JSON.stringify(failures));
      assert.equal(after.version, serviceVersion());
      assert.ok(after.title.includes(reconnected.d.uuid) && !after.title.includes(first));
      await page.evaluate(() => window.client.close());
    });
  }

  test('an unreachable service gives a clear error at once', async () => {
    const page = await openPage(browser);
    const result = await inPage(page, { firstPort: SERVICE_PORT + 5, lastPort: SERVICE_PORT + 6 }, `await client.connect();`);
    assert.equal(result.error.kind, 'unreachable');
    assert.match(result.error.message, /Start LocalService/);
  });
});

describe('other servers on the range', () => {
  // A dev server (404, nothing the page may read), a server that refuses everything with a readable 403, and
  // one that takes connections and never answers, before the service's port.
  const FIRST = testPort(40);
  const LATER_SERVICE_PORT = testPort(44);
  const strangers = [];
  const held = new Set();
  let browser;
  before(async () => {
    const dev = http.createServer((request, response) => response.writeHead(404, { 'Content-Type': 'text/html' }).end('<h1>Not Found</h1>'));
    const refusing = http.createServer((request, response) => response.writeHead(403, { 'Access-Control-Allow-Origin': '*' }).end('denied'));
    const silent = net.createServer((socket) => held.add(socket));
    for (const [i, server] of [dev, refusing, silent].entries()) {
      await listen(server, FIRST + i);
      strangers.push(server);
    }
    browser = await launchBrowser(desktop.display);
  });
  after(async () => {
    await browser?.close();
    held.forEach((socket) => socket.destroy());
    for (const server of strangers) {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  const connectOnRange = (page) =>
    inPage(page, { firstPort: FIRST, lastPort: LATER_SERVICE_PORT + 1, connectTimeoutMs: 60000 }, `
      window.told = [];
      for (const name of ['service-asking', 'permission-prompt']) client.on(name, () => window.told.push(name));
      const info = await client.connect();
      client.close();
      return info;
    `);

  test('without the service the page is told that LocalService is not running, not that it refused the site', async () => {
    const page = await openPage(browser);
    const result = await connectOnRange(page);
    assert.equal(result.error?.kind, 'unreachable', JSON.stringify(result));
    assert.match(result.error.message, /LocalService is not running/);
    assert.deepEqual(await page.evaluate(() => window.told), []);
  });

  test('with the service on a later port of the range, the page connects to it', async () => {
    const later = await startService(LATER_SERVICE_PORT, { DISPLAY: desktop.display, QT_QPA_PLATFORM: 'xcb' });
    try {
      const page = await openPage(browser);
      const result = await connectOnRange(page);
      assert.equal(result.error, undefined, JSON.stringify(result.error));
      assert.equal(result.port, LATER_SERVICE_PORT);
      assert.equal(result.road, 'websocket');
    } finally {
      await later.stop();
    }
  });
});

describe('the video after a service restart', () => {
  const RESTART_PORT = testPort(22);
  let browser;
  let restarting;
  let traceDir;
  before(async () => {
    traceDir = mkdtempSync(path.join(os.tmpdir(), 'client-trace-'));
    browser = await launchBrowser(desktop.display);
  });
  after(async () => {
    await browser?.close();
    await restarting?.stop();
    rmSync(traceDir, { recursive: true, force: true });
  });

  // The stand-in video library writes each call it gets into the trace file. It has one cell whatever the layout:
  // its script lets it take plays in four.
  const start = (trace) => {
    const script = path.join(traceDir, 'script.json');
    writeFileSync(script, JSON.stringify({ VC_Play: { result: null }, VC_Play2: { result: null } }));
    return startService(RESTART_PORT, {
      DISPLAY: desktop.display,
      QT_QPA_PLATFORM: 'xcb',
      VIDEO_CONTROL_TRACE: path.join(traceDir, trace),
      VIDEO_CONTROL_SCRIPT: script,
    });
  };
  const calls = (trace) => {
    const file = path.join(traceDir, trace);
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : [];
  };
  const played = (trace) =>
    calls(trace)
      .filter(({ fn }) => fn === 'VC_Play' || fn === 'VC_Play2')
      .map(({ fn, params }) => [fn, params.wndIndex, params.url]);

  for (const restoreVideo of [true, false]) {
    test(`the service killed and started again: ${restoreVideo ? 'layout, plays and sound come back' : 'with restoreVideo off, nothing is asked again'}`, async () => {
      restarting = await start(`before-${restoreVideo}.jsonl`);
      const page = await openPage(browser);
      const result = await inPage(page, { firstPort: RESTART_PORT, lastPort: RESTART_PORT, restoreVideo, reconnect: { minDelayMs: 100, maxDelayMs: 400 } }, `
        window.seen = [];
        client.on('connected', (info) => window.seen.push(info));
        await client.connect();
        window.win = await client.attach(document.getElementById('target'), { pluginColor: ${JSON.stringify(pluginColor)}, onError: (e) => (window.replayError = e.message) });
        await client.send('video.arrangeWindow', { layout: 4 });
        for (const wndIndex of [0, 1, 2, 3]) await client.startPlay({ wndIndex, url: 'rtsp://127.0.0.1:8554/cam' + wndIndex });
        await client.send('video.startPlayV2', { wndIndex: 1, url: 'rtsp://127.0.0.1:8554/other' });
        await client.stop({ wndIndex: 3 });
        await client.send('video.openSound', { wndIndex: 2 });
        return 'playing';
      `);
      assert.equal(result, 'playing', JSON.stringify(result));
      await restarting.stop('SIGKILL');
      const after = `after-${restoreVideo}.jsonl`;
      restarting = await start(after);
      await waitFor(() => page.evaluate(() => window.seen.some((info) => info.reconnected)), 'the reconnection', 15000);
      if (restoreVideo) {
        await waitFor(() => calls(after).some(({ fn }) => fn === 'VC_OpenSound'), 'the replayed sound', 15000).catch(async (error) => {
          const pageError = await page.evaluate(() => window.replayError);
          throw new Error(`${error.message}; calls ${JSON.stringify(calls(after).map(({ fn }) => fn))}, page error ${pageError}`);
        });
        const replayed = calls(after).map(({ fn }) => fn);
        assert.ok(replayed.indexOf('VC_ArrangeWindow') < replayed.indexOf('VC_Play'), JSON.stringify(replayed));
        assert.equal(calls(after).find(({ fn }) => fn === 'VC_ArrangeWindow').params.layout, 4);
        assert.deepEqual(played(after), [
          ['VC_Play', 0, 'rtsp://127.0.0.1:8554/cam0'],
          ['VC_Play', 2, 'rtsp://127.0.0.1:8554/cam2'],
          ['VC_Play2', 1, 'rtsp://127.0.0.1:8554/other'],
        ]);
        assert.equal(calls(after).find(({ fn }) => fn === 'VC_OpenSound').params.wndIndex, 2);
      } else {
        // The window itself comes back, and nothing more.
        await waitFor(() => page.evaluate(() => window.win.serviceRect !== null && !window.win.waiting), 'the window made again', 15000);
        await new Promise((resolve) => setTimeout(resolve, 500));
        assert.deepEqual(played(after), []);
        assert.ok(!calls(after).some(({ fn }) => fn === 'VC_ArrangeWindow' || fn === 'VC_OpenSound'));
      }
      await page.evaluate(async () => {
        await window.win.detach();
        window.client.close();
      });
      await restarting.stop();
      restarting = null;
    });
  }
});

describe('origin refusals', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser(desktop.display);
  });
  after(async () => {
    await browser?.close();
  });

  // The service's refusal: a code the page may read, or nothing it may read, while /access says it is the service.
  const readable = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain; charset=utf-8' };
  const identified = (access) => JSON.stringify({ access, service: 'LocalService', version: '1.0.0' });
  const cases = [
    ['origin-denied', readable, 'denied'],
    ['origin-not-listed', readable, 'not-listed'],
    ['origin-nobody-to-ask', readable, 'nobody-to-ask'],
    ['origin-refused', {}, ''],
  ];
  for (const [kind, headers, body] of cases) {
    test(`a 403 ${body ? `saying "${body}"` : 'that the page cannot read'} is ${kind}`, async () => {
      fakeAnswer = (request, response) =>
        request.url === '/access' ? response.writeHead(200, readable).end(identified('allowed')) : response.writeHead(403, headers).end(body);
      const page = await openPage(browser);
      const result = await inPage(page, { firstPort: FAKE_PORT, lastPort: FAKE_PORT, connectTimeoutMs: 2000 }, `await client.connect();`);
      assert.equal(result.error.kind, kind);
      assert.equal(result.error.name, 'AccessError');
    });
  }

  test("while the service asks its user the page says so; Deny ends it with origin-denied, never a browser prompt", async () => {
    // Every request is held, as the service holds them while its question is open; /access answers.
    let access = 'asking';
    fakeAnswer = (request, response) => {
      if (request.url === '/access') {
        const answer = [200, identified(access)];
        response.writeHead(answer[0], { ...readable, 'Cache-Control': 'no-store' }).end(answer[1]);
      }
    };
    const page = await openPage(browser);
    const connecting = inPage(page, { firstPort: FAKE_PORT, lastPort: FAKE_PORT, connectTimeoutMs: 1000 }, `
      window.told = [];
      for (const name of ['service-asking', 'permission-prompt']) client.on(name, () => window.told.push(name));
      await client.connect();
    `);
    await waitFor(() => page.evaluate(() => window.told?.includes('service-asking')), 'the service-asking event');
    access = 'denied';
    const result = await connecting;
    assert.equal(result.error?.kind, 'origin-denied', JSON.stringify(result));
    assert.deepEqual(await page.evaluate(() => window.told), ['service-asking']);
  });
});

describe('the service asks its user', () => {
  let browser;
  let asking;
  before(async () => {
    asking = await startService(ASKING_SERVICE_PORT, { DISPLAY: desktop.display, QT_QPA_PLATFORM: 'xcb' }, { OriginPolicy: 'ask' });
    browser = await launchBrowser(desktop.display);
  });
  after(async () => {
    await browser?.close();
    await asking?.stop();
  });

  // Starts connect() in the page and waits until the page has been told that the service asks.
  async function connectWhileAsked(page) {
    const connecting = inPage(page, { firstPort: ASKING_SERVICE_PORT, lastPort: ASKING_SERVICE_PORT, connectTimeoutMs: 60000 }, `
      window.told = [];
      for (const name of ['service-asking', 'permission-prompt']) client.on(name, () => window.told.push(name));
      const info = await client.connect();
      client.close();
      return info;
    `);
    await waitFor(() => page.evaluate(() => window.told?.includes('service-asking')), 'the service-asking event');
    return { connecting };
  }

  // The service's question, a window of its own titled "LocalService": Deny is its default and its Escape.
  function answer(keys) {
    desktop.pressKeys('^LocalService$', ...keys);
  }

  test('Allow: the page connects on the answer, over WebSocket', async () => {
    const page = await openPage(browser, `http://127.0.0.1:${PUBLIC_PAGE_PORT}`);
    const { connecting } = await connectWhileAsked(page);
    answer(['Tab', 'space']);
    const info = await connecting;
    assert.equal(info.error, undefined, JSON.stringify(info.error));
    assert.equal(info.road, 'websocket');
    assert.deepEqual(await page.evaluate(() => window.told), ['service-asking']);
  });

  test('Deny: origin-denied, and the next connect is refused at once without asking again', async () => {
    const page = await openPage(browser);
    const { connecting } = await connectWhileAsked(page);
    answer(['Escape']);
    const result = await connecting;
    assert.equal(result.error?.kind, 'origin-denied', JSON.stringify(result));
    assert.deepEqual(await page.evaluate(() => window.told), ['service-asking']);
    const again = await inPage(page, { firstPort: ASKING_SERVICE_PORT, lastPort: ASKING_SERVICE_PORT }, `await client.connect();`);
    assert.equal(again.error?.kind, 'origin-denied', JSON.stringify(again));
  });
});

describe('Local Network Access', () => {
  let browser;
  const sessions = [];
  before(async () => {
    const publicPorts = [PUBLIC_PAGE_PORT, PROMPT_PAGE_PORT, ALLOW_PAGE_PORT];
    browser = await launchBrowser(desktop.display, [
      `--ip-address-space-overrides=${publicPorts.map((port) => `127.0.0.1:${port}=public`).join(',')}`,
      '--host-resolver-rules=MAP public.test 127.0.0.1',
    ]);
  });
  after(async () => {
    await Promise.all(sessions.map((cdp) => cdp.detach().catch(() => {})));
    await browser?.close();
  });

  // Gives the page's origin the permission, as the user's answer to the prompt does.
  async function setPermission(page, setting, origin) {
    const cdp = await browser.context.newCDPSession(page);
    for (const name of ['loopback-network', 'local-network-access', 'local-network']) {
      await cdp.send('Browser.setPermission', { permission: { name }, setting, origin });
    }
    // The setting lasts as long as this session.
    sessions.push(cdp);
  }

  async function openWithPermission(setting, origin) {
    await setPermission(await openPage(browser, origin), setting, origin);
    return openPage(browser, origin);
  }

  // The browser asks on origins without a setting: each of these tests has an origin and a tab of its own, and
  // closing the tab takes its prompt away.
  async function withPromptingPage(port, body) {
    const page = await browser.context.newPage();
    try {
      await page.goto(`http://127.0.0.1:${port}/index.html`);
      await page.waitForFunction(() => window.moduleReady === true);
      return await body(page);
    } finally {
      await page.close();
    }
  }

  const connectCountingPrompts = (page, options) =>
    inPage(page, { firstPort: SERVICE_PORT, connectTimeoutMs: 1000, ...options }, `
      window.prompts = 0;
      client.on('permission-prompt', () => ++window.prompts);
      const info = await client.connect();
      client.close();
      return info;
    `);

  test('an unanswered prompt is reported, and connect() ends with a clear error after its time-out', { timeout: 30000 }, async () => {
    await withPromptingPage(PROMPT_PAGE_PORT, async (page) => {
      const result = await connectCountingPrompts(page, { permissionTimeoutMs: 2500 });
      assert.equal(result.error?.kind, 'permission-timeout', JSON.stringify(result));
      assert.match(result.error.message, /Allow/);
      assert.equal(await page.evaluate(() => window.prompts), 1);
    });
  });

  test('once the prompt is answered with Allow, the client connects over WebSocket', { timeout: 30000 }, async () => {
    await withPromptingPage(ALLOW_PAGE_PORT, async (page) => {
      const connecting = connectCountingPrompts(page, { permissionTimeoutMs: 20000 });
      await waitFor(() => page.evaluate(() => window.prompts === 1), 'the prompt reported');
      await setPermission(page, 'granted', `http://127.0.0.1:${ALLOW_PAGE_PORT}`);
      const info = await connecting;
      assert.equal(info.error, undefined, JSON.stringify(info.error));
      // Requests held by the prompt do not push the client down to a slower road.
      assert.equal(info.road, 'websocket');
    });
  });

  test('granted: a public secure page reaches the service', async () => {
    const origin = `http://127.0.0.1:${PUBLIC_PAGE_PORT}`;
    const page = await openWithPermission('granted', origin);
    const result = await inPage(page, { firstPort: SERVICE_PORT, permissionTimeoutMs: 3000 }, `const info = await client.connect(); client.close(); return info.road;`);
    assert.equal(result, 'websocket');
  });

  test('denied: a clear error, without waiting', async () => {
    const origin = `http://127.0.0.1:${PUBLIC_PAGE_PORT}`;
    const page = await openWithPermission('denied', origin);
    const started = Date.now();
    const result = await inPage(page, { firstPort: SERVICE_PORT, permissionTimeoutMs: 3000 }, `await client.connect();`);
    assert.equal(result.error.kind, 'permission-denied');
    assert.match(result.error.message, /Allow/);
    assert.ok(Date.now() - started < 5000);
  });

  test('a plain-HTTP public page: a clear error for the site owner', async () => {
    const page = await openPage(browser, `http://public.test:${PUBLIC_PAGE_PORT}`);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    const result = await inPage(page, { firstPort: SERVICE_PORT }, `await client.connect();`);
    assert.equal(result.error.kind, 'insecure-context');
    assert.match(result.error.message, /HTTPS/);
  });
});

describe('placement on the screen', () => {
  const near = (a, b) => a && b && ['left', 'top', 'width', 'height'].every((k) => Math.abs(a[k] - b[k]) <= 1);

  // Where the element's pixels are on the screen: the viewport's place there, found by the marker, plus the
  // element's place in the page.
  async function elementOnScreen(page) {
    const marker = boundingBox(desktop.screenshot(), MARKER);
    const { box, markerTop, ratio } = await page.evaluate(() => ({
      box: document.getElementById('target').getBoundingClientRect().toJSON(),
      markerTop: document.getElementById('marker').getBoundingClientRect().top,
      ratio: window.devicePixelRatio,
    }));
    const device = (css) => Math.round(css * ratio);
    const top = marker && marker.top - device(markerTop);
    return marker && { left: marker.left + device(box.left), top: top + device(box.top), width: device(box.width), height: device(box.height) };
  }

  test('the plug-in window follows the element when the bookmarks bar appears and the page is zoomed', async () => {
    const browser = await launchBrowser(desktop.display);
    try {
      const page = await openPage(browser);
      const result = await inPage(page, { firstPort: SERVICE_PORT }, `
        await client.connect();
        window.win = await client.attach(document.getElementById('target'), { pluginColor: ${JSON.stringify(pluginColor)} });
        return 'attached';
      `);
      assert.equal(result, 'attached', JSON.stringify(result));
      const followed = async (what) => {
        let last;
        await waitFor(async () => near((last = boundingBox(desktop.screenshot(), PLUGIN)), await elementOnScreen(page)), what).catch(async (error) => {
          throw new Error(`${error.message}: plug-in window ${JSON.stringify(last)}, element ${JSON.stringify(await elementOnScreen(page))}`);
        });
        return last;
      };
      await followed('the plug-in window over the element');

      const viewportHeight = await page.evaluate(() => window.innerHeight);
      desktop.pressKeys(PAGE_TITLE, 'ctrl+shift+b');
      await waitFor(() => page.evaluate((height) => window.innerHeight < height, viewportHeight), 'the bookmarks bar');
      await followed('the plug-in window below the bookmarks bar');

      desktop.pressKeys(PAGE_TITLE, 'ctrl+plus');
      await waitFor(() => page.evaluate(() => window.devicePixelRatio > 1), 'the page zoom');
      const zoomed = await followed('the plug-in window over the zoomed element');

      // The element itself, seen once the window is gone, is where the window was.
      await page.evaluate(() => window.win.detach());
      await waitFor(() => near(boundingBox(desktop.screenshot(), ELEMENT), zoomed), 'the element where the plug-in window was');
      await page.evaluate(() => window.client.close());
    } finally {
      await browser.close();
    }
  });

  test('an attached plug-in window comes back over the element after the service restarts', async () => {
    const browser = await launchBrowser(desktop.display);
    try {
      const page = await openPage(browser);
      const element = await waitFor(() => boundingBox(desktop.screenshot(), ELEMENT), 'the element on the screen');
      const result = await inPage(page, { firstPort: SERVICE_PORT, reconnect: { minDelayMs: 100, maxDelayMs: 400 } }, `
        await client.connect();
        window.win = await client.attach(document.getElementById('target'), { pluginColor: ${JSON.stringify(pluginColor)} });
        return 'attached';
      `);
      assert.equal(result, 'attached', JSON.stringify(result));
      await waitFor(() => near(boundingBox(desktop.screenshot(), PLUGIN), element), 'the plug-in window over the element');
      await service.stop();
      await waitFor(() => !boundingBox(desktop.screenshot(), PLUGIN), 'the plug-in window gone with the service');
      service = await startService(SERVICE_PORT, { DISPLAY: desktop.display, QT_QPA_PLATFORM: 'xcb' });
      await waitFor(() => near(boundingBox(desktop.screenshot(), PLUGIN), element), 'the plug-in window back over the element', 15000);
      await page.evaluate(async () => {
        await window.win.detach();
        window.client.close();
      });
    } finally {
      await browser.close();
    }
  });

  // A browser hides a page whose tab is in the background: document.hidden, no animation frames, and the
  // window's outer size reads as the page's (no toolbars) while hidden and still in the event that shows it
  // again; the first frame after reads it right. Playwright keeps its pages visible, so the page is told so
  // here as the browser does it.
  const installTabFixture = (page) =>
    page.evaluate(() => {
      const realFrame = window.requestAnimationFrame.bind(window);
      const outer = ['outerWidth', 'outerHeight'].map((name) => [name, Object.getOwnPropertyDescriptor(window, name)]);
      let hidden = false;
      let queued = [];
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      window.requestAnimationFrame = (callback) => realFrame((time) => (hidden ? queued.push(callback) : callback(time)));
      window.setTabHidden = (value) => {
        hidden = value;
        if (hidden) {
          Object.defineProperty(window, 'outerWidth', { configurable: true, get: () => window.innerWidth });
          Object.defineProperty(window, 'outerHeight', { configurable: true, get: () => window.innerHeight });
        }
        document.dispatchEvent(new Event('visibilitychange'));
        if (!hidden) {
          realFrame((time) => {
            outer.forEach(([name, descriptor]) => Object.defineProperty(window, name, descriptor));
            const callbacks = queued;
            queued = [];
            callbacks.forEach((callback) => callback(time));
          });
        }
      };
    });

  async function attachPlugin(page, options = {}) {
    const result = await inPage(page, { firstPort: SERVICE_PORT, ...options }, `
      window.seen = [];
      for (const name of ['connected', 'disconnected']) client.on(name, (d) => window.seen.push({ name, d }));
      await client.connect();
      window.win = await client.attach(document.getElementById('target'), { pluginColor: ${JSON.stringify(pluginColor)}, onError: () => {} });
      return 'attached';
    `);
    assert.equal(result, 'attached', JSON.stringify(result));
  }

  async function followed(page, what) {
    let last;
    await waitFor(async () => near((last = boundingBox(desktop.screenshot(), PLUGIN)), await elementOnScreen(page)), what).catch(async (error) => {
      throw new Error(`${error.message}: plug-in window ${JSON.stringify(last)}, element ${JSON.stringify(await elementOnScreen(page))}`);
    });
  }

  test('after a tab switch with the bookmarks bar shown, the plug-in window comes back over the element', async () => {
    const browser = await launchBrowser(desktop.display);
    try {
      const page = await openPage(browser);
      const viewportHeight = await page.evaluate(() => window.innerHeight);
      desktop.pressKeys(PAGE_TITLE, 'ctrl+shift+b');
      await waitFor(() => page.evaluate((height) => window.innerHeight < height, viewportHeight), 'the bookmarks bar');
      await installTabFixture(page);
      await attachPlugin(page);
      await followed(page, 'the plug-in window over the element');

      await page.evaluate(() => window.setTabHidden(true));
      await waitFor(() => !boundingBox(desktop.screenshot(), PLUGIN), 'the plug-in window hidden with its tab');
      await page.evaluate(() => window.setTabHidden(false));
      await followed(page, 'the plug-in window back over the element');
      await page.evaluate(() => window.client.close());
    } finally {
      await browser.close();
    }
  });

  test('a reconnection while the tab is in the background brings the window back when the tab is shown', async () => {
    const browser = await launchBrowser(desktop.display);
    try {
      const page = await openPage(browser);
      await installTabFixture(page);
      await attachPlugin(page, { reconnect: { minDelayMs: 100, maxDelayMs: 400 } });
      await followed(page, 'the plug-in window over the element');

      // Another tab in front: the browser window shows its title, not the page's.
      desktop.pressKeys(PAGE_TITLE, 'ctrl+t');
      await page.evaluate(() => window.setTabHidden(true));
      await service.stop();
      service = await startService(SERVICE_PORT, { DISPLAY: desktop.display, QT_QPA_PLATFORM: 'xcb' });
      await waitFor(() => page.evaluate(() => window.seen.some((s) => s.name === 'connected' && s.d.reconnected)), 'the reconnection', 15000);
      const meanwhile = await page.evaluate(() => window.client.startPlay({ wndIndex: 0 }).then(() => 'success', (e) => e.kind));
      assert.equal(meanwhile, 'no-window');
      assert.equal(boundingBox(desktop.screenshot(), PLUGIN), null);

      desktop.pressKeys('Chromium', 'ctrl+1');
      await page.evaluate(() => window.setTabHidden(false));
      await followed(page, 'the plug-in window back over the element');
      await page.evaluate(async () => {
        await window.win.detach();
        window.client.close();
      });
    } finally {
      await browser.close();
    }
  });

  test('the plug-in window stays off the page scrollbar', async () => {
    const browser = await launchBrowser(desktop.display);
    try {
      const page = await openPage(browser);
      const { scrollbar, clientWidth } = await page.evaluate(() => ({
        scrollbar: window.innerWidth - document.documentElement.clientWidth,
        clientWidth: document.documentElement.clientWidth,
      }));
      assert.ok(scrollbar > 0, 'the page has a vertical scrollbar');
      // The element reaches 100 px into the viewport and on under the scrollbar and beyond.
      await page.evaluate((left) => (document.getElementById('target').style.left = `${left}px`), clientWidth - 100);
      await attachPlugin(page);
      const marker = await waitFor(() => boundingBox(desktop.screenshot(), MARKER), 'the marker');
      const expected = { ...(await elementOnScreen(page)), width: 100 };
      await waitFor(() => near(boundingBox(desktop.screenshot(), PLUGIN), expected), `the plug-in window cut at the scrollbar, ${JSON.stringify(expected)}`);
      assert.equal(expected.left + expected.width, marker.left + clientWidth);
      await page.evaluate(() => window.client.close());
    } finally {
      await browser.close();
    }
  });

  for (const ratio of [1, 1.5]) {
    test(`the plug-in window covers the element within one device pixel at ratio ${ratio}, follows it, and shows the page through a hole`, async () => {
      const browser = await launchBrowser(desktop.display, [`--force-device-scale-factor=${ratio}`]);
      try {
        const page = await openPage(browser);
        assert.equal(await page.evaluate(() => window.devicePixelRatio), ratio);
        const element = await waitFor(() => boundingBox(desktop.screenshot(), ELEMENT), 'the element on the screen');
        const result = await inPage(page, { firstPort: SERVICE_PORT }, `
          await client.connect();
          window.win = await client.attach(document.getElementById('target'), { pluginColor: ${JSON.stringify(pluginColor)} });
          return 'attached';
        `);
        assert.equal(result, 'attached', JSON.stringify(result));
        await waitFor(() => near(boundingBox(desktop.screenshot(), PLUGIN), element), `the plug-in window over ${JSON.stringify(element)}`);

        // A hole under a floating element (80 x 60 at 80, 50 within the element) shows it, and follows it.
        await page.evaluate(() => {
          const float = Object.assign(document.createElement('div'), { id: 'float' });
          document.body.append(float);
          window.hole = window.win.cut(float);
        });
        const device = (css) => Math.round(css * ratio);
        const inHole = (dx) => ({ left: element.left + device(80 + dx), top: element.top + device(50), width: device(80), height: device(60) });
        await waitFor(() => near(boundingBox(desktop.screenshot(), FLOAT), inHole(0)), 'the floating element in the hole');
        await page.evaluate(() => (document.getElementById('float').style.left = '250px'));
        await waitFor(() => near(boundingBox(desktop.screenshot(), FLOAT), inHole(50)), 'the hole following the floating element');
        await page.evaluate(() => window.win.repair(window.hole));
        await waitFor(() => !boundingBox(desktop.screenshot(), FLOAT), 'the hole filled');

        // A layout change: the element moves and grows.
        await page.evaluate(() => Object.assign(document.getElementById('target').style, { left: '60px', width: '400px' }));
        const moved = {
          left: element.left - Math.round(60 * ratio),
          top: element.top,
          width: Math.round(400 * ratio),
          height: element.height,
        };
        await waitFor(() => near(boundingBox(desktop.screenshot(), PLUGIN), moved), 'the plug-in window following the element');

        // Scrolled out of the viewport, it hides; back in, it shows again.
        await page.evaluate(() => window.scrollTo(0, 1500));
        await waitFor(() => !boundingBox(desktop.screenshot(), PLUGIN), 'the plug-in window hidden');
        await page.evaluate(() => window.scrollTo(0, 0));
        await waitFor(() => near(boundingBox(desktop.screenshot(), PLUGIN), moved), 'the plug-in window shown again');
        await page.evaluate(async () => {
          await window.win.detach();
          window.client.close();
        });
      } finally {
        await browser.close();
      }
    });
  }
});
