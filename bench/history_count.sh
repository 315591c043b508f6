#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# The first-parent history count of a repository with a long history: from the commit
# objects (ours, libgit2's revision walk, git rev-list), stopping at an ancestor already
# indexed in the cache, and from the commit-graph; then whole builds either way. All
# interleaved in one run; medians of the rounds, wall and CPU.
#
#   bench/history_count.sh [build dir, default build/release]
#
# The repository: about 5,000 files (copies of system trees, or BRISQ_HISTORY_SOURCES)
# committed once, then BRISQ_HISTORY_COMMITS commits (default 25,000, about git/git's
# first-parent chain) on top, a side branch merged every 50th; packed, with a
# commit-graph that the runs without one move aside. It is kept between runs in
# build/bench/history-COMMITS (or BRISQ_HISTORY_REPO). The cached ancestor is
# BRISQ_HISTORY_CACHED_BACK commits (default 5) below HEAD, indexed by brisqctl once.
# BRISQ_HISTORY_BASELINE_COUNTER=path/to/history_count_bench adds an older counter
# (`bench_program <repository>`, printing count and milliseconds);
# BRISQ_HISTORY_BASELINE=path/to/brisqctl an older brisqctl to the builds.
set -euo pipefail
cd "$(dirname "$0")/.."
# Its peers and tools, installed when missing (nothing is left running).
scripts/need-packages --for bench/history_count.sh time bc git python3
build=${1:-build/release}
counter="$build/bench/history_count_bench"
brisqctl="$build/brisq/brisqctl/brisqctl"
commits=${BRISQ_HISTORY_COMMITS:-25000}
back=${BRISQ_HISTORY_CACHED_BACK:-5}
sources=${BRISQ_HISTORY_SOURCES:-/usr/lib/python3/dist-packages /usr/include/c++ /usr/include/boost/asio /usr/include/linux}
baseline=${BRISQ_HISTORY_BASELINE:-}
baseline_counter=${BRISQ_HISTORY_BASELINE_COUNTER:-}
rounds=${BRISQ_HISTORY_ROUNDS:-5}

. bench/bench_repo.sh
repo=${BRISQ_HISTORY_REPO:-$bench_cache/history-$commits}
graph="$repo/.git/objects/info/commit-graph"
judge_repo "$repo"
if [ -f "$graph.aside" ]; then mv "$graph.aside" "$graph"; fi  # an interrupted run
if ! reuse "$repo" .git/objects/info/commit-graph; then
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
describe_tree "$repo"
expected=$(git -C "$repo" rev-list --first-parent --count HEAD)
echo "history: $(git -C "$repo" rev-list --count HEAD) commits, $expected on the" \
  "first-parent chain; commit-graph $(($(stat -c %s "$graph") >> 10)) KiB"

# The cache holding the ancestor's index, for the counts and builds that stop there.
cached=$(mktemp -d)
trap 'rm -rf "$cached" "$scratch"; if [ -f "$graph.aside" ]; then mv "$graph.aside" "$graph"; fi' EXIT
"$brisqctl" build -w "$repo" -c "$(git -C "$repo" rev-parse "HEAD~$back")" -C "$cached" > /dev/null 2>&1
head_dir="$cached/$(git -C "$repo" rev-parse HEAD)"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A times
# count NAME COMMAND...: the counter's wall and CPU milliseconds, its count checked.
count() {
  local name=$1 out
  shift
  out=$("$@")
  if [ "${out%% *}" != "$expected" ]; then
    echo "$name counted ${out%% *}, git $expected" >&2
    exit 1
  fi
  out=${out#* }
  times[$name]+="${out%% *} "
  if [ "$out" != "${out#* }" ]; then times[${name}_cpu]+="${out#* } "; fi
}
# git rev-list's wall and CPU (user + system) milliseconds.
rev_list() {
  local t
  t=$( { /usr/bin/time -f '%e %U %S' git -C "$repo" rev-list --first-parent --count HEAD > /dev/null; } 2>&1)
  times[git]+="$(echo "$t" | awk '{ print $1 * 1000 }') "
  times[git_cpu]+="$(echo "$t" | awk '{ print ($2 + $3) * 1000 }') "
}
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
build_once() {
  local cache
  cache=$(mktemp -d)
  seconds "$1" build -w "$repo" -C "$cache"
  rm -rf "$cache"
}
build_cached() {
  seconds "$1" build -w "$repo" -C "$cached"
  rm -rf "$head_dir"
}

git -C "$repo" archive HEAD > /dev/null  # warm the page cache
for ((round = 0; round < rounds; ++round)); do
  mv "$graph" "$graph.aside"
  if [ -n "$baseline_counter" ]; then count baseline "$baseline_counter" "$repo"; fi
  count objects "$counter" "$repo"
  count libgit2 "$counter" "$repo" libgit2
  rev_list
  count cached "$counter" "$repo" build "$cached"
  times[build_objects]+="$(build_once "$brisqctl") "
  times[build_cached]+="$(build_cached "$brisqctl") "
  if [ -n "$baseline" ]; then times[baseline_objects]+="$(build_once "$baseline") "; fi
  mv "$graph.aside" "$graph"
  count graph "$counter" "$repo"
  times[build_graph]+="$(build_once "$brisqctl") "
  if [ -n "$baseline" ]; then times[baseline_graph]+="$(build_once "$baseline") "; fi
done

m() { echo "${times[$1]:-}" | tr ' ' '\n' | { grep . || true; } | median; }
row() {
  local cpu
  cpu=$(m "$2_cpu")
  printf '%-58s %9.1f ms %12s\n' "$1" "$(m "$2")" "${cpu:+$(printf '%.1f ms' "$cpu")}"
}
printf '%-58s %12s %12s\n' "first-parent count, no commit-graph unless said" wall CPU
if [ -n "$baseline_counter" ]; then row "baseline counter, commit objects" baseline; fi
row "ours, commit objects read raw to the first parent" objects
row "libgit2 revision walk, first parent only" libgit2
row "git rev-list --first-parent --count" git
row "ours, stopping at the index of HEAD~$back in the cache" cached
row "ours, commit-graph" graph
printf '%-58s %9.2f s\n' "build, no commit-graph" "$(m build_objects)"
printf '%-58s %9.2f s\n' "build, no commit-graph, HEAD~$back indexed in the cache" "$(m build_cached)"
printf '%-58s %9.2f s\n' "build, commit-graph" "$(m build_graph)"
if [ -n "$baseline" ]; then
  printf '%-58s %9.2f s\n' "baseline build, no commit-graph" "$(m baseline_objects)"
  printf '%-58s %9.2f s\n' "baseline build, commit-graph" "$(m baseline_graph)"
fi
ratio() { echo "$(m "$1") / $(m "$2")" | bc -l | cut -c1-5; }
echo "ours / git rev-list: wall $(ratio objects git), CPU $(ratio objects_cpu git_cpu);" \
  "cached ancestor / objects: wall $(ratio cached objects)"
if [ -n "$baseline_counter" ]; then echo "ours / baseline counter: wall $(ratio objects baseline)"; fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
