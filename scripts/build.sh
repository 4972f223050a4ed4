#!/usr/bin/env bash
# build.sh [dir] [sanitizer]: configures and builds into dir (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
san=${2:-}
type=RelWithDebInfo
[[ -n "$san" ]] && type=Debug
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DSANITIZE="$san" >/dev/null
ninja -C "$dir" >/dev/null || ninja -C "$dir"
