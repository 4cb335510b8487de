#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run under their own Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build-test}
"$top/scripts/build.sh" -DTESSARINE_AUTOMATION=ON \
  -DTESSARINE_TALENT_BASE=http://127.0.0.1:18787/api/talents/ -DTESSARINE_PAGE_REFRESH_LIMIT_S=12 \
  -DTESSARINE_UPDATE_HOST=updates.tessarine.test
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600

# The fuzz targets, a few seconds each over their seed corpora, from a clang build of their own.
fuzz_dir=${FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARINE_FUZZ=ON
cmake --build "$fuzz_dir"
ctest --test-dir "$fuzz_dir" -L fuzz --output-on-failure -j"$(nproc)"
