#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run under their own Xvfb. Then the unit and
# server tests run once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
settings=(-DTESSARINE_TALENT_BASE=http://127.0.0.1:18787/api/talents/
  -DTESSARINE_PAGE_REFRESH_LIMIT_S=12 -DTESSARINE_UPDATE_HOST=updates.tessarine.test)
export BUILD_DIR=${BUILD_DIR:-$top/build-test}
"$top/scripts/build.sh" -DTESSARINE_AUTOMATION=ON "${settings[@]}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600

# A memory error or undefined behaviour fails the run the day it is written. The window, the
# end-to-end and the build-settings tests are left to the normal pass, and so is the Windows layer.
# Unoptimised, with line tables only: the sanitizers make an -O2 -g build several times slower,
# and a report needs no more than function, file and line.
asan_dir=${ASAN_BUILD_DIR:-$top/build-asan}
BUILD_DIR=$asan_dir BUILD_TYPE=Debug "$top/scripts/build.sh" \
  -DTESSARINE_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DTESSARINE_WINDOWS=OFF -DTESSARINE_AUTOMATION=OFF "${settings[@]}"
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} timeout 900 \
  ctest --test-dir "$asan_dir" --output-on-failure -j"$(nproc)" --timeout 300 -LE 'window|e2e|build'

# The fuzz targets, a few seconds each over their seed corpora, from a clang build of their own.
fuzz_dir=${FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARINE_FUZZ=ON
cmake --build "$fuzz_dir"
ctest --test-dir "$fuzz_dir" -L fuzz --output-on-failure -j"$(nproc)"
