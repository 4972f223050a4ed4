#!/usr/bin/env bash
# run.sh [--port N] [server flags...]: sets up the machine, builds the server
# (only the server, showing the build's progress) and runs it.
#   - With ./config.yaml (or -config FILE among the arguments): runs against the
#     configured relays.
#   - Without: starts a local demo relay on 127.0.0.1, seeds it once with a demo
#     site signed by a key kept in .demo/, and runs the server against it.
# --port N listens on port N instead of the configured one (default 8080). The
# "open http://..." line appears once the server listens; a port already in use
# is reported before anything starts. Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."

port=""
args=()
while (($#)); do
  case "$1" in
    --port|-port) [[ $# -ge 2 ]] || { echo "run: --port needs a number" >&2; exit 2; }; port=$2; shift 2 ;;
    --port=*|-port=*) port=${1#*=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
if [[ -n "$port" ]] && ! [[ "$port" =~ ^[0-9]+$ && "$port" -ge 1 && "$port" -le 65535 ]]; then
  echo "run: --port must be a number from 1 to 65535, got '$port'" >&2
  exit 2
fi

scripts/setup.sh
echo "run: building the server in build/ (the first build takes a few minutes)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE= >/dev/null
ninja -C build server_main
BIN="$PWD/build/cmd/server/server"

config=""
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    -config|--config) config=${args[$((i + 1))]:-} ;;
    -config=*|--config=*) config=${args[$i]#*=} ;;
  esac
done
[[ -z "$config" && -f config.yaml ]] && config=config.yaml

launcher=(node tools/demo/demo.js --server "$BIN")
[[ -n "$port" ]] && launcher+=(--port "$port")
if [[ -n "$config" ]]; then
  # The server's own flags without -config: the launcher passes the (port-adjusted) file.
  rest=()
  for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[$i]}" in
      -config|--config) i=$((i + 1)) ;;
      -config=*|--config=*) ;;
      *) rest+=("${args[$i]}") ;;
    esac
  done
  exec "${launcher[@]}" --config "$config" -- "${rest[@]}"
fi
exec "${launcher[@]}" -- "${args[@]}"
