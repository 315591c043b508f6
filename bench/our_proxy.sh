# Sourced by the proxy benchmarks: a scratch folder and the processes a benchmark starts,
# both gone when it exits, and our proxy started as the launcher starts it.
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
