// A small stand-in for the service in page mode: the WebSocket road (and the text road) with replies a test
// chooses, and binary media messages the test sends. Written on node's own http, frames by hand.
import { createHash } from 'node:crypto';
import http from 'node:http';
import { listen } from './browser.mjs';

const WEBSOCKET_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const UUID = '6f1b7a42-0c1d-4e5f-8a9b-0c1d2e3f4a5b';
const POLL_HOLD_MS = 500;

function frame(opcode, payload) {
  const length = payload.length;
  const header = length < 126 ? Buffer.from([0x80 | opcode, length]) : length < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  if (length >= 126) {
    header[0] = 0x80 | opcode;
    header[1] = length < 65536 ? 126 : 127;
    length < 65536 ? header.writeUInt16BE(length, 2) : header.writeBigUInt64BE(BigInt(length), 2);
  }
  return Buffer.concat([header, payload]);
}

/** Client frames (always masked) from `buffer`; returns the bytes not yet a whole frame. */
function readFrames(buffer, onFrame) {
  while (buffer.length >= 2) {
    let length = buffer[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (buffer.length < 4) break;
      length = buffer.readUInt16BE(2);
      offset = 4;
    } else if (length === 127) {
      if (buffer.length < 10) break;
      length = Number(buffer.readBigUInt64BE(2));
      offset = 10;
    }
    if (buffer.length < offset + 4 + length) break;
    const mask = buffer.subarray(offset, offset + 4);
    const payload = Buffer.from(buffer.subarray(offset + 4, offset + 4 + length));
    for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i % 4];
    onFrame(buffer[0] & 0x0f, payload);
    buffer = buffer.subarray(offset + 4 + length);
  }
  return buffer;
}

/**
 * `reply(command)` answers a command (the default: errorCode 0); a reply of null sends none. Every command
 * received is in `commands`.
 */
export async function startFakeService(port, reply = () => ({})) {
  const sockets = new Set();
  const commands = [];
  const answer = (command) => {
    commands.push(command);
    if (command.cmd === 'system.webconnect') {
      return { errorCode: 0, uuid: UUID, version: '1.0.0' };
    }
    const own = reply(command);
    return own && { errorCode: 0, uuid: command.uuid, sequence: command.sequence, ...own };
  };
  const server = http.createServer((request, response) => {
    const headers = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' };
    if (request.method === 'GET' && request.url === '/access') {
      response.writeHead(200, { ...headers, 'Content-Type': 'application/json' }).end(JSON.stringify({ access: 'allowed', service: 'LocalService', version: '1.0.0' }));
      return;
    }
    let body = '';
    request.on('data', (d) => (body += d));
    request.on('end', () => {
      const command = JSON.parse(body || '{}');
      if (command.cmd === 'system.get') {
        setTimeout(() => response.writeHead(200, headers).end('timeout'), POLL_HOLD_MS);
        return;
      }
      const answered = answer(command);
      response.writeHead(200, headers).end(answered ? JSON.stringify(answered) : '');
    });
  });
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1').update(request.headers['sec-websocket-key'] + WEBSOCKET_GUID).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    socket.on('data', (data) => {
      pending = readFrames(Buffer.concat([pending, data]), (opcode, payload) => {
        if (opcode === 8) {
          socket.end(frame(8, Buffer.alloc(0)));
        } else if (opcode === 1) {
          const answered = answer(JSON.parse(payload.toString()));
          if (answered) socket.write(frame(1, Buffer.from(JSON.stringify(answered))));
        }
      });
    });
  });
  await listen(server, port);
  return {
    port: server.address().port,
    commands,
    /** Sends binary media messages to every page connected over WebSocket. */
    sendMedia(...messages) {
      for (const socket of sockets) messages.forEach((message) => socket.write(frame(2, message)));
    },
    sendEvent(event) {
      for (const socket of sockets) socket.write(frame(1, Buffer.from(JSON.stringify(event))));
    },
    async close() {
      sockets.forEach((socket) => socket.destroy());
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
