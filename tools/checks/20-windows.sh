#!/usr/bin/env bash
# Windows parts: cross-builds them with MinGW-w64 and runs their tests under Wine, on a private Xvfb
# with a Wine prefix in a temporary folder; nothing is left behind. Prints "windows: N passed, N failed"
# and fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir=$root/build-windows-native
started=$SECONDS

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOCALSERVICE_NATIVE_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build_dir" --parallel

work=$(mktemp -d /tmp/localservice-wine.XXXXXX)
xvfb_pid=
cleanup() {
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

mkdir -p "$build_dir/artifacts"
status=0
SCENARIO_ARTIFACTS=$build_dir/artifacts ctest --test-dir "$build_dir" --output-on-failure >"$work/ctest.log" 2>&1 ||
    status=$?
cat "$work/ctest.log"
passed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$work/ctest.log" || true)
failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout|Exception|Not Run)' "$work/ctest.log" || true)
if [[ $status -ne 0 && $failed -eq 0 ]]; then
    failed=1
fi
echo "windows: $passed passed, $failed failed ($((SECONDS - started)) s)"
[[ $failed -eq 0 ]]
