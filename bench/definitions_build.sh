#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# What a definition index adds to an index build: builds of one repository without and
# with definitions, interleaved (so the machine's load falls on both alike), on one
# thread and on all. The repository is made once from real source of several languages:
# Boost.Asio (C++), the kernel's user headers (C, read as C++), Python's json, email and
# asyncio packages, and the JavaScript and C of node_modules/tree-sitter*; it is kept in
# build/bench/definitions (or BRISQ_BENCH_DEFS_REPO) between runs.
#
#   bench/definitions_build.sh [build dir, default build/release] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/definitions_build.sh bc git python3
build=${1:-build/release}
rounds=${2:-3}
program="$build/bench/index_build_bench"

. bench/bench_repo.sh
repo=${BRISQ_BENCH_DEFS_REPO:-$bench_cache/definitions}
if ! reuse "$repo"; then
  mkdir "$repo/python" "$repo/js"
  cp -r /usr/include/boost/asio "$repo/asio"
  cp -r /usr/include/linux "$repo/linux"
  for p in json email asyncio; do cp -r "/usr/lib/python3.11/$p" "$repo/python/"; done
  for d in node_modules/tree-sitter*; do
    find "$d" \( -name '*.js' -o -name 'scanner.c' -o -name '*.h' \) -size -512k \
      -exec cp --parents {} "$repo/js/" \;
  done
  commit_tree "$repo"
fi

describe_tree "$repo"
git -C "$repo" archive HEAD > /dev/null  # warm the page cache

printf '%-8s %-14s %8s %8s %10s\n' threads index wall CPU "peak MiB"
for threads in 1 "$(nproc)"; do
  plain_total=0 defs_total=0
  for ((round = 0; round < rounds; ++round)); do
    read -r _ _ wall cpu peak < <("$program" "$repo" "$threads")
    printf '%-8s %-14s %8.2f %8.2f %10.1f\n' "$threads" postings "$wall" "$cpu" "$peak"
    plain_total=$(echo "$plain_total + $wall" | bc -l)
    read -r _ _ wall cpu peak < <("$program" "$repo" "$threads" 512 definitions)
    printf '%-8s %-14s %8.2f %8.2f %10.1f\n' "$threads" "+ definitions" "$wall" "$cpu" "$peak"
    defs_total=$(echo "$defs_total + $wall" | bc -l)
  done
  printf '%-8s with definitions / without: %.2f\n' "$threads" "$(echo "$defs_total / $plain_total" | bc -l)"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
