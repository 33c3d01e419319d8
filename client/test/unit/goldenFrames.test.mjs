// The service's golden media frames (tests/data/frames, written by the C++ tests): each file parses to
// what its sidecar says.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parseMediaFrame, MediaKind } from '../../dist/pageMode.js';

const folder = fileURLToPath(new URL('../../../tests/data/frames/', import.meta.url));
const names = readdirSync(folder).filter((name) => name.endsWith('.bin')).map((name) => name.slice(0, -4));

describe('golden media frames', () => {
  test('the folder holds every kind of frame', () => {
    const kinds = new Set(names.map((name) => JSON.parse(readFileSync(`${folder}${name}.json`, 'utf8')).kind));
    assert.deepEqual([...kinds].sort(), Object.keys(MediaKind).sort());
  });

  for (const name of names) {
    test(name, () => {
      const expected = JSON.parse(readFileSync(`${folder}${name}.json`, 'utf8'));
      const packet = parseMediaFrame(new Uint8Array(readFileSync(`${folder}${name}.bin`)));
      assert.equal(typeof packet, 'object', packet);
      const { payloadBase64, kind, ...fields } = expected;
      assert.deepEqual({ ...packet, payload: Buffer.from(packet.payload).toString('base64') }, {
        ...fields,
        kind: MediaKind[kind],
        payload: payloadBase64,
      });
    });
  }
});
