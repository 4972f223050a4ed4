#!/usr/bin/env bash
# fuzz.sh [--regress] [seconds-per-target]: builds every libFuzzer target with
# clang 16 (AddressSanitizer + UBSan) in build-fuzz and runs them side by side.
#
#   --regress   the deterministic pass of scripts/test.sh: each target runs once
#               over every committed seed, as given (an input that once failed
#               fails again). No mutation: the same commit runs the same inputs
#               and gives the same result. (A seeded libFuzzer run with a fixed
#               run count is not enough for that: coverage feedback from code
#               that is not deterministic itself, such as random multipart
#               boundaries and the clock, steers the mutations differently on
#               each run.)
#   seconds     open-ended exploration: each target runs for that long (default
#               20) from a time-based random seed, on a scratch copy of its seeds.
#
# Fails when a target crashes, leaks, times out on one input or runs out of
# memory; the input that did it is kept in build-fuzz/fuzz-artifacts/ and the
# run's log in build-fuzz/fuzz-logs/. See tests/fuzz/README.md.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS (build jobs, default
# nproc), FUZZ_TARGETS (space-separated subset of target names: only these are
# built and run).
set -euo pipefail
cd "$(dirname "$0")/.."
regress=0
if [[ "${1:-}" == "--regress" ]]; then
  regress=1
  shift
fi
secs=${1:-20}
[[ "$secs" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [--regress] [seconds-per-target]" >&2; exit 2; }
dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

# clang 16: the first Debian 12 clang whose libstdc++ support reaches
# std::expected (with the feature macro below); its runtime has libFuzzer.
# setup.sh installs it with everything else the build needs.
EXTRA_PACKAGES="clang-16 libclang-rt-16-dev" scripts/setup.sh

echo "== fuzz: build ($dir)"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=address -DFUZZ=ON "-DCMAKE_CXX_FLAGS=-D__cpp_concepts=202002L -Wno-macro-redefined" >/dev/null
build_targets=(fuzz_all)
if [[ -n "${FUZZ_TARGETS:-}" ]]; then read -r -a build_targets <<<"$FUZZ_TARGETS"; fi
ninja -C "$dir" -j"$jobs" "${build_targets[@]}" >/dev/null || ninja -C "$dir" -j1 "${build_targets[@]}"

# target name, seed directory (a corpus/ subdirectory, or the seed files
# themselves for the targets kept beside their code) and, optionally, a further
# directory whose files are seeds too (test fixtures kept beside the code)
TARGETS=(
  fuzz_nip19:tests/fuzz/nip19
  fuzz_event:tests/fuzz/event
  fuzz_filter:tests/fuzz/filter
  fuzz_relay:tests/fuzz/relay
  fuzz_records:tests/fuzz/records
  fuzz_http_parts:tests/fuzz/http_parts
  fuzz_router:tests/fuzz/router
  fuzz_contact:tests/fuzz/contact
  fuzz_fileserver:tests/fuzz/fileserver
  fuzz_config:tests/fuzz/config
  fuzz_flags:tests/fuzz/flags
  fuzz_linkbase:tests/fuzz/linkbase
  sanitize_fuzz:tests/fuzz/sanitize:platform/sanitize/testdata
  links_fuzz:tests/fuzz/links
  fuzz_template:tests/fuzz/template
)

artifacts="$PWD/$dir/fuzz-artifacts"
logs="$PWD/$dir/fuzz-logs"
mkdir -p "$artifacts" "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The targets run side by side, so an exploration takes about `secs` seconds of
# wall time; the regression pass takes as long as its slowest target.
failed=()
names=()
pids=()
for entry in "${TARGETS[@]}"; do
  name=${entry%%:*}
  rest=${entry#*:}
  base=${rest%%:*}
  more=""
  [[ "$rest" == *:* ]] && more=${rest#*:}
  seeds=$base
  if [[ -n "${FUZZ_TARGETS:-}" && " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  bin=$(find "$dir" -type f -name "$name" -perm -u+x -print -quit)
  if [[ -z "$bin" ]]; then
    echo "fuzz: $name was not built" >&2
    failed+=("$name (not built)")
    continue
  fi
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  [[ -d "$seeds/corpus" ]] && seeds="$seeds/corpus"
  find "$seeds" -maxdepth 1 -type f ! -name '*.cpp' ! -name '*.h' ! -name '*.dict' ! -name '*.md' ! -name 'CMakeLists.txt' \
    -exec cp {} "$corpus/" \;
  if [[ -n "$more" ]]; then find "$more" -maxdepth 1 -type f -exec cp {} "$corpus/" \;; fi
  log="$logs/$name.log"
  dict=()
  for d in "$base"/*.dict; do if [[ -f "$d" ]]; then dict=(-dict="$d"); fi; done
  common=(-timeout=25 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" -print_final_stats=1)
  if ((regress)); then
    # Every committed seed once, as given: nothing is written back.
    mapfile -t files < <(find "$corpus" -maxdepth 1 -type f | sort)
    if ((${#files[@]} == 0)); then
      echo "fuzz: $name has no seeds" >&2
      failed+=("$name (no seeds)")
      continue
    fi
    "$bin" "${common[@]}" "${files[@]}" >"$log" 2>&1 &
  else
    "$bin" "$corpus" "${dict[@]}" "${common[@]}" -max_total_time="$secs" >"$log" 2>&1 &
  fi
  names+=("$name")
  pids+=("$!")
done

for i in "${!pids[@]}"; do
  name=${names[$i]}
  log="$logs/$name.log"
  if wait "${pids[$i]}"; then
    if ((regress)); then
      printf '== fuzz: %-16s %s seeds, ok\n' "$name" "$(grep -c '^Executed ' "$log" || true)"
    else
      n=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | awk '{print $2}' || true)
      printf '== fuzz: %-16s %ss, %s runs, ok\n' "$name" "$secs" "${n:-?}"
    fi
  else
    printf '== fuzz: %-16s FAILED\n' "$name"
    tail -n 40 "$log" >&2
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failures: ${failed[*]} (inputs in $artifacts, logs in $logs)" >&2
  exit 1
fi
echo "== fuzz: all targets passed"
