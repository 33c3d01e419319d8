#!/usr/bin/env bash
# Installs what is missing, builds the service and runs it in the foreground (Ctrl+C stops it).
# Arguments are passed to the service, e.g. tools/run.sh --config my.json
# It plays video with the open library; LOCALSERVICE_VIDEO_LIBRARY=standin runs the test stand-in instead.
# build/bin/rtsp_test_server serves a test stream to play when there is no camera at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel --target LocalService rtsp_test_server
exec build/bin/LocalService "$@"
