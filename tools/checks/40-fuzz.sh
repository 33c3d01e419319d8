#!/usr/bin/env bash
# Every fuzz target for a short bounded time: a smoke run that catches what the seeds and their near
# neighbours break. Longer runs: tools/fuzz.sh <seconds>.
set -euo pipefail
exec bash "$(dirname "$0")/../fuzz.sh" 20
