# Sourced by the proxy benchmarks, in the checkout's top folder once `build` is set: the
# checkout judged (bench/checkout.sh), a scratch folder and the processes a benchmark
# starts, both gone when it exits, and our proxy started as the launcher starts it.
. "${BASH_SOURCE[0]%/*}/checkout.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_our_proxy SANDBOX POLICY: runs the proxy mode with POLICY (no decision log, so the
# figures are the serving's) and sets `ours` (its pid), `http_port` and `socks_port`.
start_our_proxy() {
  rm -f "$work/handshake"
  mkfifo "$work/handshake"
  "$1" --run-proxy --policy-json "$2" >"$work/handshake" 2>/dev/null &
  ours=$!
  pids+=("$ours")
  read -r _ http_port socks_port <"$work/handshake"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_tinyproxy: runs tinyproxy on 127.0.0.1, serving any number of clients, and sets
# `tiny` (its pid) and `tiny_port`.
start_tinyproxy() {
  tiny_port=$(free_port)
  cat >"$work/tinyproxy.conf" <<CONF
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 1000
StartServers 20
LogLevel Critical
LogFile "$work/tinyproxy.log"
PidFile "$work/tinyproxy.pid"
Allow 127.0.0.1
CONF
  tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
  tiny=$!
  pids+=("$tiny")
}
