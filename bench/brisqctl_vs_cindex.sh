#!/usr/bin/env bash
# Times `brisqctl build` from an empty index cache beside cindex (Debian's codesearch:
# the trigram index a user would pick for local code search) indexing the same
# checkout, and beside `git archive HEAD > /dev/null` (reading every blob once).
# Reports wall time, CPU time, peak memory and index size, and brisqctl's ratios.
# Then the peak memory of brisqctl at -M 64 on the larger tree, with its spill count.
#
# usage: bench/brisqctl_vs_cindex.sh [RUNS]   (median of RUNS timed runs, default 3)
# Repositories are made under ${VELTRO_BENCH_DIR:-/tmp/veltro-bench}, never in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
work=${VELTRO_BENCH_DIR:-/tmp/veltro-bench}
mkdir -p "$work"

cmake --build "$root/build/release" --target brisqctl >&2
brisqctl="$root/build/release/brisq/brisqctl/brisqctl"

export GIT_CONFIG_NOSYSTEM=1 HOME="$work/home" LC_ALL=C
export GIT_AUTHOR_DATE=2024-01-01T00:00:00Z GIT_COMMITTER_DATE=2024-01-01T00:00:00Z
mkdir -p "$HOME"
git config --global user.name bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

# A repository made from a copy of /usr/include (about 20,000 files).
include_repo="$work/include-repo"
if [ ! -d "$include_repo/.git" ]; then
  rm -rf "$include_repo"
  cp -r /usr/include "$include_repo"
  git -C "$include_repo" init -q
  git -C "$include_repo" add -A
  git -C "$include_repo" commit -q -m "usr include"
fi
# A clone of this project itself.
self_repo="$work/self-repo"
rm -rf "$self_repo"
git clone -q "$root" "$self_repo"

# measure NAME CMD...: runs CMD, prints "wall user+sys peak_kb" of the median run.
measure() {
  local setup=$1
  shift
  local results=()
  eval "$setup"
  "$@" >/dev/null 2>&1  # warm the page cache
  for _ in $(seq "$runs"); do
    eval "$setup"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"
    read -r wall user sys peak <"$work/time.txt"
    results+=("$wall $(echo "$user + $sys" | bc) $peak")
  done
  printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

ratio() {
  if [ "$(echo "$2 == 0" | bc)" = 1 ]; then echo "n/a"; else echo "scale=2; $1 / $2" | bc; fi
}

report() {
  local name=$1 repo=$2
  local files
  files=$(git -C "$repo" ls-files | wc -l)
  local cache="$repo/.git/veltro"
  local index_file="$work/csearchindex"

  read -r b_wall b_cpu b_peak < <(measure "rm -rf '$cache'" "$brisqctl" build -w "$repo")
  local b_size
  b_size=$(du -sb "$cache/brisq/$(git -C "$repo" rev-parse HEAD)" | cut -f1)
  read -r c_wall c_cpu c_peak < <(measure "rm -f '$index_file'" \
    env CSEARCHINDEX="$index_file" cindex "$repo")
  local c_size
  c_size=$(stat -c %s "$index_file")
  read -r g_wall g_cpu g_peak < <(measure ":" git -C "$repo" archive HEAD)

  echo "## $name ($files files)"
  echo
  echo "| program | wall s | CPU s | peak MB | index MB |"
  echo "|---|---|---|---|---|"
  printf '| brisqctl build | %s | %s | %s | %s |\n' "$b_wall" "$b_cpu" $((b_peak / 1024)) \
    "$(echo "scale=1; $b_size / 1048576" | bc)"
  printf '| cindex | %s | %s | %s | %s |\n' "$c_wall" "$c_cpu" $((c_peak / 1024)) \
    "$(echo "scale=1; $c_size / 1048576" | bc)"
  printf '| git archive HEAD | %s | %s | %s | - |\n' "$g_wall" "$g_cpu" $((g_peak / 1024))
  echo
  echo "brisqctl / cindex: wall $(ratio "$b_wall" "$c_wall")x, CPU $(ratio "$b_cpu" "$c_cpu")x," \
    "peak memory $(ratio "$b_peak" "$c_peak")x, index size $(ratio "$b_size" "$c_size")x"
  echo "brisqctl / git archive: wall $(ratio "$b_wall" "$g_wall")x," \
    "CPU $(ratio "$b_cpu" "$g_cpu")x, peak memory $(ratio "$b_peak" "$g_peak")x"
  echo
}

report "/usr/include repository" "$include_repo"
report "clone of this project" "$self_repo"

# Peak memory under the smallest limit, on a tree whose postings spill several times.
# The spill count is the number of segment files the build creates, seen by strace in
# a second run (strace itself is not counted in the peak).
rm -rf "$include_repo/.git/veltro"
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$brisqctl" build -w "$include_repo" -M 64 \
  >/dev/null 2>"$work/err.txt"
read -r wall peak <"$work/time.txt"
rm -rf "$include_repo/.git/veltro"
strace -f -qq -e trace=openat -o "$work/strace.txt" "$brisqctl" build -w "$include_repo" -M 64 \
  >/dev/null 2>&1
spills=$(grep -c 'segment_[0-9]*\.bin.*O_CREAT' "$work/strace.txt" || true)
echo "## -M 64 on the /usr/include repository"
echo
echo "peak memory $((peak / 1024)) MB, wall ${wall}s, $spills spill segments"
