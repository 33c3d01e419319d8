#!/usr/bin/env bash
# Page client: installs its locked dependencies, builds it, checks that it packs, and runs its unit tests
# and its browser tests (Debian's Chromium on a private Xvfb) against build/bin/LocalService.
set -euo pipefail
cd "$(dirname "$0")/../../client"
export LOCALSERVICE_BIN="$PWD/../build/bin/LocalService"
[[ -x "$LOCALSERVICE_BIN" ]] || { echo "30-client: $LOCALSERVICE_BIN is missing; build the service first" >&2; exit 1; }

npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
npm pack --dry-run --loglevel=error >/dev/null
echo "30-client: built module $(cat dist/*.js | gzip -9 | wc -c) bytes gzip"
node --test test/unit/*.test.mjs
node --test --test-concurrency=1 test/browser/*.test.mjs
