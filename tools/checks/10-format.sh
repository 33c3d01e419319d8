#!/usr/bin/env bash
# Our C++ sources are formatted by .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."

git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
echo "10-format: formatting clean"
