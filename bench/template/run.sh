#!/usr/bin/env bash
# Landing-page benchmark: our template engine against Go's html/template on the same three
# template files and the same data (50 articles, 50 e-books, 1,000 wiki entries). Each
# render parses the files afresh and executes "base.html", as the site generator does.
#
#   bench/template/run.sh [seconds per engine]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v go >/dev/null 2>&1; then
  apt-get install -y golang-go
fi

sources=()
for f in "$root"/platform/template/*.cpp; do
  case "$f" in *_test.cpp|*/fuzz_*) continue ;; esac
  sources+=("$f")
done
g++ -std=c++23 -O2 -DNDEBUG -I"$root" "$here/bench_template.cpp" "${sources[@]}" \
  "$root/platform/errors/error.cpp" -lfmt -o "$work/bench_template"

"$work/bench_template" "$here/templates" "$seconds" "$work/cpp.html"
(cd "$here/go" && GOFLAGS=-mod=mod go run . -dir "$here/templates" -seconds "$seconds" -out "$work/go.html")
if cmp -s "$work/cpp.html" "$work/go.html"; then
  echo "pages are byte-identical"
else
  echo "pages differ:"
  diff "$work/go.html" "$work/cpp.html" | head -20
fi
