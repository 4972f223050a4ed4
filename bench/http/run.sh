#!/usr/bin/env bash
# Loads "/" (the stored landing page, gzip) and a not-found path (gzip and plain),
# and prints the not-found / "/" throughput ratio of our server, with wrk against
# our server and against nginx serving the same bytes (gzip_static, sendfile,
# access log off). Both servers get the same two cores; wrk runs on two others.
#
#   bench/http/run.sh [SERVER_BIN]
#
# Environment: DURATION (default 10s), CONNS (default 64), SERVER_CPUS (default
# 0,1), CLIENT_CPUS (default 2,3), IDLE_CONNS (default 10000; 0 skips the idle check).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-${SERVER_BIN:-$repo/build/cmd/server/server}}
duration=${DURATION:-10s}
conns=${CONNS:-64}
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2,3}
idle_conns=${IDLE_CONNS:-10000}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed (apt-get install nginx-light)"; exit 1; }
[ -x "$bin" ] || { echo "no server binary at $bin"; exit 1; }
bin=$(realpath "$bin")

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$1"; [ -f "$work/ours.log" ] && tail -5 "$work/ours.log"; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# --- our server, in a working directory of its own, relays pointing at a closed port;
# no access log (nginx runs without one too) and no per-address limit (every
# client here is 127.0.0.1: the idle check opens thousands from it)
ours_port=$(free_port)
relay="ws://127.0.0.1:$(free_port)"
mkdir -p "$work/ours"
cp -r "$repo/templates" "$repo/static" "$work/ours/"
cat > "$work/ours/config.yaml" <<YAML
wiki_index: naddr1qqxnzdesxqmnxvpexqunzvpcqyt8wumn8ghj7un9d3shjtnwdaehgu3wvfskueqzypve7elhmamff3sr5mgxxms4a0rppkmhmn7504h96pfcdkpplvl2jqcyqqq823cnmhuld
relays: {feeds: "$relay", profiles: "$relay", contactform: "$relay"}
feed: {relay: "$relay"}
articles: {relay: "$relay"}
server: {port: $ours_port, access_log: false, max_connections_per_address: -1}
YAML
(cd "$work/ours" && exec taskset -c "$server_cpus" "$bin" > "$work/ours.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$ours_port/health" && break; sleep 0.1; done
curl -s -o /dev/null "http://127.0.0.1:$ours_port/health" || fail "our server did not start:"

# --- the same bytes for nginx
mkdir -p "$work/nginx/root" "$work/nginx/tmp"
curl -s "http://127.0.0.1:$ours_port/" -o "$work/nginx/root/index.html"
curl -s -H 'Accept-Encoding: gzip' "http://127.0.0.1:$ours_port/" -o "$work/nginx/root/index.html.gz"
curl -s "http://127.0.0.1:$ours_port/bench-missing" -o "$work/nginx/root/404.html"
curl -s -H 'Accept-Encoding: gzip' "http://127.0.0.1:$ours_port/bench-missing" -o "$work/nginx/root/404.html.gz"
nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<NGINX
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 20000; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  gzip_static on;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/root;
    error_page 404 /404.html;
    location = /404.html { internal; }
  }
}
NGINX
taskset -c "$server_cpus" nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done

echo "page: $(stat -c %s "$work/nginx/root/index.html") bytes, gzip $(stat -c %s "$work/nginx/root/index.html.gz") bytes; 404 page $(stat -c %s "$work/nginx/root/404.html") bytes"
echo "servers on CPUs $server_cpus, wrk on CPUs $client_cpus, $conns keep-alive connections, $duration per run"

# run NAME PORT PATH [HEADER] -> "rps p50 p99"
run() {
  local out
  out=$(taskset -c "$client_cpus" wrk -t2 -c"$conns" -d"$duration" --latency ${4:+-H "$4"} "http://127.0.0.1:$2$3")
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $p50 $p99"
}

printf '\n%-22s %-6s %12s %10s %10s\n' "path" "server" "req/s" "p50" "p99"
declare -A ours_rps
for spec in "/|Accept-Encoding: gzip" "/bench-missing|Accept-Encoding: gzip" "/bench-missing|"; do
  path=${spec%%|*}
  header=${spec#*|}
  read -r o_rps o_p50 o_p99 < <(run ours "$ours_port" "$path" "$header")
  read -r n_rps n_p50 n_p99 < <(run nginx "$nginx_port" "$path" "$header")
  label=$path
  [ -n "$header" ] && label="$path (gzip)"
  printf '%-22s %-6s %12s %10s %10s\n' "$label" ours "$o_rps" "$o_p50" "$o_p99"
  printf '%-22s %-6s %12s %10s %10s\n' "$label" nginx "$n_rps" "$n_p50" "$n_p99"
  printf '%-22s ratio ours/nginx: %.2f\n' "$label" "$(echo "$o_rps / $n_rps" | bc -l)"
  ours_rps[$label]=$o_rps
done
# The not-found page is rendered once and kept with its gzip copy: goal >= 0.5 of cached "/".
printf '\nours: 404 (gzip) / "/" (gzip): %.2f\n' "$(echo "${ours_rps[/bench-missing (gzip)]} / ${ours_rps[/ (gzip)]}" | bc -l)"

if [ "$idle_conns" -gt 0 ]; then
  echo
  python3 "$repo/bench/http/idle_conns.py" "$ours_port" "$idle_conns"
fi
