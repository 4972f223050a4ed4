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
# The suites that measure time and memory under load (floods, hostile relays,
# conversion bounds, soak) each run on their own after the others, which run side
# by side one per core (node counts every core of the host, not the container's:
# --test-concurrency, Node.js 20.10 and later; older ones run theirs).
alone=(hostile_relay relay_faults contact_load convert soak)
concurrency=()
if node --test-concurrency=1 -e '' >/dev/null 2>&1; then concurrency=(--test-concurrency="$jobs"); fi
node --test "${concurrency[@]}" $(ls tests/*.test.js | grep -v -E "/($(IFS='|'; echo "${alone[*]}"))\.test\.js$")
for suite in "${alone[@]}"; do
  echo "== black-box: $suite (alone)"
  node --test "tests/$suite.test.js"
done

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
