#!/usr/bin/env bash
# Every fuzz target for a short, fixed number of inputs from a fixed seed: a smoke run that catches
# what the seeds and their near neighbours break, with the same result on every machine. Longer, open
# runs: tools/fuzz.sh <seconds>.
set -euo pipefail
FUZZ_RUNS=${FUZZ_RUNS:-30000} exec bash "$(dirname "$0")/../fuzz.sh"
