import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { computeSessionId } from '../../dist/index.js';
import { startService, testPort } from '../support/service.mjs';

const PORT = testPort(12);

// Resolves "detect" when the service answers with its picture, "no answer" when it closes without one.
function detect(values, sessionID) {
  const query =
    `/?&sessionID=${sessionID}&user=${encodeURIComponent(values.user)}&challenge=${values.challenge}` +
    `&iterations=${values.iterations}&random=${values.random}`;
  return new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port: PORT, path: query, agent: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.headers['content-type'] === 'image/bmp' ? 'detect' : 'other'));
    });
    request.on('error', () => resolve('no answer'));
  });
}

describe('detect digest against the service', () => {
  let service;
  before(async () => {
    service = await startService(PORT);
  });
  after(async () => {
    await service?.stop();
  });

  const cases = [
    ['plain values', { user: 'admin', challenge: 'c0ffee', iterations: 1000, random: 123456789 }],
    ['a negative random', { user: 'operator', challenge: 'abc', iterations: 1, random: -2147483648 }],
    ['a user with a space and a percent sign', { user: 'the user 100%', challenge: 'x', iterations: 0, random: 42 }],
    ['a user beyond ASCII (Latin-1)', { user: 'Jürgen', challenge: 'k', iterations: 7, random: 5 }],
  ];
  for (const [what, values] of cases) {
    test(`the service accepts the digest for ${what}`, async () => {
      const sessionID = await computeSessionId(values);
      assert.match(sessionID, /^[0-9a-f]{64}$/);
      assert.equal(await detect(values, sessionID), 'detect');
    });
  }

  test('the service refuses a digest in upper case or for other iterations', async () => {
    const values = { user: 'admin', challenge: 'c0ffee', iterations: 1000, random: 99 };
    const sessionID = await computeSessionId(values);
    assert.equal(await detect(values, sessionID.toUpperCase()), 'no answer');
    assert.equal(await detect({ ...values, iterations: 1001 }, sessionID), 'no answer');
  });
});
