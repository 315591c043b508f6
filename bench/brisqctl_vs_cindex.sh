#!/usr/bin/env bash
# Times `brisqctl build` beside cindex (Debian's codesearch: the trigram index a user
# would pick for local code search) on two packed repositories:
#   include: a copy of /usr/include in one commit (~22,500 files), packed by git gc;
#   gitlike: a stand-in for a clone of git/git (4,800 C, shell, Python and text files,
#            ~46 MB, from /usr; 24,254 commits on one first-parent chain, older
#            versions of the files as delta chains in one pack, no commit-graph, as a
#            fresh clone has none), made by bench/fast_import_stream.py.
# and measures the peak memory of `brisqctl build -M 64` on
#   wide:    one commit of 300,000 generated files of a few hundred bytes each.
#
# Warm rounds come first: the repository's files are in the page cache, as they are
# on a user's machine when the editor asks for an index of the repository it has
# open. Cold rounds follow: every file of the repository (work tree and .git) is
# dropped from the page cache with posix_fadvise(DONTNEED) before each build, so
# brisqctl reads its pack and cindex its work tree from the disk. Nothing is dropped
# for other users (no drop_caches); the programs and their libraries stay cached.
# The index cache is removed before every build.
#
# Rounds are interleaved (every program on every repository in each round) and the
# median of the rounds is reported, with the ratios to cindex: wall time, CPU time
# (user + sys), and peak RSS of brisqctl at its default memory limit and at -M 64.
# Each build also prints a timeline of busy cores: the process's user + system time
# sampled from /proc about every 100 ms, one digit per sample (cores busy, 9 = nine
# or more).
#
# usage: bench/brisqctl_vs_cindex.sh [ROUNDS]   (default 3)
# BRISQCTL_BASELINE=/path/to/older/brisqctl runs an older build beside the current one
# in the same rounds, and checks that both write byte-identical index directories on
# one thread (taskset -c 0) at the default limit and at -M 64.
# BRISQCTL=/path/to/brisqctl times that build as the current one instead of this
# tree's build/release.
# BRISQCTL_WIDE_FILES (default 300000) sizes the wide commit; 0 leaves it out.
# Repositories are made under ${VELTRO_BENCH_DIR:-/tmp/veltro-bench}, never in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Its peers and tools, installed when missing (nothing is left running).
"$root/scripts/need-packages" --for bench/brisqctl_vs_cindex.sh codesearch time bc python3 git
rounds=${1:-3}
work=${VELTRO_BENCH_DIR:-/tmp/veltro-bench}
baseline=${BRISQCTL_BASELINE:-}
wide_files=${BRISQCTL_WIDE_FILES:-300000}
mkdir -p "$work"

brisqctl=${BRISQCTL:-}
if [ -z "$brisqctl" ]; then
  cmake --build "$root/build/release" --target brisqctl >&2
  brisqctl="$root/build/release/brisq/brisqctl/brisqctl"
fi

export GIT_CONFIG_NOSYSTEM=1 HOME="$work/home" LC_ALL=C
export GIT_AUTHOR_DATE=2024-01-01T00:00:00Z GIT_COMMITTER_DATE=2024-01-01T00:00:00Z
mkdir -p "$HOME"
git config --global user.name bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main
git config --global gc.auto 0
git config --global gc.writeCommitGraph false

include_repo="$work/include-packed"
if [ ! -f "$include_repo/.git/bench-ready" ]; then
  rm -rf "$include_repo"
  cp -r /usr/include "$include_repo"
  git -C "$include_repo" init -q
  git -C "$include_repo" add -A
  git -C "$include_repo" commit -q -m "usr include"
  git -C "$include_repo" gc -q
  touch "$include_repo/.git/bench-ready"
fi

# import REPO ARGS...: a repository from bench/fast_import_stream.py ARGS, repacked
# with full delta search (as a clone's pack is) and checked out; no commit-graph.
import() {
  local repo=$1
  shift
  if [ ! -f "$repo/.git/bench-ready" ]; then
    rm -rf "$repo"
    git init -q "$repo"
    python3 "$root/bench/fast_import_stream.py" "$@" | git -C "$repo" fast-import --quiet
    git -C "$repo" repack -adfq
    git -C "$repo" checkout -q -f main
    rm -f "$repo/.git/objects/info/commit-graph"
    touch "$repo/.git/bench-ready"
  fi
}
gitlike_repo="$work/gitlike-packed"
import "$gitlike_repo" gitlike 24254 4800
wide_repo="$work/wide-$wide_files"
[ "$wide_files" = 0 ] || import "$wide_repo" wide "$wide_files"

# Drops every file of a tree from the page cache (clean pages only; no root needed),
# or with "warm" reads every file once so that all of it is cached.
cache() {
  python3 - "$1" "$2" <<'EOF'
import os, sys
for top, _, names in os.walk(sys.argv[2]):
    for name in names:
        try:
            fd = os.open(os.path.join(top, name), os.O_RDONLY)
        except OSError:
            continue
        if sys.argv[1] == "warm":
            while os.read(fd, 1 << 20):
                pass
        else:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
EOF
}

tick=$(getconf CLK_TCK)
# run NAME CMD...: one run; appends "NAME wall cpu peak_kb" to $work/runs.txt and
# prints NAME and its timeline.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" &
  local timer=$! child="" line="" prev=0 before=$EPOCHREALTIME
  while kill -0 "$timer" 2>/dev/null; do
    [ -n "$child" ] || child=$(cat "/proc/$timer/task/$timer/children" 2>/dev/null | cut -d' ' -f1)
    if [ -n "$child" ] && read -r -a stat 2>/dev/null <"/proc/$child/stat"; then
      local now=$EPOCHREALTIME busy=$(( stat[13] + stat[14] ))
      local cores
      cores=$(echo "($busy - $prev) / $tick / ($now - $before) + 0.5" | bc -l | cut -d. -f1)
      line+=$(( ${cores:-0} > 9 ? 9 : ${cores:-0} ))
      prev=$busy before=$now
    fi
    sleep 0.1
  done
  wait "$timer" || { echo "$name failed:" >&2; cat "$work/err.txt" >&2; exit 1; }
  read -r wall user sys peak <"$work/time.txt"
  echo "$name $wall $(echo "$user + $sys" | bc) $peak" >>"$work/runs.txt"
  printf '  %-32s %s\n' "$name" "$line"
}

brisq_run() {  # brisq_run MODE NAME BINARY REPO [ARGS...]
  local mode=$1 name=$2 binary=$3 repo=$4
  shift 4
  rm -rf "$repo/.git/veltro"
  cache "$mode" "$repo"
  run "$mode/$name" "$binary" build -w "$repo" "$@"
}

cindex_run() {  # cindex_run MODE NAME REPO
  rm -f "$work/csearchindex"
  cache "$1" "$3"
  run "$1/$2" env CSEARCHINDEX="$work/csearchindex" cindex "$3"
}

: >"$work/runs.txt"
for mode in warm cold; do
  for round in $(seq "$rounds"); do
    echo "$mode round $round: busy cores every ~0.1 s"
    for repo in include gitlike; do
      path=${repo}_repo
      cindex_run "$mode" "$repo/cindex" "${!path}"
      brisq_run "$mode" "$repo/brisqctl" "$brisqctl" "${!path}"
      brisq_run "$mode" "$repo/brisqctl-M64" "$brisqctl" "${!path}" -M 64
      if [ -n "$baseline" ]; then
        brisq_run "$mode" "$repo/baseline" "$baseline" "${!path}"
        brisq_run "$mode" "$repo/baseline-M64" "$baseline" "${!path}" -M 64
      fi
    done
  done
done
if [ "$wide_files" != 0 ]; then
  echo "wide commit, -M 64, warm"
  brisq_run warm wide/brisqctl-M64 "$brisqctl" "$wide_repo" -M 64
  [ -z "$baseline" ] || brisq_run warm wide/baseline-M64 "$baseline" "$wide_repo" -M 64
fi

# median NAME FIELD: the median over the rounds of field 2 (wall), 3 (CPU) or 4 (peak).
median() {
  awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$work/runs.txt" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { echo "scale=2; $1 / $2" | bc; }
mib() { echo $(( $(median "$1" 4) / 1024 )); }
verdict() { [ "$(echo "$1 <= $2" | bc)" = 1 ] && echo met || echo MISSED; }

echo
for repo in include gitlike; do
  path=${repo}_repo
  for mode in warm cold; do
    echo "## $repo ($(git -C "${!path}" ls-files | wc -l) files," \
      "$(git -C "${!path}" rev-list --count HEAD) commits), median of $rounds $mode rounds"
    echo
    echo "| program | wall s | CPU s | peak MiB |"
    echo "|---|---|---|---|"
    names="cindex brisqctl brisqctl-M64"
    [ -z "$baseline" ] || names+=" baseline baseline-M64"
    for name in $names; do
      run="$mode/$repo/$name"
      printf '| %s | %s | %s | %s |\n' "$name" "$(median "$run" 2)" "$(median "$run" 3)" \
        "$(mib "$run")"
    done
    c_wall=$(median "$mode/$repo/cindex" 2) c_cpu=$(median "$mode/$repo/cindex" 3)
    b_wall=$(ratio "$(median "$mode/$repo/brisqctl" 2)" "$c_wall")
    b_cpu=$(ratio "$(median "$mode/$repo/brisqctl" 3)" "$c_cpu")
    echo
    echo "brisqctl / cindex: wall ${b_wall}x, CPU ${b_cpu}x;" \
      "-M 64: wall $(ratio "$(median "$mode/$repo/brisqctl-M64" 2)" "$c_wall")x," \
      "CPU $(ratio "$(median "$mode/$repo/brisqctl-M64" 3)" "$c_cpu")x"
    if [ -n "$baseline" ]; then
      echo "baseline / cindex: wall $(ratio "$(median "$mode/$repo/baseline" 2)" "$c_wall")x," \
        "CPU $(ratio "$(median "$mode/$repo/baseline" 3)" "$c_cpu")x"
    fi
    if [ "$mode" = warm ]; then
      m64=$(mib "$mode/$repo/brisqctl-M64")
      echo "goals (warm): wall <= 0.5x $(verdict "$b_wall" 0.5)," \
        "CPU <= 4x $(verdict "$b_cpu" 4), -M 64 peak ${m64} MiB <= 160 $(verdict "$m64" 160)"
      if [ -n "$baseline" ]; then
        peak=$(mib "$mode/$repo/brisqctl") old=$(mib "$mode/$repo/baseline")
        echo "default-limit peak ${peak} MiB, baseline ${old} MiB: not above" \
          "$(verdict "$peak" "$old")"
      fi
    fi
    echo
  done
done
if [ "$wide_files" != 0 ]; then
  echo "## wide ($wide_files files, 1 commit), -M 64, warm"
  echo
  wide=$(mib warm/wide/brisqctl-M64)
  echo "brisqctl: $(median warm/wide/brisqctl-M64 2) s, peak ${wide} MiB <= 160 $(verdict "$wide" 160)"
  [ -z "$baseline" ] ||
    echo "baseline: $(median warm/wide/baseline-M64 2) s, peak $(mib warm/wide/baseline-M64) MiB"
  echo
fi

if [ -n "$baseline" ]; then
  echo "## one-thread index directories, current and baseline"
  for args in "" "-M 64"; do
    out="$work/identity"
    rm -rf "$out"
    mkdir -p "$out/current" "$out/baseline"
    # shellcheck disable=SC2086
    taskset -c 0 "$brisqctl" build -w "$gitlike_repo" -C "$out/current" $args >/dev/null 2>&1
    # shellcheck disable=SC2086
    taskset -c 0 "$baseline" build -w "$gitlike_repo" -C "$out/baseline" $args >/dev/null 2>&1
    if diff -r "$out/current" "$out/baseline" >/dev/null; then
      echo "gitlike ${args:-(default limit)}: byte-identical"
    else
      echo "gitlike ${args:-(default limit)}: DIFFERENT"
    fi
    rm -rf "$out"
  done
fi
