// Local paths the service would refuse without a reply: the rules, and the client that tells the page at once.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { allowsPath, localPathsOf } from '../../dist/localPaths.js';
import { LocalServiceClient } from '../../dist/index.js';
import { startFakeService } from '../support/fakeService.mjs';

const HOME = '/home/ann/VideoControl';
const folders = [`${HOME}/capturePath`, `${HOME}/recordPath`];

describe('which paths a page may use', () => {
  const cases = [
    ['a file in a folder', `${HOME}/capturePath/a.png`, folders, [], true],
    ['the folder itself', `${HOME}/recordPath`, folders, [], true],
    ['a folder beneath', `${HOME}/recordPath/2026/x.mkv`, folders, [], true],
    ['a name that only starts like the folder', `${HOME}/capturePathOther/a.png`, folders, [], false],
    ['a climb out of the folder', `${HOME}/capturePath/../../.bashrc`, folders, [], false],
    ['a climb that stays inside', `${HOME}/capturePath/x/../a.png`, folders, [], true],
    ['a path elsewhere', '/etc/passwd', folders, [], false],
    ['a picked file', '/media/usb/clip.mp4', folders, ['/media/usb/clip.mp4'], true],
    ['the folder of a picked file', '/media/usb', folders, ['/media/usb/clip.mp4'], false],
    ['a relative path', 'capturePath/a.png', folders, [], false],
    ['a home path', '~/VideoControl/capturePath/a.png', folders, [], false],
    ['the empty path', '', folders, [], false],
    ['no folders at all', `${HOME}/capturePath/a.png`, [], [], false],
    ['Windows: any letter case and separator', 'c:/users/ann/VIDEOCONTROL/capturepath/a.png', ['C:\\Users\\Ann\\VideoControl\\capturePath'], [], true],
    ['Windows: a climb out', 'C:\\Users\\Ann\\VideoControl\\capturePath\\..\\..\\x', ['C:\\Users\\Ann\\VideoControl\\capturePath'], [], false],
    ['Windows: a device name', 'C:\\Users\\Ann\\VideoControl\\capturePath\\NUL.txt', ['C:\\Users\\Ann\\VideoControl\\capturePath'], [], false],
    ['Windows: a stream', 'C:\\Users\\Ann\\VideoControl\\capturePath\\a.txt::$DATA', ['C:\\Users\\Ann\\VideoControl\\capturePath'], [], false],
    ['Windows: a verbatim path with a climb', '\\\\?\\C:\\Users\\Ann\\VideoControl\\capturePath\\..\\x', ['C:\\Users\\Ann\\VideoControl\\capturePath'], [], false],
    ['Windows: a UNC path in a UNC folder', '\\\\server\\share\\clips\\a.mp4', ['\\\\server\\share\\clips'], [], true],
  ];
  for (const [what, path, inFolders, picked, allowed] of cases) {
    test(`${what}: ${allowed ? 'usable' : 'refused'}`, () => {
      assert.equal(allowsPath(path, inFolders, picked), allowed);
    });
  }
});

describe('which members of a command are local paths', () => {
  const cases = [
    ['a file: URL to play', 'video.startPlay', { wndIndex: 0, url: 'file:///home/ann/clip%20one.mp4' }, ['/home/ann/clip one.mp4']],
    ['a camera URL and a plain name', 'video.startPlay', { url: 'rtsp://cam/stream', title: 'clip.mp4' }, []],
    ['a file: URL with a query: never usable', 'video.startPlayV2', { url: 'file:///tmp/a.mp4?x=1' }, ['']],
    ['a file: URL of another host: never usable', 'video.startPlay', { url: 'file://elsewhere/tmp/a.mp4' }, ['//elsewhere/tmp/a.mp4']],
    ['members named as paths, at any depth', 'video.startSave', { options: { recordDir: '/tmp/r', list: [{ snapFolder: 'x' }] } }, ['/tmp/r', 'x']],
    ['a path member that holds no string', 'video.capture', { capturePath: 5 }, ['']],
    ['any string that names a local file', 'video.startPlay', { extra: ['~root/x', 'C:\\x', '../../etc/x'] }, ['~root/x', 'C:\\x', '../../etc/x']],
    ['an upload without its file', 'video.uploadFile', {}, ['']],
    ['a command that touches no file', 'video.stop', { recordPath: '/etc' }, []],
  ];
  for (const [what, cmd, params, paths] of cases) {
    test(what, () => {
      assert.deepEqual(localPathsOf(cmd, params).sort(), [...paths].sort());
    });
  }

  test('setLocalConfig: all eleven folders are paths, a missing one is never usable', () => {
    const paths = localPathsOf('video.setLocalConfig', { localConfig: { capturePath: '/tmp/c', other: '/etc' } });
    assert.ok(paths.includes('/tmp/c') && paths.includes(''));
    assert.ok(!paths.includes('/etc'), 'members the service does not pass on are not judged');
  });
});

describe('the client refuses a path outside the folders before sending', () => {
  let fake;
  let client;
  const localConfig = { capturePath: `${HOME}/capturePath`, recordPath: `${HOME}/recordPath` };
  before(async () => {
    fake = await startFakeService(0, (command) => {
      if (command.cmd === 'video.getLocalConfig') return { localConfig };
      if (command.cmd === 'video.browseFilePath') return { filepath: '/media/usb/clip.mp4' };
      return {};
    });
  });
  after(async () => {
    client?.close();
    await fake.close();
  });

  const sent = (cmd) => fake.commands.filter((c) => c.cmd === cmd);

  test('a refused path fails at once, naming the folders; a usable one and a picked one are sent', async () => {
    const port = fake.port;
    client = new LocalServiceClient({ firstPort: port, lastPort: port, road: 'text', reconnect: false, commandTimeoutMs: 60000 });
    await client.connect();
    const error = await client.startPlay({ wndIndex: 0, url: 'file:///etc/passwd' }).then(() => undefined, (e) => e);
    assert.equal(error?.kind, 'path-refused', String(error));
    assert.match(error.message, /\/home\/ann\/VideoControl\/capturePath/);
    assert.match(error.message, /\/etc\/passwd/);
    assert.equal(sent('video.startPlay').length, 0);

    await client.startPlay({ wndIndex: 0, url: `file://${HOME}/recordPath/a.mkv` });
    assert.equal(sent('video.startPlay').length, 1);

    await client.send('video.browseFilePath');
    await client.startPlay({ wndIndex: 1, url: '/media/usb/clip.mp4' });
    assert.equal(sent('video.startPlay').length, 2);
  });

  test('a null character refuses the command whole', async () => {
    const error = await client.send('video.capture', { wndIndex: 0, name: 'a\u0000b' }).then(() => undefined, (e) => e);
    assert.equal(error?.kind, 'path-refused');
  });

  test('folders changed since they were read are read again before a path is refused', async () => {
    const all = Object.fromEntries(['FaceSnapPicPath', 'audioDownloadPath', 'audioRecordPath', 'capturePath', 'downloadPath', 'eventSubscribePath', 'playbackFilePath', 'playbackPicPath', 'recordPath', 'snapScenePicPath', 'snapViewPicPath'].map((key) => [key, `/srv/clips/${key}`]));
    const error = await client.send('video.setLocalConfig', { localConfig: all }).then(() => undefined, (e) => e);
    // Folders outside the known ones: refused as the service would.
    assert.equal(error?.kind, 'path-refused');
    // Another page sets them.
    Object.assign(localConfig, all);
    await client.send('video.setLocalConfig', { localConfig: all });
    assert.equal(sent('video.setLocalConfig').length, 1);
    await client.startPlay({ wndIndex: 0, url: '/srv/clips/recordPath/x.mkv' });
  });
});
