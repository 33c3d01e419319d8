#!/usr/bin/env bash
# Installs what is missing, builds the service and runs it in the foreground (Ctrl+C stops it).
# Arguments are passed to the service, e.g. tools/run.sh --config my.json
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel --target LocalService
exec build/bin/LocalService "$@"
