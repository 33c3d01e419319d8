// What the client asks of a window made again after the service restarted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WindowMemory } from '../../dist/windowMemory.js';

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
