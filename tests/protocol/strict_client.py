#!/usr/bin/python3
"""Checks the server end of the WebSocket protocol layer against a strict client (websockets).

Usage: strict_client.py ECHO_SERVER_EXECUTABLE
The echo server prints its port; every case below runs on a connection of its own.
"""
import asyncio
import socket
import struct
import subprocess
import sys

import websockets
from websockets.client import ClientConnection
from websockets.frames import Close, Opcode
from websockets.uri import parse_uri

TIMEOUT = 10


def masked(first, payload, key=b"\x37\xfa\x21\x3d"):
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", first, 0x80 | size)
    elif size < 65536:
        head = struct.pack("!BBH", first, 0x80 | 126, size)
    else:
        head = struct.pack("!BBQ", first, 0x80 | 127, size)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def status(code, reason=b""):
    return struct.pack("!H", code) + reason


# Frames the server must refuse, and the close status it must answer with.
REFUSED = [
    ("unmasked frame", bytes([0x81, 0x02]) + b"hi", 1002),
    ("reserved bit", masked(0xC1, b"hi"), 1002),
    ("reserved opcode 3", masked(0x83, b""), 1002),
    ("reserved opcode 11", masked(0x8B, b""), 1002),
    ("continuation with nothing to continue", masked(0x80, b"x"), 1002),
    ("text inside a fragmented message", masked(0x01, b"a") + masked(0x81, b"b"), 1002),
    ("fragmented ping", masked(0x09, b"p"), 1002),
    ("close of one byte", masked(0x88, b"\x03"), 1002),
    ("close status 1005", masked(0x88, status(1005)), 1002),
    ("close reason not UTF-8", masked(0x88, status(1000, b"\xc3\x28")), 1002),
    ("text not UTF-8", masked(0x81, b"ok\xff"), 1007),
    ("text cut inside a character", masked(0x01, b"\xe2\x82") + masked(0x80, b""), 1007),
]


def refused(port, name, frames, expected):
    """Sends frames after a handshake made by websockets' own client and parses what comes back."""
    conn = ClientConnection(parse_uri(f"ws://127.0.0.1:{port}/"))
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        conn.send_request(conn.connect())
        sock.sendall(b"".join(conn.data_to_send()))
        while not conn.events_received():
            data = sock.recv(65536)
            if not data:
                raise AssertionError(f"{name}: no handshake answer")
            conn.receive_data(data)
        if conn.state != websockets.connection.OPEN:
            raise AssertionError(f"{name}: handshake refused by the client: {conn.handshake_exc}")
        sock.sendall(frames + masked(0x81, b"after"))
        while True:
            data = sock.recv(65536)
            if not data:
                break
            conn.receive_data(data)
        conn.receive_eof()
    frames = [event for event in conn.events_received() if hasattr(event, "opcode")]
    texts = [frame for frame in frames if frame.opcode == Opcode.TEXT]
    closes = [Close.parse(frame.data) for frame in frames if frame.opcode == Opcode.CLOSE]
    if texts or len(closes) != 1 or closes[0].code != expected:
        raise AssertionError(f"{name}: got {frames}, expected one close with {expected}")
    print(f"ok refused: {name}: close {expected}")


async def conversation(port):
    uri = f"ws://127.0.0.1:{port}/"
    async with websockets.connect(uri, max_size=None, open_timeout=TIMEOUT) as ws:
        if ws.extensions:
            raise AssertionError(f"extensions agreed: {ws.extensions}")
        for text in ["hello", "\u00e4\u20ac\U0001F600", "x" * 125, "x" * 126, "x" * 65535, "x" * 65536,
                     "y" * (1 << 20)]:
            await ws.send(text)
            echo = await asyncio.wait_for(ws.recv(), TIMEOUT)
            if echo != text:
                raise AssertionError(f"echo of {len(text)} characters differs")
        print("ok echo: 7 texts from 5 characters to 1 MiB")
        await ws.send(["frag", "m\u00e4n", "ted"])
        if await asyncio.wait_for(ws.recv(), TIMEOUT) != "fragm\u00e4nted":
            raise AssertionError("fragmented message not assembled")
        print("ok fragmented message")
        pong = await ws.ping(b"heartbeat")
        await asyncio.wait_for(pong, TIMEOUT)
        print("ok ping answered")
        await ws.close(1001, "going away")
        if ws.close_code != 1001 or ws.close_reason != "going away":
            raise AssertionError(f"close answered with {ws.close_code} {ws.close_reason!r}")
        print("ok closing handshake from the client")

    async with websockets.connect(uri, open_timeout=TIMEOUT) as ws:
        await ws.send("close")
        await asyncio.wait_for(ws.wait_closed(), TIMEOUT)
        if ws.close_code != 1000:
            raise AssertionError(f"server close carried {ws.close_code}")
        print("ok closing handshake from the server")


def main():
    server = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        asyncio.run(asyncio.wait_for(conversation(port), 6 * TIMEOUT))
        for name, frames, expected in REFUSED:
            refused(port, name, frames, expected)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
