#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# Plain-HTTP forwarding through our proxy side by side with tinyproxy, in one run:
#   1. peak resident memory (VmHWM) of each proxy over one streamed upload and one
#      streamed download of BYTES (curl through the proxy to a local origin);
#   2. requests/s and p99 latency with wrk at 1, 10 and 100 connections, small responses
#      from the same origin, ours and tinyproxy interleaved, ROUNDS rounds of SECONDS each
#      (medians).
# Needs a release build; installs its peers (tinyproxy, wrk, curl) when they are missing.
#   bench/http_forward_bench.sh [SECONDS] [ROUNDS] [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/http_forward_bench.sh tinyproxy-bin wrk curl python3
seconds=${1:-3}
rounds=${2:-5}
bytes=${3:-1073741824}
build=${BUILD_DIR:-build/release}
origin_program=$build/bench/http_origin
sandbox=$build/packages/sandbox-helper/native/sandbox/main/veltrosandbox
[ -x "$origin_program" ] && [ -x "$sandbox" ] || {
  echo "build first: cmake --build --preset release" >&2
  exit 1
}
ulimit -n "$(ulimit -Hn)"

source bench/our_proxy.sh

mkfifo "$work/origin_port"
"$origin_program" 4 >"$work/origin_port" &
pids+=($!)
read -r origin_port <"$work/origin_port"
origin=http://127.0.0.1:$origin_port

# Our proxy, every destination allowed.
start_our_proxy "$sandbox" '{"default":"allow"}'
start_tinyproxy
for _ in $(seq 50); do
  curl -s -o /dev/null -x "127.0.0.1:$tiny_port" "$origin/" && break
  sleep 0.1
done

declare -A port=([ours]=$http_port [tinyproxy]=$tiny_port)
declare -A pid=([ours]=$ours [tinyproxy]=$tiny)
kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

echo "== peak RSS over one streamed transfer of $bytes bytes (KiB; VmHWM reset before each)"
for name in ours tinyproxy; do
  proxy=127.0.0.1:${port[$name]}
  curl -s -o /dev/null -x "$proxy" "$origin/"
  echo 5 >"/proc/${pid[$name]}/clear_refs"
  before=$(kib "${pid[$name]}" VmRSS)
  # Sent chunked from a pipe; the origin answers "got N".
  upload=$(head -c "$bytes" /dev/zero |
    curl -sS -x "$proxy" -T - -o - -w ' %{speed_upload}' "$origin/upload" | tr '\n' ' ')
  up_peak=$(kib "${pid[$name]}" VmHWM)
  echo 5 >"/proc/${pid[$name]}/clear_refs"
  download=$(curl -sS -x "$proxy" -o /dev/null -w '%{size_download} %{speed_download}' \
    "$origin/bytes/$bytes")
  down_peak=$(kib "${pid[$name]}" VmHWM)
  read -r _ up_bytes up_speed <<<"$upload"
  read -r down_bytes down_speed <<<"$download"
  awk -v n="$name" -v b="$before" -v u="$up_peak" -v d="$down_peak" -v ub="$up_bytes" \
    -v db="$down_bytes" -v us="$up_speed" -v ds="$down_speed" 'BEGIN {
      printf "%-9s RSS before %6d | upload peak %6d (%d bytes, %.0f MiB/s) | download peak %6d (%d bytes, %.0f MiB/s)\n",
        n, b, u, ub, us / 1048576, d, db, ds / 1048576 }'
done

# wrk speaks to the proxy; the Lua script turns its requests into absolute-form ones.
cat >"$work/proxy.lua" <<LUA
wrk.path = "$origin/"
wrk.headers["Host"] = "127.0.0.1:$origin_port"
LUA
# CPU time (user + system, clock ticks) a process has used so far, all its threads.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
tick_ms=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN { print 1000 / hz }')
# "<requests/s> <p99 in ms> <proxy CPU ms per 1,000 requests>" of one wrk run against
# proxy $1 with $2 connections.
wrk_run() {
  local threads=2 before
  (($2 < threads)) && threads=$2
  local out
  before=$(cpu_ticks "${pid[$1]}")
  out=$(wrk -t"$threads" -c"$2" -d"${seconds}s" --latency -s "$work/proxy.lua" \
    "http://127.0.0.1:${port[$1]}/")
  printf '%s\n' "$out" |
    awk -v cpu="$(($(cpu_ticks "${pid[$1]}") - before))" -v tick="$tick_ms" '
      /requests in/ { n = $1 }
      /Requests\/sec:/ { rps = $2 }
      $1 == "99%" {
        v = $2; unit = v; gsub(/[0-9.]/, "", unit); sub(/[a-z]+$/, "", v)
        ms = v * (unit == "us" ? 0.001 : unit == "s" ? 1000 : 1)
      }
      END { printf "%.0f %.3f %.1f\n", rps, ms, 1000 * cpu * tick / n }'
}

echo "== plain GET through each proxy, medians of $rounds rounds of ${seconds}s, interleaved:"
echo "   requests/s, p99 (ms), proxy CPU ms per 1,000 requests; x = ours / tinyproxy"
echo "   (noisy: the machine is shared with other engineers' builds)"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
printf '%-5s %9s %8s %6s %9s %8s %6s %7s %7s %7s\n' conns ours-rps ours-p99 ours-c tiny-rps tiny-p99 \
  tiny-c rps-x p99-x cpu-x
for connections in 1 10 100; do
  declare -A runs=()
  for ((r = 0; r < rounds; r++)); do
    for name in ours tinyproxy; do
      read -r rps p99 cpu <<<"$(wrk_run "$name" "$connections")"
      runs[$name-rps]+="$rps"$'\n'
      runs[$name-p99]+="$p99"$'\n'
      runs[$name-cpu]+="$cpu"$'\n'
    done
  done
  m() { printf '%s' "${runs[$1]}" | median; }
  awk -v c="$connections" -v orps="$(m ours-rps)" -v op="$(m ours-p99)" -v oc="$(m ours-cpu)" \
    -v trps="$(m tinyproxy-rps)" -v tp="$(m tinyproxy-p99)" -v tc="$(m tinyproxy-cpu)" 'BEGIN {
      printf "%-5d %9.0f %8.2f %6.0f %9.0f %8.2f %6.0f %6.2fx %6.2fx %6.2fx\n", c, orps, op, oc,
        trps, tp, tc, orps / trps, op / tp, oc / tc }'
done
