#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run under their own Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build-test}
"$top/scripts/build.sh" -DTESSARINE_AUTOMATION=ON
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600
