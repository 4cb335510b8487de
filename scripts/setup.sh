#!/usr/bin/env bash
# Installs everything the build, the program and the tests need. Safe to run again.
set -euo pipefail
packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev
  libbrotli-dev libcpp-httplib-dev libglib2.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils xdotool minisign
  webkit2gtk-driver lua5.1 python3 curl imagemagick time openssl nginx-light wrk acl
  # fuzz targets: clang with its libFuzzer and sanitizer runtimes, llvm-symbolizer for reports
  clang libclang-rt-dev llvm
  # Windows layer: cross-compiler and Wine
  mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
echo "setup: all packages present"
