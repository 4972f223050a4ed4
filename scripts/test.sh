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
# Suites run side by side, but not all at once: node counts every core of the host
# while a container may have two, and the suites that measure time and memory need
# some of them (--test-concurrency: Node.js 20.10 and later; older ones run theirs).
concurrency=()
if node --test-concurrency=1 -e '' >/dev/null 2>&1; then concurrency=(--test-concurrency=$((jobs + 2))); fi
# The soak test measures latency and memory, so it runs on its own after the others.
node --test "${concurrency[@]}" $(ls tests/*.test.js | grep -v '/soak\.test\.js$')
echo "== soak and shutdown"
node --test tests/soak.test.js

# The server itself under the sanitizers, driven by the black-box suites: a report
# ends the server (abort / halt_on_error) and so fails the suite.
echo "== black-box tests against the sanitizer builds"
SANITIZER_BUILD=1 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  SERVER_BIN="$PWD/build-asan/cmd/server/server" node --test tests/http.test.js tests/hostile_http.test.js &
asan_pid=$!
TSAN_OPTIONS="halt_on_error=1" SERVER_BIN="$PWD/build-tsan/cmd/server/server" node --test tests/e2e.test.js &
tsan_pid=$!
wait "$asan_pid"
wait "$tsan_pid"

# Every fuzz target over its committed seeds, without mutation: the same commit
# always gives the same result. Open-ended fuzzing, which may find new inputs,
# is scripts/fuzz.sh SECONDS (tests/fuzz/README.md).
echo "== fuzz targets over their seeds"
scripts/fuzz.sh --regress
echo "== all tests passed"
