#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# The two ways of indexing a tree side by side: streaming the walk to the workers through
# the bounded channel (what brisqctl does) and collecting the whole tree first, then
# indexing the list in a parallel loop (the builder's parallel_threads). Each build runs
# in a process of its own (index_build_bench), the two paths alternating, at 1 thread
# and at all threads, on two repositories: a copy of /usr/include (the one
# bench/index_build.sh keeps) and a commit of this project's tree (made in a scratch
# folder each run). Prints the median wall time and peak resident memory of each, and the
# ratios.
#
#   bench/index_paths.sh [RUNS, default 3] [build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/index_paths.sh bc git procps
runs=${1:-3}
build=${2:-build/release}
program="$build/bench/index_build_bench"

. bench/bench_repo.sh
cmake --build "$build" --target index_build_bench >&2
repo_include=${BRISQ_BENCH_REPO:-$bench_cache/include}
if ! reuse "$repo_include"; then
  cp -r /usr/include/. "$repo_include/"
  commit_tree "$repo_include"
fi
# This checkout's HEAD, from its own repository only (no search of the folders above).
repo_self=$scratch/self
mkdir "$repo_self"
git --git-dir=.git archive HEAD | tar -x -C "$repo_self"
commit_tree "$repo_self"

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

printf '%-22s %8s %6s %8s %8s %9s %9s %7s %7s\n' repository threads files \
  "stream s" "collect s" "stream MB" "collect MB" "time x" "peak x"
for repo in "$repo_include" "$repo_self"; do
  git -C "$repo" archive HEAD >/dev/null  # warm the page cache
  for threads in 1 "$(nproc)"; do
    walls_s=() walls_c=() peaks_s=() peaks_c=()
    for _ in $(seq "$runs"); do
      read -r _ files wall _ peak < <("$program" "$repo" "$threads" 512)
      walls_s+=("$wall") peaks_s+=("$peak")
      read -r _ files wall _ peak < <("$program" "$repo" "$threads" 512 collect)
      walls_c+=("$wall") peaks_c+=("$peak")
    done
    ws=$(printf '%s\n' "${walls_s[@]}" | median) wc=$(printf '%s\n' "${walls_c[@]}" | median)
    ps=$(printf '%s\n' "${peaks_s[@]}" | median) pc=$(printf '%s\n' "${peaks_c[@]}" | median)
    printf '%-22s %8s %6s %8.2f %8.2f %9.0f %9.0f %7.2f %7.2f\n' "$(basename "$repo")" \
      "$threads" "$files" "$ws" "$wc" "$ps" "$pc" "$(echo "$wc / $ws" | bc -l)" \
      "$(echo "$pc / $ps" | bc -l)"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
