#!/usr/bin/env bash
# Builds and runs the download benchmark: a 256 MiB body from the local HTTPS service stand-in
# through the HTTP client into a file, against `curl -s -o` of the same URL.
# Usage: bash bench/http/run.sh [--size MiB] [--small MiB] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${SHELF_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_http_download >/dev/null
"$BUILD_DIR/bench/http/bench_http_download" "$@"
