#!/usr/bin/env bash
# fuzz.sh [--regress] [seconds-per-target]: builds every libFuzzer target with
# clang 16 (AddressSanitizer + UBSan) in build-fuzz and runs them side by side.
#
#   --regress   the deterministic pass of scripts/test.sh: each target runs once
#               over every committed seed (an input that once failed fails
#               again), then makes a fixed number of mutations (FUZZ_RUNS,
#               default 4000) from a fixed random seed (FUZZ_SEED, default 1) on a
#               scratch copy of its seeds. The same commit gives the same inputs
#               and so the same result; each target's final coverage line is
#               printed so two runs can be compared.
#   seconds     open-ended exploration: each target runs for that long (default
#               20) from a time-based random seed, on a scratch copy of its seeds.
#
# Fails when a target crashes, leaks, times out on one input or runs out of
# memory; the input that did it is kept in build-fuzz/fuzz-artifacts/ and the
# run's log in build-fuzz/fuzz-logs/. See tests/fuzz/README.md.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS (build jobs, default
# nproc), FUZZ_TARGETS (space-separated subset of target names).
set -euo pipefail
cd "$(dirname "$0")/.."
regress=0
if [[ "${1:-}" == "--regress" ]]; then
  regress=1
  shift
fi
secs=${1:-20}
[[ "$secs" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [--regress] [seconds-per-target]" >&2; exit 2; }
runs=${FUZZ_RUNS:-4000}
seed=${FUZZ_SEED:-1}
[[ "$runs" =~ ^[0-9]+$ && "$seed" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: FUZZ_RUNS and FUZZ_SEED must be numbers" >&2; exit 2; }
dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

# clang 16: the first Debian 12 clang whose libstdc++ support reaches
# std::expected (with the feature macro below); its runtime has libFuzzer.
# setup.sh installs it with everything else the build needs.
EXTRA_PACKAGES="clang-16 libclang-rt-16-dev" scripts/setup.sh

echo "== fuzz: build ($dir)"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=address -DFUZZ=ON "-DCMAKE_CXX_FLAGS=-D__cpp_concepts=202002L -Wno-macro-redefined" >/dev/null
ninja -C "$dir" -j"$jobs" fuzz_all >/dev/null || ninja -C "$dir" -j1 fuzz_all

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
    (
      # Every committed seed once, as given: nothing is written back.
      mapfile -t files < <(find "$corpus" -maxdepth 1 -type f | sort)
      if ((${#files[@]})); then
        "$bin" "${common[@]}" "${files[@]}" || exit 1
      fi
      # Then a fixed, seeded exploration from those seeds.
      "$bin" "$corpus" "${dict[@]}" "${common[@]}" -seed="$seed" -runs="$runs" || exit 1
    ) >"$log" 2>&1 &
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
      seeds_run=$(grep -c '^Executed ' "$log" || true)
      done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | awk '{print $3, $4, $5, $6}' || true)
      printf '== fuzz: %-16s %s seeds, %s runs from seed %s: %s, ok\n' "$name" "$seeds_run" "$runs" "$seed" "${done_line:-?}"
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
