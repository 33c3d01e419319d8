#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   tools/test.sh              Release build in build/
#   tools/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

build_dir=build
options=(-DCMAKE_BUILD_TYPE=Release)
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCALSERVICE_SANITIZE=ON)
fi

cmake -S . -B "$build_dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build_dir" --parallel
ctest --test-dir "$build_dir" --output-on-failure --parallel 2

# Further checks (page client, Windows build under Wine, fuzz smoke runs, package, format), each a
# script of its own in tools/checks/, run in name order once the C++ suite has passed.
if [[ "$build_dir" == build ]]; then
    for check in tools/checks/*.sh; do
        [[ -e "$check" ]] || continue
        echo "== $check"
        bash "$check"
    done
fi
