#!/usr/bin/env bash
# Page client: installs its locked dependencies, builds it, installs the build's npm tarball into a page
# project offline, and runs its unit tests and its browser tests (Debian's Chromium on a private Xvfb)
# against build/bin/LocalService.
set -euo pipefail
# Pages load the module, and page mode its own files when it is used; together they have to stay small.
# (The local path rules and the window replay added about 2.5 KB; page mode's drawing worker, the lost-stream states
# and the media source recovery about 3.7 KB; drawing the library's overlays and sending drags about 4.1 KB, all of
# it in page mode's files.)
MAX_GZIP_BYTES=32768
cd "$(dirname "$0")/../../client"
# Another build folder: LOCALSERVICE_BUILD_DIR=/abs/path/build-x
build_dir=${LOCALSERVICE_BUILD_DIR:-$PWD/../build}
export LOCALSERVICE_BIN="$build_dir/bin/LocalService"
[[ -x "$LOCALSERVICE_BIN" ]] || { echo "30-client: $LOCALSERVICE_BIN is missing; build the service first" >&2; exit 1; }

npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
gzip_bytes=$(cat dist/*.js | gzip -9 | wc -c)
echo "30-client: built module ${gzip_bytes} bytes gzip (limit ${MAX_GZIP_BYTES})"
if ((gzip_bytes > MAX_GZIP_BYTES)); then
  echo "30-client: the built module is over ${MAX_GZIP_BYTES} bytes gzip" >&2
  exit 1
fi

# The tarball the build ships, installed as a web developer does, without a registry.
version=$(node -p "require('./package.json').version")
tarball="$build_dir/client/localservice-client-$version.tgz"
[[ -f "$tarball" ]] || { echo "30-client: $tarball is missing; build the client_package target" >&2; exit 1; }
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
(
  cd "$project"
  npm init -y >/dev/null
  npm install --offline --no-audit --no-fund --loglevel=error "$tarball"
  node --input-type=module -e "
    import { LocalServiceClient, AccessError } from 'localservice-client';
    if (typeof LocalServiceClient !== 'function' || typeof AccessError !== 'function') throw new Error('exports missing');
    const pageMode = await import('localservice-client/page-mode');
    if (typeof pageMode.PageView !== 'function' || typeof pageMode.parseMediaFrame !== 'function') throw new Error('page-mode exports missing');
  "
  [[ -f node_modules/localservice-client/dist/index.d.ts ]] || { echo "30-client: no type declarations in the package" >&2; exit 1; }
)
echo "30-client: $(basename "$tarball") installs offline"

node --test test/unit/*.test.mjs
node --test --test-concurrency=1 test/browser/*.test.mjs
