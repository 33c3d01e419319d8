import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { encodeCommand, splitPieces, pieceQueries, decodeAnswerBmp, readAnswerPixels } from '../../dist/index.js';
import { serviceVersion, startService, testPort } from '../support/service.mjs';

const PORT = testPort(10);

function get(port, query) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/' + query, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
  });
}

// The BMP of an answer as the service lays it out: 4 pixels a row, rows bottom-up, pixels stored blue first.
function answerBmp(text) {
  const bytes = Buffer.from(text, 'utf8');
  const rows = Math.floor((bytes.length + 11) / 12);
  const file = Buffer.alloc(54 + 12 * rows);
  file.write('BM', 0, 'latin1');
  file.writeUInt32LE(file.length, 2);
  file.writeUInt32LE(54, 10);
  file.writeUInt32LE(40, 14);
  file.writeInt32LE(4, 18);
  file.writeInt32LE(rows, 22);
  file.writeUInt16LE(1, 26);
  file.writeUInt16LE(24, 28);
  file.writeUInt32LE(12 * rows, 34);
  for (let i = 0; i < bytes.length; i += 3) {
    for (let c = 0; c < 3 && i + c < bytes.length; ++c) {
      file[54 + i + 2 - c] = bytes[i + c];
    }
  }
  return file;
}

describe('answer pictures', () => {
  test('a one-row picture of "continue" as the service writes it', () => {
    const file = answerBmp('continue');
    assert.equal(file.length, 66);
    assert.deepEqual([...file.subarray(54)], [...'nocnit'].map((c) => c.charCodeAt(0)).concat([0, 101, 117, 0, 0, 0]));
    assert.equal(decodeAnswerBmp(file), 'continue');
  });

  const texts = [
    ['detect', 'detect'],
    ['thirteen char', 'two rows, the second above the first'],
    ['{"errorCode":0,"uuid":"{5f0c0e7a-3bd1-4f60-9a1c-7d2f3f0b9e21}","version":"1.0"}', 'a connect reply'],
    ['Grüße, 東京 🎥', 'UTF-8 beyond ASCII'],
    ['', 'the empty text: a picture of height 0'],
  ];
  for (const [text, what] of texts) {
    test(`BMP file and canvas pixels give back ${what}`, () => {
      const file = answerBmp(text);
      assert.equal(decodeAnswerBmp(file), text);
      // A canvas gives RGBA with the top row first.
      const width = 4;
      const height = file.readInt32LE(22);
      const rgba = new Uint8ClampedArray(width * height * 4);
      for (let row = 0; row < height; ++row) {
        for (let x = 0; x < width; ++x) {
          const at = 54 + row * 12 + x * 3;
          const out = ((height - 1 - row) * width + x) * 4;
          rgba.set([file[at + 2], file[at + 1], file[at], 255], out);
        }
      }
      assert.equal(readAnswerPixels(rgba, width, height), text);
    });
  }

  test('a file that is not an uncompressed 24-bit BMP is refused', () => {
    assert.throws(() => decodeAnswerBmp(new Uint8Array(10)), /not a BMP/);
    const file = answerBmp('detect');
    file.writeUInt16LE(8, 28);
    assert.throws(() => decodeAnswerBmp(file), /24-bit/);
    assert.throws(() => decodeAnswerBmp(answerBmp('x'.repeat(40)).subarray(0, 70)), /cut short/);
  });
});

describe('pieces', () => {
  test('never cut inside a percent escape, and join back to the whole', () => {
    const encoded = 'ab%2Bcd%2F%3D%3Defgh%2B';
    for (let max = 3; max <= encoded.length + 1; ++max) {
      const pieces = splitPieces(encoded, max);
      assert.equal(pieces.join(''), encoded, `max ${max}`);
      for (const piece of pieces) {
        assert.ok(piece.length <= max && piece.length > 0, `max ${max}: ${piece}`);
        assert.doesNotMatch(piece, /%.?$/, `max ${max}: piece ${piece} ends inside an escape`);
      }
    }
    assert.throws(() => splitPieces(encoded, 2), RangeError);
  });

  test('only the last query is marked', () => {
    const queries = pieceQueries(['a', 'b', 'c'], 'seq-1');
    assert.deepEqual(queries, ['?&sequence=seq-1&data=a', '?&sequence=seq-1&data=b', '?&sequence=seq-1&data=c&isLast=true']);
  });
});

describe('image road against the service', () => {
  let service;
  before(async () => {
    service = await startService(PORT);
  });
  after(async () => {
    await service?.stop();
  });

  async function roundTrip(command, maxPiece, sequence) {
    const queries = pieceQueries(splitPieces(await encodeCommand(JSON.stringify(command)), maxPiece), sequence);
    const answers = [];
    for (const query of queries) {
      const response = await get(PORT, query);
      assert.equal(response.status, 200);
      assert.equal(response.type, 'image/bmp');
      answers.push(decodeAnswerBmp(response.body));
    }
    return answers;
  }

  test('a command in one piece is decoded and answered', async () => {
    const [answer] = await roundTrip({ cmd: 'window.getLocalServiceVersion', uuid: 'u-1', sequence: '7' }, 100000, 'one');
    const reply = JSON.parse(answer);
    assert.equal(reply.localServiceVersion, serviceVersion());
    assert.equal(reply.sequence, '7');
    assert.equal(reply.uuid, 'u-1');
  });

  test('a long command in many pieces, with escapes at the cuts, arrives whole', async () => {
    // Text that compresses badly, so that the command needs many pieces.
    let seed = 1;
    const padding = Array.from({ length: 3000 }, () => String.fromCharCode(33 + ((seed = (seed * 48271) % 2147483647) % 90))).join('');
    const command = { cmd: 'window.getLocalServiceVersion', uuid: 'ü-2', sequence: 'long', padding };
    const answers = await roundTrip(command, 500, 'many');
    assert.ok(answers.length > 3);
    assert.deepEqual(answers.slice(0, -1), answers.slice(0, -1).map(() => 'continue'));
    const reply = JSON.parse(answers.at(-1));
    assert.equal(reply.sequence, 'long');
    assert.equal(reply.uuid, 'ü-2');
  });

  test('connect over the image road gives a session uuid', async () => {
    const [answer] = await roundTrip({ cmd: 'system.webconnect' }, 1800, 'connect');
    const reply = JSON.parse(answer);
    assert.equal(reply.errorCode, 0);
    assert.equal(reply.version, '1.0');
    assert.match(reply.uuid, /^\{[0-9a-f-]{36}\}$/);
  });
});
