#!/usr/bin/env python3
"""Pages on the Linux side against LocalService.exe running under Wine.

serve_pages.py PORT START_COMMAND...
START_COMMAND starts a second copy of the service with the same configuration; it must end at once with
status 255. With BROWSER_STANDIN naming the stand-in browser program (run with wine), a page also creates
its plug-in window in the stand-in's window and the stand-in reads the Win32 state back after each window
command. Prints one line per check and "service: N passed, N failed"; exits non-zero on a failure.
"""
import os
import asyncio
import base64
import json
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import zlib

import websockets

# A held command answers within this time, or the check fails.
REPLY_TIMEOUT_S = 20
SECOND_COPY_TIMEOUT_S = 60
# Time given to painting before the screen is read.
SETTLE_S = 2
# Colours the stand-in browser paints its page and its frame with.
PAGE_COLOUR = "0000ff"
BROWSER_COLOUR = "00a000"

passed = 0
failed = 0


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print(f"ok   {name}")
    else:
        failed += 1
        print(f"FAIL {name} {detail}")
    sys.stdout.flush()


def post(port, command):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/", data=json.dumps(command).encode(), method="POST")
    with urllib.request.urlopen(request, timeout=REPLY_TIMEOUT_S) as reply:
        return reply.read().decode()


def encode_image_command(command):
    packed = zlib.compress(json.dumps(command).encode())
    decimal = ",".join(str(byte) for byte in packed)
    return urllib.parse.quote(base64.b64encode(decimal.encode()).decode(), safe="")


def decode_picture(picture):
    offset = int.from_bytes(picture[10:14], "little")
    width = int.from_bytes(picture[18:22], "little", signed=True)
    height = int.from_bytes(picture[22:26], "little", signed=True)
    row_bytes = (width * 3 + 3) // 4 * 4
    text = bytearray()
    for row in range(height):
        start = offset + row * row_bytes
        for column in range(width):
            pixel = picture[start + column * 3:start + column * 3 + 3]
            for channel in (2, 1, 0):
                if pixel[channel] == 0:
                    return text.decode()
                text.append(pixel[channel])
    return text.decode()


def image_road(port, sequence, command):
    url = f"http://127.0.0.1:{port}/?&sequence={sequence}&data={encode_image_command(command)}&isLast=true"
    with urllib.request.urlopen(url, timeout=REPLY_TIMEOUT_S) as reply:
        picture = reply.read()
    return picture[:2] == b"BM", decode_picture(picture) if picture[:2] == b"BM" else ""


async def websocket_page(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=REPLY_TIMEOUT_S) as ws:
        await ws.send(json.dumps({"cmd": "system.webconnect"}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), REPLY_TIMEOUT_S))
        check("websocket: connect reply", reply.get("version") == "1.0" and reply.get("errorCode") == 0, reply)
        uuid = reply.get("uuid", "")
        # No browser window carries this uuid in its title: the service says so.
        await ws.send(json.dumps({"cmd": "window.createWnd", "uuid": uuid, "sequence": "1",
                                  "rect": {"left": 0, "top": 0, "width": 320, "height": 240}}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), REPLY_TIMEOUT_S))
        check("websocket: createWnd without a browser window is refused",
              reply.get("sequence") == "1" and reply.get("errorCode") != 0, reply)


def text_road(port):
    reply = json.loads(post(port, {"cmd": "system.webconnect"}))
    check("text road: connect reply", reply.get("version") == "1.0", reply)
    uuid = reply.get("uuid", "")
    reply = post(port, {"cmd": "window.setWndGeometry", "uuid": uuid, "sequence": "2",
                        "rect": {"left": 0, "top": 0, "width": 10, "height": 10}})
    check("text road: command answered", json.loads(reply).get("sequence") == "2", reply)
    reply = post(port, {"cmd": "system.disconnect", "uuid": uuid})
    check("text road: disconnect", "disconnect" in reply, reply)


def picture_road(port):
    ok, text = image_road(port, "7", {"cmd": "system.webconnect"})
    check("image road: answer picture", ok and json.loads(text or "{}").get("version") == "1.0", text)


def probe(standin, title):
    result = subprocess.run(["wine", standin, "probe", title], capture_output=True, text=True, timeout=REPLY_TIMEOUT_S)
    children = []
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 9 and parts[0] == "child":
            children.append({"class": parts[1], "process": parts[2], "visible": parts[3] == "1",
                             "rect": tuple(int(v) for v in parts[4:8]), "region": parts[8]})
    return result.returncode == 0, children


def pixel(standin, title, x, y):
    result = subprocess.run(["wine", standin, "pixel", title, str(x), str(y)], capture_output=True, text=True,
                            timeout=REPLY_TIMEOUT_S)
    parts = result.stdout.split()
    return parts[1] if len(parts) == 2 and parts[0] == "pixel" else ""


def plugin_of(children):
    foreign = [child for child in children if child["process"] == "foreign"]
    return foreign[0] if len(foreign) == 1 else None


async def browser_page(port, standin):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=REPLY_TIMEOUT_S) as ws:
        await ws.send(json.dumps({"cmd": "system.webconnect"}))
        uuid = json.loads(await asyncio.wait_for(ws.recv(), REPLY_TIMEOUT_S)).get("uuid", "")
        title = f"Stand-in page {uuid} - Browser"
        browser = subprocess.Popen(["wine", standin, "window", title, "120"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            found = False
            for _ in range(60):
                found, _children = probe(standin, title)
                if found:
                    break
                await asyncio.sleep(0.5)
            check("browser: stand-in window up", found)
            sequence = 0

            async def command(cmd, **members):
                nonlocal sequence
                sequence += 1
                await ws.send(json.dumps({"cmd": cmd, "uuid": uuid, "sequence": str(sequence), **members}))
                while True:
                    reply = json.loads(await asyncio.wait_for(ws.recv(), REPLY_TIMEOUT_S))
                    if reply.get("sequence") == str(sequence):
                        return reply

            reply = await command("window.createWnd", rect={"left": 10, "top": 20, "width": 320, "height": 240})
            check("browser: createWnd finds the window by title", reply.get("errorCode") == 0, reply)
            plugin = plugin_of(probe(standin, title)[1])
            check("browser: plug-in embedded as a child of the browser window",
                  plugin is not None and plugin["visible"] and plugin["rect"] == (10, 20, 320, 240), plugin)
            await command("window.hideWnd")
            plugin = plugin_of(probe(standin, title)[1])
            check("browser: hideWnd hides the child", plugin is not None and not plugin["visible"], plugin)
            await command("window.showWnd")
            plugin = plugin_of(probe(standin, title)[1])
            check("browser: showWnd shows it again", plugin is not None and plugin["visible"], plugin)
            await command("window.setWndGeometry", rect={"left": 40, "top": 50, "width": 200, "height": 100})
            plugin = plugin_of(probe(standin, title)[1])
            check("browser: setWndGeometry moves and sizes it",
                  plugin is not None and plugin["rect"] == (40, 50, 200, 100), plugin)
            await command("window.cuttingPartWindow", rect={"left": 10, "top": 10, "width": 50, "height": 40})
            plugin = plugin_of(probe(standin, title)[1])
            check("browser: cuttingPartWindow gives it a region with a hole",
                  plugin is not None and plugin["region"] == "complex", plugin)
            print("note: Wine draws no child windows of another process: the embedded plug-in is checked as state only")

            # Laid over, the plug-in is a top-level window of the service, which Wine draws: a screenshot.
            await command("window.destroyWnd")
            reply = await command("window.createWnd", embed=False,
                                  rect={"left": 10, "top": 20, "width": 320, "height": 240})
            check("browser: laid-over plug-in created", reply.get("errorCode") == 0 and
                  plugin_of(probe(standin, title)[1]) is None, reply)
            await asyncio.sleep(SETTLE_S)
            inside = pixel(standin, title, 10 + 160, 20 + 120)
            outside = pixel(standin, title, 500, 400)
            check(f"browser: screenshot shows the plug-in ({inside}) over the page ({outside})",
                  outside == PAGE_COLOUR and inside not in ("", PAGE_COLOUR, BROWSER_COLOUR), (inside, outside))
        finally:
            browser.terminate()
            browser.wait(timeout=REPLY_TIMEOUT_S)


def second_copy(command):
    started = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=SECOND_COPY_TIMEOUT_S)
    check("single instance: a second copy ends with 255", result.returncode == 255,
          f"status {result.returncode} after {time.monotonic() - started:.1f} s")


def main():
    port = int(sys.argv[1])
    steps = [lambda: asyncio.run(websocket_page(port)), lambda: text_road(port), lambda: picture_road(port),
             lambda: second_copy(sys.argv[2:])]
    standin = os.environ.get("BROWSER_STANDIN")
    if standin:
        steps.append(lambda: asyncio.run(browser_page(port, standin)))
    for step in steps:
        try:
            step()
        except Exception as error:  # a step that cannot talk to the service fails, the others still run
            check("step", False, repr(error))
    print(f"service: {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
