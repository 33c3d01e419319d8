#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/, then runs each for the given number of seconds (60 unless told), starting from its
# seeds in fuzz/corpus/<target>/.
#   tools/fuzz.sh [seconds] [target...]      e.g. tools/fuzz.sh 300 frame_reader
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/ (the seeds in the tree stay as
# they are); a finding is written to build-fuzz/findings/<target>/ and makes the run fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCALSERVICE_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_targets --parallel

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for source in fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        targets+=("${name#fuzz_}")
    done
fi

# FUZZ_RUNS: a fixed number of inputs from a fixed seed instead of a time, so that a run gives the
# same result on every machine.
budget=(-max_total_time="$seconds")
[[ -n "${FUZZ_RUNS:-}" ]] && budget=(-runs="$FUZZ_RUNS" -seed=1)

failed=()
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target" "$build/findings/$target"
    log="$build/fuzz_$target.log"
    if QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=abort_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
        "$build/bin/fuzz_$target" "${budget[@]}" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
        "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
        runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
        echo "fuzz $target: $runs executions, nothing found"
    else
        echo "fuzz $target: FOUND something (log $log, input in $build/findings/$target/)"
        tail -n 40 "$log"
        failed+=("$target")
    fi
done
[[ ${#failed[@]} -eq 0 ]]
