#!/usr/bin/env bash
# Sets up the machine and runs every test: unit tests in a normal build, under
# AddressSanitizer + UBSan and under ThreadSanitizer, then the black-box tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== build"
scripts/build.sh build
echo "== unit tests"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300)

echo "== unit tests under AddressSanitizer + UBSan"
scripts/build.sh build-asan address
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== unit tests under ThreadSanitizer"
scripts/build.sh build-tsan thread
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== black-box tests"
export SERVER_BIN="$PWD/build/cmd/server/server"
# The soak test measures latency and memory, so it runs on its own after the others.
node --test $(ls tests/*.test.js | grep -v '/soak\.test\.js$')
echo "== soak and shutdown"
node --test tests/soak.test.js

if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzzing (bounded)"
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
