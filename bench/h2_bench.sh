#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# HTTP/2 on the proxy's HTTP port, in one run:
#   1. streams per second with h2load: requests the proxy answers itself (a denied host, so
#      each is decided and answered 403), over HTTP/2 and, beside it, over HTTP/1.1
#      keep-alive connections (h2load --h1), at a few client and stream counts;
#   2. tunnel throughput over one HTTP/2 CONNECT stream against the same transfer over an
#      HTTP/1.1 CONNECT, interleaved, ROUNDS each (goal: HTTP/2 >= 80%): an upload with
#      proxy_load's C++ clients, then both ways with Node's clients, with the proxy's CPU
#      time per GiB on each road;
#   3. the proxy's memory with STALLED tunnels whose clients never read, HTTP/2 streams of
#      one connection beside HTTP/1.1 CONNECT connections.
# Needs a release build; installs h2load and node when they are missing.
#   bench/h2_bench.sh [BYTES] [ROUNDS] [REQUESTS] [STALLED]
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/h2_bench.sh nghttp2-client nodejs
bytes=${1:-268435456}
rounds=${2:-5}
requests=${3:-200000}
stalled=${4:-100}
build=${BUILD_DIR:-build/release}
sandbox=$build/packages/sandbox-helper/native/sandbox/main/veltrosandbox
load=$build/bench/proxy_load
[ -x "$sandbox" ] && [ -x "$load" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }

source bench/our_proxy.sh
# Our proxy, one host denied: its requests are answered by the proxy itself.
start_our_proxy "$sandbox" '{"default":"allow","deny":["denied.localhost"]}'

echo "== requests per second, $requests requests answered 403 by the proxy; noisy: the machine is shared"
rps() { h2load "$@" -H 'host: denied.localhost' "http://127.0.0.1:$http_port/" |
  awk '/^finished in/ {gsub(",", "", $4); print $4}'; }
for shape in "1 1" "1 100" "10 10" "100 1"; do
  read -r clients streams <<<"$shape"
  h2=$(rps -n "$requests" -c "$clients" -m "$streams")
  h1=$(rps --h1 -n "$requests" -c "$clients" -m "$streams")
  awk -v c="$clients" -v m="$streams" -v a="$h2" -v b="$h1" \
    'BEGIN { printf "clients %3d, streams/pipeline %3d: HTTP/2 %9.0f req/s, HTTP/1.1 %9.0f req/s (%.2fx)\n", c, m, a, b, a / b }'
done

echo "== one upload through one tunnel, $bytes bytes, C++ client (proxy_load), interleaved, $rounds rounds (MiB/s)"
declare -A up=()
for ((r = 0; r < rounds; r++)); do
  up[h2]+="$("$load" throughput h2 "$http_port" "$bytes" | awk '{print $4}') "
  up[connect]+="$("$load" throughput connect "$http_port" "$bytes" | awk '{print $4}') "
done
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for stat in best median; do
  pick="sort -g | tail -1"
  [ $stat = median ] && pick=median
  a=$(printf '%s\n' ${up[h2]} | eval "$pick")
  b=$(printf '%s\n' ${up[connect]} | eval "$pick")
  awk -v s="$stat" -v a="$a" -v b="$b" 'BEGIN { printf "%-6s HTTP/2 stream %7.1f, HTTP/1.1 CONNECT %7.1f: %5.1f%% (goal >= 80%%)\n", s, a, b, 100 * a / b }'
done
echo "       rounds HTTP/2: ${up[h2]}; HTTP/1.1: ${up[connect]}"

echo "== one tunnel both ways, Node client, $bytes bytes, best of $rounds (MiB/s); the proxy's CPU time per GiB, median"
# The proxy's user and system CPU time so far, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$ours/stat"; }
hz=$(getconf CLK_TCK)
for direction in up down; do
  declare -A rate=() cpu=()
  for ((r = 0; r < rounds; r++)); do
    for road in h2 h1; do
      before=$(ticks)
      mib_s=$(node bench/h2_tunnel_load.mjs "$road" "$direction" "$http_port" "$bytes" | awk '{print $6}')
      after=$(ticks)
      rate[$road]+="$mib_s "
      cpu[$road]+="$(awk -v t=$((after - before)) -v hz="$hz" -v b="$bytes" 'BEGIN { print t / hz / (b / 2^30) }') "
    done
  done
  best_h2=$(printf '%s\n' ${rate[h2]} | sort -g | tail -1)
  best_h1=$(printf '%s\n' ${rate[h1]} | sort -g | tail -1)
  cpu_h2=$(printf '%s\n' ${cpu[h2]} | median)
  cpu_h1=$(printf '%s\n' ${cpu[h1]} | median)
  awk -v d="$direction" -v a="$best_h2" -v b="$best_h1" -v ca="$cpu_h2" -v cb="$cpu_h1" 'BEGIN {
    printf "%-4s HTTP/2 stream %7.1f MiB/s, HTTP/1.1 CONNECT %7.1f MiB/s: %5.1f%% (goal >= 80%%)\n", d, a, b, 100 * a / b
    printf "     proxy CPU s/GiB: HTTP/2 %.2f, HTTP/1.1 %.2f (%.2fx)\n", ca, cb, ca / cb }'
  echo "     MiB/s rounds HTTP/2: ${rate[h2]}; HTTP/1.1: ${rate[h1]}"
done

echo "== memory with $stalled tunnels whose clients never read (targets sending), our proxy's RSS growth"
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$ours/status"; }
for road in h2 h1; do
  before=$(rss_kib)
  coproc stall { node bench/h2_tunnel_load.mjs "$road" stall "$http_port" 1073741824 "$stalled"; }
  read -r _ <&"${stall[0]}"
  after=$(rss_kib)
  exec {stall[1]}>&-
  wait "$stall_PID" || true
  awk -v r="$road" -v b="$before" -v a="$after" -v n="$stalled" \
    'BEGIN { printf "%s: RSS %d KiB -> %d KiB, %.0f KiB per stalled tunnel\n", r == "h2" ? "HTTP/2 streams of one connection" : "HTTP/1.1 CONNECT tunnels", b, a, (a - b) / n }'
done
