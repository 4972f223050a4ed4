#!/bin/sh
# Times one full page cycle (wiki of 200 articles, blog of 20 sections, 50
# longform articles on the local test relay) beside the same conversions in one
# running Node.js process. Run from anywhere; prints a Markdown report.
#
#   bench/cycle/run.sh [--wiki N] [--blog M] [--longform L] [--log FILE]
#
# BUILD_DIR (default build) is configured with RelWithDebInfo if needed;
# SERVER_BIN overrides the server binary and skips the build.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [ -z "${SERVER_BIN:-}" ]; then
  build=${BUILD_DIR:-build}
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" -j4 server_main >/dev/null
  SERVER_BIN="$root/$build/cmd/server/server"
fi
SERVER_BIN="$SERVER_BIN" exec node bench/cycle/cycle_bench.js "$@"
