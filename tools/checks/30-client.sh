#!/usr/bin/env bash
# Page client: installs its locked dependencies, builds it, checks that it packs, and runs its unit tests
# and its browser tests (Debian's Chromium on a private Xvfb) against build/bin/LocalService.
set -euo pipefail
# Pages load the whole module; it has to stay small.
MAX_GZIP_BYTES=10240
cd "$(dirname "$0")/../../client"
export LOCALSERVICE_BIN="$PWD/../build/bin/LocalService"
[[ -x "$LOCALSERVICE_BIN" ]] || { echo "30-client: $LOCALSERVICE_BIN is missing; build the service first" >&2; exit 1; }

npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
npm pack --dry-run --loglevel=error >/dev/null
gzip_bytes=$(cat dist/*.js | gzip -9 | wc -c)
echo "30-client: built module ${gzip_bytes} bytes gzip (limit ${MAX_GZIP_BYTES})"
if ((gzip_bytes > MAX_GZIP_BYTES)); then
  echo "30-client: the built module is over ${MAX_GZIP_BYTES} bytes gzip" >&2
  exit 1
fi
node --test test/unit/*.test.mjs
node --test --test-concurrency=1 test/browser/*.test.mjs
