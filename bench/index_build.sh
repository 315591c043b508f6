#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# Times an index build of a real tree (a repository made from a copy of /usr/include) at
# 1, 2 and all threads, beside `git archive HEAD > /dev/null`: reading every blob once,
# the least any indexer of the tree must do. The repository is kept in build/bench/include
# (or BRISQ_BENCH_REPO) between runs.
#
#   bench/index_build.sh [build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/index_build.sh bc git
build=${1:-build/release}
program="$build/bench/index_build_bench"

. bench/bench_repo.sh
repo=${BRISQ_BENCH_REPO:-$bench_cache/include}
if ! reuse "$repo"; then
  cp -r /usr/include/. "$repo/"
  commit_tree "$repo"
fi

describe_tree "$repo"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }

# Warm the page cache once so every run reads from memory.
git -C "$repo" archive HEAD > /dev/null
archive=$(seconds git -C "$repo" archive HEAD)
printf '%-24s %8s %8s %10s %8s %10s\n' what wall CPU files/s MB/s "peak MiB"
printf '%-24s %8.2f %8s %10.0f %8.1f %10s\n' "git archive HEAD" "$archive" - \
  "$(echo "$files / $archive" | bc -l)" "$(echo "$bytes / 1048576 / $archive" | bc -l)" -
for threads in 1 2 "$(nproc)"; do
  read -r used accepted wall cpu peak < <("$program" "$repo" "$threads")
  printf '%-24s %8.2f %8.2f %10.0f %8.1f %10.1f\n' "index, $used threads" "$wall" "$cpu" \
    "$(echo "$accepted / $wall" | bc -l)" "$(echo "$bytes / 1048576 / $wall" | bc -l)" "$peak"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
