// What the client asks of a window made again after the service restarted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WindowMemory } from '../../dist/windowMemory.js';
import { LocalServiceClient } from '../../dist/index.js';
import { startFakeService } from '../support/fakeService.mjs';

/** Records `[cmd, params, reply]` steps as successful commands; returns the memory. */
function asked(...steps) {
  const memory = new WindowMemory();
  for (const [cmd, params = {}, reply = {}] of steps) {
    memory.record(cmd, { uuid: '{u}', sequence: '7', ...params }, reply);
  }
  return memory;
}

test('layout, each cell in the order played, sound and full screen come back; a stopped cell does not', () => {
  const memory = asked(
    ['video.arrangeWindow', { layout: 4 }],
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://a' }, { wndIndex: 0 }],
    ['video.startPlayV2', { url: 'rtsp://b' }, { wndIndex: 2 }],
    ['video.startPlay', { wndIndex: 1, url: 'rtsp://c' }, { wndIndex: 1 }],
    ['video.stop', { wndIndex: 1 }],
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://d' }, { wndIndex: 0 }],
    ['video.openSound', { wndIndex: 2 }],
    ['video.setVolume', { wndIndex: 2, volume: 40 }],
    ['video.fullScreen', { full: true }],
  );
  assert.deepEqual(memory.replay(), [
    ['video.arrangeWindow', { layout: 4 }],
    ['video.startPlayV2', { url: 'rtsp://b', wndIndex: 2 }],
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://d' }],
    ['video.setVolume', { wndIndex: 2, volume: 40 }],
    ['video.openSound', { wndIndex: 2 }],
    ['video.fullScreen', { full: true }],
  ]);
});

test('what ended is forgotten: stopAll, closeSound, full screen left, a new layout, destroyWnd', () => {
  const playing = [
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://a' }, { wndIndex: 0 }],
    ['video.openSound', { wndIndex: 0 }],
    ['video.fullScreen', {}],
  ];
  assert.deepEqual(asked(...playing, ['video.stopAll'], ['video.closeSound']).replay(), []);
  assert.deepEqual(asked(...playing, ['video.fullScreen', { full: true }]).replay().pop(), ['video.openSound', { wndIndex: 0 }], 'true again leaves full screen');
  const escaped = asked(...playing);
  escaped.fullScreenEnded();
  assert.ok(!escaped.replay().some(([cmd]) => cmd === 'video.fullScreen'));
  assert.deepEqual(asked(...playing, ['video.arrangeWindow', { layout: 9 }]).replay()[0], ['video.arrangeWindow', { layout: 9 }]);
  assert.ok(!asked(...playing, ['video.arrangeWindow', { layout: 9 }]).replay().some(([cmd]) => cmd === 'video.startPlay'));
  assert.deepEqual(asked(...playing, ['window.destroyWnd']).replay(), []);
});

test('a stop without a cell stops the selected one', () => {
  const memory = asked(
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://a' }, { wndIndex: 0 }],
    ['video.startPlay', { wndIndex: 3, url: 'rtsp://b' }, { wndIndex: 3 }],
  );
  memory.select(3);
  memory.record('video.stop', {}, {});
  assert.deepEqual(memory.replay(), [['video.startPlay', { wndIndex: 0, url: 'rtsp://a' }]]);
});

test('each play comes back in the play group it was started in', () => {
  const memory = asked(
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://live' }, { wndIndex: 0, playGroup: -1 }],
    ['video.setPlayBackType', { type: 2 }],
    ['video.startPlay', { wndIndex: 1, url: 'rtsp://record' }, { wndIndex: 1, playGroup: 2 }],
    ['video.setPlayBackType', { type: 5 }],
  );
  assert.deepEqual(memory.replay(), [
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://live' }],
    ['video.setPlayBackType', { type: 2 }],
    ['video.startPlay', { wndIndex: 1, url: 'rtsp://record' }],
    ['video.setPlayBackType', { type: 5 }],
  ]);
});

test('what the page commands after the replay was taken overtakes the replay of the same cells', () => {
  const played = [
    ['video.arrangeWindow', { layout: 4 }],
    ['video.startPlay', { wndIndex: 0, url: 'rtsp://a' }, { wndIndex: 0 }],
    ['video.startPlay', { wndIndex: 2, url: 'rtsp://c' }, { wndIndex: 2 }],
    ['video.openSound', { wndIndex: 2 }],
  ];
  const cases = [
    ['nothing', [], ['video.arrangeWindow', 'video.startPlay 0', 'video.startPlay 2', 'video.openSound']],
    ['a play of cell 0', [['video.startPlay', { wndIndex: 0, url: 'rtsp://new' }]], ['video.startPlay 2', 'video.openSound']],
    ['a stop of cell 2', [['video.stop', { wndIndex: '2' }]], ['video.startPlay 0', 'video.openSound']],
    ['a play of the selected cell', [['window.setWindowSelected', { wndIndex: 2 }], ['video.startPlayV2', { url: 'rtsp://new' }]], ['video.startPlay 0', 'video.openSound']],
    ['a layout', [['video.arrangeWindow', { layout: 9 }]], ['video.openSound']],
    ['stopAll', [['video.stopAll', {}]], ['video.openSound']],
  ];
  for (const [name, commands, wanted] of cases) {
    const memory = asked(...played);
    const replay = memory.replay();
    for (const [cmd, params] of commands) {
      memory.commanded(cmd, params);
      cmd === 'window.setWindowSelected' && memory.select(params.wndIndex);
    }
    const still = replay.filter(([cmd, params]) => memory.stillWanted(cmd, params)).map(([cmd, params]) => (cmd === 'video.startPlay' ? `${cmd} ${params.wndIndex}` : cmd));
    assert.deepEqual(still, wanted, name);
  }
  // What the page commanded before the replay was taken is in the replay itself.
  const memory = asked(...played);
  memory.commanded('video.startPlay', { wndIndex: 0 });
  memory.replay();
  assert.ok(memory.stillWanted('video.startPlay', { wndIndex: 0 }));
});

test("a page's play sent while the replay is under way is not overtaken by the cell's old play", async () => {
  const fake = await startFakeService(0, () => ({}));
  const port = fake.port;
  const client = new LocalServiceClient({ firstPort: port, lastPort: port, road: 'text', reconnect: false, commandTimeoutMs: 60000 });
  try {
    await client.connect();
    await client.send('video.arrangeWindow', { layout: 4 });
    await client.startPlay({ wndIndex: 0, url: 'rtsp://old0' });
    await client.startPlay({ wndIndex: 1, url: 'rtsp://old1' });
    const before = fake.commands.length;
    // The service restarted: the replay is taken, and while its first command is out the page plays cell 0.
    const replaying = client.replayWindow(client.windowReplay(), (error) => assert.fail(String(error)));
    const pagePlay = client.startPlay({ wndIndex: 0, url: 'rtsp://new0' });
    await Promise.all([replaying, pagePlay]);
    const sent = fake.commands.slice(before).map((c) => (c.cmd === 'video.startPlay' ? `${c.wndIndex} ${c.url}` : c.cmd));
    assert.deepEqual(sent, ['video.arrangeWindow', '0 rtsp://new0', '1 rtsp://old1']);
    // The page's play is what the next replay asks for.
    assert.deepEqual(client.windowReplay().filter(([cmd]) => cmd === 'video.startPlay').map(([, p]) => p.url), ['rtsp://new0', 'rtsp://old1']);
  } finally {
    client.close();
    await fake.close();
  }
});
