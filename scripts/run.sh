#!/usr/bin/env bash
# Sets up the machine, builds the server and runs it.
#   - With ./config.yaml (or -config FILE among the arguments): runs against the
#     configured relays.
#   - Without: starts a local demo relay on 127.0.0.1, seeds it once with a demo
#     site signed by a key kept in .demo/, and runs the server against it.
# Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
BIN="$PWD/build/cmd/server/server"

has_config=0
for a in "$@"; do case "$a" in -config|--config|-config=*|--config=*) has_config=1 ;; esac; done
if [[ $has_config == 1 || -f config.yaml ]]; then
  exec "$BIN" "$@"
fi

if [[ -f tools/demo/demo.js ]]; then
  exec node tools/demo/demo.js --server "$BIN" -- "$@"
fi
echo "run: no config.yaml; using config.example.yaml" >&2
exec "$BIN" -config config.example.yaml "$@"
