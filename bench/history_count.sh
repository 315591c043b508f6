#!/usr/bin/env bash
# The first-parent history count of a repository with a long history, read from the
# commit objects and from the commit-graph, and the wall time of whole builds either
# way, interleaved in one run (median of the rounds).
#
#   bench/history_count.sh [build dir, default build/release]
#
# The repository: about 5,000 files (copies of system trees, or BRISQ_HISTORY_SOURCES)
# committed once, then BRISQ_HISTORY_COMMITS commits (default 100,000) on top, a side
# branch merged every 50th; packed. BRISQ_HISTORY_BASELINE=path/to/brisqctl adds an
# older brisqctl to the build comparison (one that counts after the indexing, say).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
counter="$build/bench/history_count_bench"
brisqctl="$build/brisq/brisqctl/brisqctl"
commits=${BRISQ_HISTORY_COMMITS:-100000}
repo=${BRISQ_HISTORY_REPO:-/tmp/brisq-bench-history-$commits}
sources=${BRISQ_HISTORY_SOURCES:-/usr/lib/python3/dist-packages /usr/include/c++ /usr/include/boost/asio /usr/include/linux}
baseline=${BRISQ_HISTORY_BASELINE:-}
rounds=${BRISQ_HISTORY_ROUNDS:-5}

. bench/bench_repo.sh
if [ ! -f "$repo/.git/objects/info/commit-graph" ]; then
  rm -rf "$repo"
  mkdir -p "$repo"
  for dir in $sources; do
    mkdir -p "$repo/$(basename "$dir")"
    cp -r "$dir/." "$repo/$(basename "$dir")/"
  done
  commit_tree "$repo"
  # One small file changes in every commit; merges keep the graph honest.
  branch=$(git -C "$repo" symbolic-ref --short HEAD)
  awk -v n="$commits" -v branch="$branch" 'BEGIN {
    for (i = 1; i <= n; i++) {
      if (i % 50 == 0) {
        printf "commit refs/heads/side\nmark :%d\ncommitter b <b@example.com> %d +0000\ndata 1\ns\nfrom :%d\nM 644 inline side.txt\ndata %d\n%d\n\n", 2 * i + 1, 1700000000 + i, 2 * i - 2, length(i) + 1, i
        printf "commit refs/heads/%s\nmark :%d\ncommitter b <b@example.com> %d +0000\ndata 1\nm\nfrom :%d\nmerge :%d\n\n", branch, 2 * i, 1700000000 + i, 2 * i - 2, 2 * i + 1
      } else {
        printf "commit refs/heads/%s\nmark :%d\ncommitter b <b@example.com> %d +0000\ndata 1\nc\n", branch, 2 * i, 1700000000 + i
        if (i == 1) printf "from refs/heads/%s^0\n", branch; else printf "from :%d\n", 2 * i - 2
        printf "M 644 inline history.txt\ndata %d\n%d\n\n", length(i) + 1, i
      }
    }
  }' | git -C "$repo" fast-import --quiet
  git -C "$repo" reset -q --hard "$branch"
  git -C "$repo" -c gc.auto=0 repack -adq
  git -C "$repo" commit-graph write --reachable
fi
graph="$repo/.git/objects/info/commit-graph"
describe_tree "$repo"
echo "history: $(git -C "$repo" rev-list --count HEAD) commits," \
  "$(git -C "$repo" rev-list --first-parent --count HEAD) on the first-parent chain;" \
  "commit-graph $(($(stat -c %s "$graph") >> 10)) KiB"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
build_once() {
  local cache
  cache=$(mktemp -d)
  seconds "$1" build -w "$repo" -C "$cache"
  rm -rf "$cache"
}

git -C "$repo" archive HEAD > /dev/null  # warm the page cache
declare -A times
for ((round = 0; round < rounds; ++round)); do
  mv "$graph" "$graph.aside"
  times[count_objects]+="$("$counter" "$repo" | cut -d' ' -f2) "
  times[build_objects]+="$(build_once "$brisqctl") "
  if [ -n "$baseline" ]; then times[baseline_objects]+="$(build_once "$baseline") "; fi
  mv "$graph.aside" "$graph"
  times[count_graph]+="$("$counter" "$repo" | cut -d' ' -f2) "
  times[build_graph]+="$(build_once "$brisqctl") "
  if [ -n "$baseline" ]; then times[baseline_graph]+="$(build_once "$baseline") "; fi
done

m() { echo "${times[$1]}" | tr ' ' '\n' | grep . | median; }
printf '%-44s %10s\n' what median
printf '%-44s %8.1f ms\n' "history count from the commit objects" "$(m count_objects)"
printf '%-44s %8.1f ms\n' "history count from the commit-graph" "$(m count_graph)"
printf '%-44s %8.2f s\n' "build, no commit-graph" "$(m build_objects)"
printf '%-44s %8.2f s\n' "build, commit-graph" "$(m build_graph)"
if [ -n "$baseline" ]; then
  printf '%-44s %8.2f s\n' "baseline build, no commit-graph" "$(m baseline_objects)"
  printf '%-44s %8.2f s\n' "baseline build, commit-graph" "$(m baseline_graph)"
fi
echo "count: objects / graph = $(echo "$(m count_objects) / $(m count_graph)" | bc -l | cut -c1-6)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
