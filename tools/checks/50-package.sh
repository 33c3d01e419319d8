#!/usr/bin/env bash
# The Debian package: builds it, installs it with dpkg, runs the installed service as a user's
# session would, checks that it answers a page and loads its libraries from where they were
# installed, plays a test stream with the open video library, stops it, purges the package and checks
# that nothing of it is left behind.
# Needs root (CI runs as root); changes the machine's installed packages while it runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

package=localservice
# The Release build of tools/test.sh, laid out for /usr while the package is made: nothing is
# compiled again, and its own install prefix comes back afterwards.
build_dir=${LOCALSERVICE_PACKAGE_BUILD:-build}
start_timeout_s=20
stream_timeout_s=20

if [[ $(id -u) -ne 0 ]]; then
    echo "50-package: skipped, installing a package needs root"
    exit 0
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
    echo "50-package: skipped, $package is installed on this machine and would be replaced"
    exit 0
fi

fail() {
    echo "50-package: FAILED: $*" >&2
    [[ -n "${work:-}" && -f "$work/stderr" ]] && sed 's/^/  service: /' "$work/stderr" >&2
    exit 1
}

# dpkg waits for nobody: retry while another dpkg or apt holds its lock.
dpkg_retry() {
    local output
    for _ in $(seq 1 60); do
        if output=$(dpkg "$@" 2>&1); then
            return 0
        fi
        grep -qi 'lock' <<<"$output" || { echo "$output" >&2; return 1; }
        sleep 2
    done
    echo "$output" >&2
    return 1
}

service_pid=""
rtsp_pid=""
work=$(mktemp -d)
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
prefix=${prefix:-/usr/local}
cleanup() {
    [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    [[ -n "$rtsp_pid" ]] && kill "$rtsp_pid" 2>/dev/null && wait "$rtsp_pid" 2>/dev/null
    dpkg-query -W "$package" >/dev/null 2>&1 && dpkg_retry --purge "$package" >/dev/null
    cmake -S . -B "$build_dir" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build_dir" --parallel >/dev/null
(cd "$build_dir" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work/package/${package}"_*.deb)

# What the package brings, and which of its folders exist already (those must stay).
mapfile -t entries < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | grep -v '^/$')
declare -A existed=()
for entry in "${entries[@]}"; do
    [[ -e "$entry" ]] && existed[$entry]=1
done

dpkg_retry -i "$deb" >/dev/null || fail "dpkg -i"
client_dir=/usr/share/localservice/client
compgen -G "$client_dir/localservice-client-*.tgz" >/dev/null || fail "no page client tarball in $client_dir"
[[ -f $client_dir/dist/index.js ]] || fail "no built page client in $client_dir/dist"
depends=$(dpkg-query -s "$package" | sed -n 's/^Depends: //p')
grep -q 'libqt5core5a' <<<"$depends" || fail "no dependencies from the shared libraries: $depends"
open_library=/usr/lib/localservice/libvideo_open.so
if [[ -f $open_library ]]; then
    for dependency in libgstreamer1.0-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
        gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x; do
        grep -q "$dependency" <<<"$depends" || fail "the package does not depend on $dependency: $depends"
    done
fi

# A port and an instance key of its own, written into the installed configuration as an administrator would.
config=/etc/xdg/LocalService/LocalServiceConfig.json
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i -e "s/\"ServicePortStart\": [0-9]*/\"ServicePortStart\": $port/" \
    -e "s/\"ServicePortEnd\": [0-9]*/\"ServicePortEnd\": $((port + 1))/" \
    -e "s/\"SingleInstance\": \"[^\"]*\"/\"SingleInstance\": \"localservice-package-check-$$\"/" "$config"
grep -q "\"ServicePortStart\": $port" "$config" || fail "unexpected layout of $config"

# A fresh user without a display: nothing in a configuration folder of its own.
mkdir -p "$work/home"
env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
    LOCALSERVICE_VIDEO_LIBRARY=standin /usr/bin/LocalService 2>"$work/stderr" &
service_pid=$!

# One command on the HTTP text road; prints the answer.
post() {
    python3 - "$port" "$1" <<'PY'
import sys, urllib.request
request = urllib.request.Request("http://127.0.0.1:%s/" % sys.argv[1], data=sys.argv[2].encode())
with urllib.request.urlopen(request, timeout=10) as answer:
    print(answer.read().decode())
PY
}
reply=""
for _ in $(seq 1 $((start_timeout_s * 10))); do
    reply=$(post '{"cmd":"system.webconnect"}' 2>/dev/null || true)
    [[ -n "$reply" ]] && break
    kill -0 "$service_pid" 2>/dev/null || fail "the installed service ended"
    sleep 0.1
done
uuid=$(python3 -c 'import json, sys; r = json.loads(sys.argv[1]); assert r["errorCode"] == 0; print(r["uuid"])' "$reply") ||
    fail "no connect reply on port $port: $reply"

# The SLF library is loaded by name at run time; it must come from the private folder. A page may only
# name files inside the library's configured folders, which it creates under the user's home.
points="$work/home/VideoControl/playbackFilePath/points.slf"
mkdir -p "$(dirname "$points")"
printf 'SLF1\n1 2 3 4 5\n' >"$points"
reply=$(post "{\"cmd\":\"video.getSlfPointList\",\"uuid\":\"$uuid\",\"sequence\":\"1\",\"filePath\":\"$points\",\"key\":\"\"}")
python3 -c 'import json, sys; r = json.loads(sys.argv[1]); assert r["errorCode"] == 0 and len(r["points"]) == 1' "$reply" ||
    fail "no point list from the installed SLF library: $reply"
slf=$(grep -o '/[^ ]*/libslf\.so' "/proc/$service_pid/maps" | head -n 1)
[[ "$(readlink -f "$slf")" == /usr/lib/localservice/libslf.so ]] || fail "libslf.so not loaded from /usr/lib/localservice: $slf"
video_control=$(grep -o '/[^ ]*/libvideo_control\.so' "/proc/$service_pid/maps" | head -n 1)
[[ "$(readlink -f "$video_control")" == /usr/lib/localservice/libvideo_control.so ]] ||
    fail "the video control library is not loaded from where it was installed: $video_control"

log="$work/home/.local/state/LocalService/LocalService.log"
grep -q 'localservice.app: server start end' "$log" 2>/dev/null || fail "no log file at $log"
[[ $(stat -c %a "$log") == 600 ]] || fail "the log file is not user-only"

kill -TERM "$service_pid"
wait "$service_pid" || fail "the service did not end cleanly"
service_pid=""

# The product's own library: the installed service, as a user starts it, plays a stream from the build's
# test server into a plug-in window (hidden here: there is no browser window) and tells the page.
played=""
if [[ -f $open_library ]]; then
    "$build_dir/bin/rtsp_test_server" --port 0 >"$work/rtsp.url" 2>"$work/rtsp.log" &
    rtsp_pid=$!
    for _ in $(seq 1 $((start_timeout_s * 10))); do
        [[ -s "$work/rtsp.url" ]] && break
        kill -0 "$rtsp_pid" 2>/dev/null || fail "the test stream server ended: $(cat "$work/rtsp.log")"
        sleep 0.1
    done
    url=$(head -n 1 "$work/rtsp.url")
    [[ $url == rtsp://127.0.0.1:*/test ]] || fail "no test stream: $url"

    env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
        /usr/bin/LocalService 2>"$work/stderr" &
    service_pid=$!
    # Debian's Python, with the WebSocket module deps.sh installs for it.
    /usr/bin/python3 - "$port" "$url" "$start_timeout_s" "$stream_timeout_s" <<'PY' || fail "no stream played with $open_library"
import asyncio, json, sys, time
import websockets

port, url, start_timeout, stream_timeout = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])

async def connect():
    deadline = time.monotonic() + start_timeout
    while True:
        try:
            return await websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=5)
        except OSError:
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.1)

async def until(ws, accept, timeout):
    deadline = time.monotonic() + timeout
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), max(0.1, deadline - time.monotonic())))
        if accept(message):
            return message

async def main():
    ws = await connect()
    await ws.send(json.dumps({"cmd": "system.webconnect"}))
    uuid = (await until(ws, lambda m: "version" in m, start_timeout))["uuid"]
    await ws.send(json.dumps({"cmd": "window.createWnd", "uuid": uuid, "sequence": "1",
                              "rect": {"left": 0, "top": 0, "width": 320, "height": 240}}))
    await until(ws, lambda m: m.get("sequence") == "1", start_timeout)
    await ws.send(json.dumps({"cmd": "video.startPlay", "uuid": uuid, "sequence": "2", "url": url, "wndIndex": 0}))
    reply = await until(ws, lambda m: m.get("sequence") == "2" and "cmd" not in m, start_timeout)
    if reply.get("errorCode") != 0:
        sys.exit(f"video.startPlay: {reply}")
    event = await until(ws, lambda m: m.get("cmd") == "window.onPluginEventHandler" and
                        "firstFrame" in json.dumps(m), stream_timeout)
    print(json.dumps(event))
    await ws.close()

asyncio.run(main())
PY
    grep -q "video control library loaded: $open_library" "$work/stderr" || fail "no log line naming $open_library"
    kill -TERM "$service_pid"
    wait "$service_pid" || fail "the service with the open library did not end cleanly"
    service_pid=""
    kill -TERM "$rtsp_pid"
    wait "$rtsp_pid" || true
    rtsp_pid=""
    played=", played $url with the open library"
fi

dpkg_retry --purge "$package" >/dev/null || fail "dpkg --purge"
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' && fail "still installed"
for entry in "${entries[@]}"; do
    [[ -n "${existed[$entry]:-}" ]] && continue
    [[ -e "$entry" ]] && fail "left behind: $entry"
done
echo "50-package: installed, answered on port $port$played, purged without a trace"
