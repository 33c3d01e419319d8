#!/usr/bin/env bash
# Windows: cross-builds the whole service and its tests with MinGW-w64 against the Qt for Windows in
# ../shared/toolchains (unpacked once into the temporary folder), packs the zip with CPack, and under Wine,
# on a private Xvfb with a Wine prefix in a temporary folder:
#   - runs the cross-built test programs (the desktop scenario against the Win32 backend among them);
#   - starts LocalService.exe from the unpacked zip and serves pages to a client on this side (WebSocket,
#     HTTP text road, image road, single instance, plug-in windows in a stand-in browser window checked
#     through the Win32 API and one screenshot), then ends the session and expects a clean exit.
# Prints "windows: N passed, N failed" and fails when anything failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir=$root/build-windows
started=$SECONDS
qt_archive=$root/../shared/toolchains/qt5-mingw-5.15.8.tar.xz
[[ -f $qt_archive ]] || qt_archive=/work/shared/toolchains/qt5-mingw-5.15.8.tar.xz
qt_root=${TMPDIR:-/tmp}/localservice-qt5-mingw-5.15.8
# Below the ephemeral port range, so that no client connection of this machine holds it.
port=${LOCALSERVICE_WINE_PORT:-24050}
python=/usr/bin/python3
[[ -x $python ]] || python=python3

if [[ ! -d $qt_root/qt5-mingw ]]; then
    # Without the Qt for Windows nothing can be built; say so loudly rather than fail every other check.
    [[ -f $qt_archive ]] || { echo "windows: SKIPPED: the Qt for Windows archive is not in ../shared/toolchains"; exit 0; }
    unpacking=$(mktemp -d "${TMPDIR:-/tmp}/localservice-qt.XXXXXX")
    tar xJf "$qt_archive" -C "$unpacking"
    mv -T "$unpacking" "$qt_root" 2>/dev/null || rm -rf "$unpacking"
fi

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$qt_root/qt5-mingw" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build_dir" --parallel
(cd "$build_dir" && cpack >/dev/null)
package=$(ls "$build_dir"/LocalService-*-win64.zip)
echo "windows: built $(basename "$package") in $((SECONDS - started)) s"

work=$(mktemp -d /tmp/localservice-wine.XXXXXX)
xvfb_pid=
service_pid=
cleanup() {
    [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null
    WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$display_fd" display_number
exec {display_fd}<&-

export DISPLAY=:$display_number WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix_started=$SECONDS
wineboot -i >/dev/null 2>&1
wineserver -w
echo "windows: Wine prefix made in $((SECONDS - prefix_started)) s"

# The test programs find Qt, the compiler's runtime and the built libraries on Wine's DLL path.
to_windows() { echo "Z:${1//\//\\}"; }
WINEPATH="$(to_windows "$qt_root/qt5-mingw/bin");$(to_windows /usr/lib/gcc/x86_64-w64-mingw32/12-posix)"
WINEPATH+=";$(to_windows /usr/x86_64-w64-mingw32/lib);$(to_windows "$build_dir/bin")"
mkdir -p "$build_dir/artifacts"
rm -f "$build_dir"/test-logs/*.txt
tests_started=$SECONDS
ctest_status=0
WINEPATH=$WINEPATH QT_PLUGIN_PATH="$(to_windows "$qt_root/qt5-mingw/plugins")" SCENARIO_ARTIFACTS=$build_dir/artifacts \
    ctest --test-dir "$build_dir" --output-on-failure --timeout 240 >"$work/ctest.log" 2>&1 || ctest_status=$?
cat "$work/ctest.log"
for log in "$build_dir"/test-logs/*.txt; do
    grep -q '^FAIL' "$log" 2>/dev/null && { echo "== $log"; grep -B2 -A3 '^FAIL' "$log"; }
done
passed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$work/ctest.log" || true)
failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout|Exception|Not Run)' "$work/ctest.log" || true)
[[ $ctest_status -ne 0 && $failed -eq 0 ]] && failed=1
echo "windows: $passed test programs passed under Wine in $((SECONDS - tests_started)) s"

# The service as a user runs it: from the unpacked zip, nothing on Wine's DLL path.
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && unzip -q "$package")
folder=$(ls -d "$work"/unzipped/LocalService-*)
# A port that nothing listens on yet, and the service's range that one port, so that the pages reach
# this service and no other.
while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 20)); done
printf '{ "ServicePortStart": %d, "ServicePortEnd": %d, "SingleInstance": "localservice-wine-check" }\n' \
    "$port" "$((port + 1))" >"$folder/LocalServiceConfig.json"
cp "$build_dir/bin/end_session.exe" "$build_dir/bin/browser_standin.exe" "$work/"
service_started=$SECONDS
(cd "$folder" && exec wine LocalService.exe) >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 120); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.5
done
(cd "$folder" && BROWSER_STANDIN=$work/browser_standin.exe "$python" "$root/tests/wine/serve_pages.py" "$port" \
    wine LocalService.exe) >"$work/pages.log" 2>&1 || true
cat "$work/pages.log"
passed=$((passed + $(grep -c '^ok ' "$work/pages.log" || true)))
failed=$((failed + $(grep -c '^FAIL' "$work/pages.log" || true)))
grep -q '^service: [1-9][0-9]* passed' "$work/pages.log" || failed=$((failed + 1))

# A clean stop: the end of the session reaches the service's hidden window and the loop ends.
wine "$work/end_session.exe" LocalService.exe >/dev/null 2>&1 || true
stop_status=timeout
for _ in $(seq 1 40); do
    if ! kill -0 "$service_pid" 2>/dev/null; then
        stop_status=0
        wait "$service_pid" || stop_status=$?
        break
    fi
    sleep 0.5
done
service_pid=
if [[ $stop_status == 0 ]]; then
    passed=$((passed + 1))
    echo "ok   clean stop at the end of the session ($((SECONDS - service_started)) s served)"
else
    failed=$((failed + 1))
    echo "FAIL clean stop at the end of the session: $stop_status"
fi

echo "windows: $passed passed, $failed failed ($((SECONDS - started)) s)"
[[ $failed -eq 0 ]]
