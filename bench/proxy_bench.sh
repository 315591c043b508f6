#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# The proxy side by side with the proxies a user would pick instead, in one run:
#   1. throughput of one transfer (1 GiB by default) direct, through our CONNECT and
#      tinyproxy's, through our SOCKS5 and microsocks, and through a bare 8 KiB relay as the
#      reference for what that buffer size allows, interleaved (ratio to direct);
#   2. short CONNECT and SOCKS5 tunnels per second at 1, 10 and 100 clients against both peers;
#   3. memory per idle established tunnel at 5,000 tunnels (RSS growth of a fresh proxy
#      process per road).
# Needs a release build (cmake --build --preset release); installs its peers (tinyproxy,
# microsocks) when they are missing.
#   bench/proxy_bench.sh [BYTES] [ROUNDS] [IDLE_TUNNELS] [CPS_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/proxy_bench.sh tinyproxy-bin microsocks python3
bytes=${1:-1073741824}
rounds=${2:-3}
idle_tunnels=${3:-5000}
cps_seconds=${4:-5}
build=${BUILD_DIR:-build/release}
load=$build/bench/proxy_load
sandbox=$build/packages/sandbox-helper/native/sandbox/main/veltrosandbox
[ -x "$load" ] && [ -x "$sandbox" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

source bench/our_proxy.sh

# Our proxy, every destination allowed.
start_our_proxy "$sandbox" '{"default":"allow"}'

start_tinyproxy
micro_port=$(free_port)
microsocks -i 127.0.0.1 -p "$micro_port" >/dev/null 2>&1 &
pids+=($!)
# The reference: a bare blocking relay with the HTTP tunnel's 8 KiB buffers.
mkfifo "$work/relay"
"$load" relay 8192 >"$work/relay" &
pids+=($!)
read -r relay_port <"$work/relay"
sleep 1

mib_s() { "$load" throughput "$1" "$2" "$bytes" | awk '{print $4}'; }

echo "== throughput, $bytes bytes per transfer, best of $rounds (MiB/s); noisy: the machine is shared"
best() { sort -g | tail -1; }
declare -A runs
for ((r = 0; r < rounds; r++)); do
  runs[direct]+="$(mib_s direct 0)"$'\n'
  runs[connect]+="$(mib_s connect "$http_port")"$'\n'
  runs[tinyproxy]+="$(mib_s connect "$tiny_port")"$'\n'
  runs[socks5]+="$(mib_s socks5 "$socks_port")"$'\n'
  runs[microsocks]+="$(mib_s socks5 "$micro_port")"$'\n'
  runs[relay-8k]+="$(mib_s socks5 "$relay_port")"$'\n'
done
direct=$(printf '%s' "${runs[direct]}" | best)
for name in direct connect tinyproxy socks5 microsocks relay-8k; do
  value=$(printf '%s' "${runs[$name]}" | best)
  awk -v n="$name" -v v="$value" -v d="$direct" 'BEGIN { printf "%-11s %9.1f MiB/s  %5.1f%% of direct\n", n, v, 100 * v / d }'
done

echo "== short tunnels per second (${cps_seconds}s each)"
for clients in 1 10 100; do
  "$load" cps connect "$http_port" "$clients" "$cps_seconds" | sed 's/^connect/ours-connect/'
  "$load" cps connect "$tiny_port" "$clients" "$cps_seconds" | sed 's/^connect/tinyproxy/'
  "$load" cps socks5 "$socks_port" "$clients" "$cps_seconds" | sed 's/^socks5/ours-socks5/'
  "$load" cps socks5 "$micro_port" "$clients" "$cps_seconds" | sed 's/^socks5/microsocks/'
done

echo "== memory per idle established tunnel ($idle_tunnels tunnels, a fresh proxy process each)"
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# Each road in a process of its own: a second road in the same process would reuse the
# memory the first one's tunnels gave back and read near zero.
for road in socks5 connect; do
  start_our_proxy "$sandbox" '{"default":"allow"}'
  port=$http_port
  [ "$road" = socks5 ] && port=$socks_port
  before=$(rss_kib "$ours")
  coproc idle { "$load" idle "$road" "$port" "$idle_tunnels"; }
  read -r _ _ <&"${idle[0]}"
  sleep 1
  after=$(rss_kib "$ours")
  echo >&"${idle[1]}"
  wait "$idle_PID" || true
  kill "$ours"
  awk -v r="$road" -v b="$before" -v a="$after" -v n="$idle_tunnels" \
    'BEGIN { printf "%-8s RSS %d KiB -> %d KiB: %.2f KiB per tunnel (goal <= 16)\n", r, b, a, (a - b) / n }'
done
