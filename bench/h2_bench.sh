#!/usr/bin/env bash
# HTTP/2 on the proxy's HTTP port, in one run:
#   1. streams per second with h2load: requests the proxy answers itself (a denied host, so
#      each is decided and answered 403), over HTTP/2 and, beside it, over HTTP/1.1
#      keep-alive connections (h2load --h1), at a few client and stream counts;
#   2. tunnel throughput over one HTTP/2 CONNECT stream against the same transfer over an
#      HTTP/1.1 CONNECT, both ways, interleaved, best of ROUNDS (goal: HTTP/2 >= 80%).
# Needs a release build and h2load and node (scripts/setup installs them). Installs nothing.
#   bench/h2_bench.sh [BYTES] [ROUNDS] [REQUESTS]
set -euo pipefail
cd "$(dirname "$0")/.."
bytes=${1:-268435456}
rounds=${2:-5}
requests=${3:-200000}
build=${BUILD_DIR:-build/release}
sandbox=$build/packages/sandbox-helper/native/sandbox/main/veltrosandbox
[ -x "$sandbox" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }
for tool in h2load node; do
  command -v $tool >/dev/null || { echo "$tool missing: run scripts/setup" >&2; exit 1; }
done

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

echo "== one tunnel's throughput, $bytes bytes, best of $rounds (MiB/s)"
load() { node bench/h2_tunnel_load.mjs "$1" "$2" "$http_port" "$bytes" | awk '{print $6}'; }
for direction in up down; do
  h2=() h1=()
  for ((r = 0; r < rounds; r++)); do
    h2+=("$(load h2 "$direction")")
    h1+=("$(load h1 "$direction")")
  done
  best_h2=$(printf '%s\n' "${h2[@]}" | sort -g | tail -1)
  best_h1=$(printf '%s\n' "${h1[@]}" | sort -g | tail -1)
  awk -v d="$direction" -v a="$best_h2" -v b="$best_h1" \
    'BEGIN { printf "%-4s HTTP/2 stream %7.1f MiB/s, HTTP/1.1 CONNECT %7.1f MiB/s: %5.1f%% (goal >= 80%%)\n", d, a, b, 100 * a / b }'
  echo "     rounds HTTP/2: ${h2[*]}; HTTP/1.1: ${h1[*]}"
done
