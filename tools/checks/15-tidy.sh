#!/usr/bin/env bash
# The service's own sources pass the .clang-tidy checks. Tidy reads the compile commands of the Release
# build that tools/test.sh has just made; the generated moc sources and everything outside the service's
# folders (tests, benchmarks, stand-ins, fuzz targets) are left out.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${LOCALSERVICE_TIDY_BUILD:-build}
folders='app|dispatch|mediaipc|mediaprocess|native|protocol|sandbox|server|slf|util|video|videolib|videoloader|videoshared|windows'
log=$build_dir/clang-tidy.log

[[ -f $build_dir/compile_commands.json ]] || {
    echo "15-tidy: $build_dir/compile_commands.json is missing; build the service first" >&2
    exit 1
}
started=$SECONDS
status=0
run-clang-tidy -j2 -quiet -p "$build_dir" "^$PWD/($folders)/[^/]+\.cpp$" >"$log" 2>&1 || status=$?
# Findings are errors (WarningsAsErrors), so a finding fails the run; the grep catches one that did not.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
if [[ $status -ne 0 || -n $findings ]]; then
    [[ -n $findings ]] && echo "$findings" >&2
    echo "15-tidy: clang-tidy failed (exit $status); the whole output is in $log" >&2
    exit 1
fi
echo "15-tidy: clang-tidy clean ($((SECONDS - started)) s)"
