#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# Times `brisqctl build` beside cindex (Debian's codesearch: the trigram index a user
# would pick for local code search) on three packed repositories:
#   include: a copy of /usr/include in one commit (~22,500 files), packed by git gc;
#   gitlike: a stand-in for a clone of git/git (4,800 C, shell, Python and text files,
#            ~46 MB, from /usr; 24,254 commits on one first-parent chain, older
#            versions of the files as delta chains in one pack, no commit-graph, as a
#            fresh clone has none), made by bench/fast_import_stream.py;
#   wide:    one commit of 300,000 generated files of a few hundred bytes each in 997
#            folders, in the one pack `git fast-import` writes, the blobs in shuffled
#            order: as in a real pack, a folder's blobs lie far apart in it.
#
# Warm rounds come first: the repository's files are in the page cache, as they are
# on a user's machine when the editor asks for an index of the repository it has
# open. Cold rounds follow: every file of the repository (work tree and .git) is
# dropped from the page cache with posix_fadvise(DONTNEED) before each build, so
# brisqctl reads its pack and cindex its work tree from the disk. Nothing is dropped
# for other users (no drop_caches); the programs and their libraries stay cached.
# The index cache is removed before every build.
#
# Rounds are interleaved (every program on every repository in each round; current
# and baseline take turns going first) and the median of the rounds is reported, with
# the ratios to cindex and to the baseline: wall time, CPU time (user + sys), the
# maximum resident set, and the peak of anonymous resident memory (RssAnon, sampled
# every 2 ms by bench/measure_run.py), at brisqctl's default memory limit and at -M 64.
# The memory limit governs the anonymous memory: pages of the pack mapped from the
# file belong to the page cache, so the -M 64 goal is judged on the anonymous peak.
# Each build also prints a timeline of busy cores (one digit per ~100 ms).
#
# usage: bench/brisqctl_vs_cindex.sh [ROUNDS]   (default 3)
# BRISQCTL_BASELINE=/path/to/older/brisqctl runs an older build beside the current one
# in the same rounds, prints a line with REGRESSION for every case (repository, warm
# or cold, limit) whose median wall or CPU time is more than 5% above the baseline's,
# and checks that both write byte-identical index directories on one thread
# (taskset -c 0) at the default limit and at -M 64.
# BRISQCTL=/path/to/brisqctl times that build as the current one instead of this
# tree's build/release.
# BRISQCTL_WIDE_FILES (default 300000) sizes the wide commit; 0 leaves it out.
# BRISQCTL_MODES (default "warm cold") picks the kinds of rounds.
# Repositories are kept between runs in ${VELTRO_BENCH_DIR:-build/bench}, a folder of the
# runner's own (root's alone, for root); the rest (run records, cindex's index, the home Git
# runs with) is in a scratch folder (mktemp -d), removed when it exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Its peers and tools, installed when missing (nothing is left running).
"$root/scripts/need-packages" --for bench/brisqctl_vs_cindex.sh codesearch bc python3 git
rounds=${1:-3}
baseline=${BRISQCTL_BASELINE:-}
wide_files=${BRISQCTL_WIDE_FILES:-300000}
modes=${BRISQCTL_MODES:-warm cold}
. "$root/bench/bench_repo.sh"
# The checkout by the name it was judged by.
root=$bench_top
work=$scratch
store=${VELTRO_BENCH_DIR:-$bench_cache}
claim "$store"

brisqctl=${BRISQCTL:-}
if [ -z "$brisqctl" ]; then
  cmake --build "$root/build/release" --target brisqctl >&2
  brisqctl="$root/build/release/brisq/brisqctl/brisqctl"
fi

export LC_ALL=C
export GIT_AUTHOR_DATE=2024-01-01T00:00:00Z GIT_COMMITTER_DATE=2024-01-01T00:00:00Z
git config --global user.name bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main
git config --global gc.auto 0
git config --global gc.writeCommitGraph false

include_repo="$store/include-packed"
if ! reuse "$include_repo" .git/bench-ready; then
  cp -r /usr/include/. "$include_repo/"
  git -C "$include_repo" init -q
  git -C "$include_repo" add -A
  git -C "$include_repo" commit -q -m "usr include"
  git -C "$include_repo" gc -q
  touch "$include_repo/.git/bench-ready"
fi

# import REPO REPACK ARGS...: a repository from bench/fast_import_stream.py ARGS,
# checked out, no commit-graph; with REPACK=repack its pack is made again with full
# delta search (as a clone's pack is), else it is the pack fast-import wrote.
import() {
  local repo=$1 repack=$2
  shift 2
  if ! reuse "$repo" .git/bench-ready; then
    git init -q "$repo"
    python3 "$root/bench/fast_import_stream.py" "$@" | git -C "$repo" fast-import --quiet
    [ "$repack" != repack ] || git -C "$repo" repack -adfq
    git -C "$repo" checkout -q -f main
    rm -f "$repo/.git/objects/info/commit-graph"
    touch "$repo/.git/bench-ready"
  fi
}
gitlike_repo="$store/gitlike-packed"
import "$gitlike_repo" repack gitlike 24254 4800
wide_repo="$store/wide-scattered-$wide_files"
repos="include gitlike"
if [ "$wide_files" != 0 ]; then
  import "$wide_repo" as-imported wide "$wide_files"
  repos+=" wide"
fi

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

# run NAME CMD...: one run; appends "NAME wall cpu maxrss_kib anon_peak_kib" to
# $work/runs.txt and prints NAME and its timeline of busy cores.
run() {
  local name=$1 measured wall cpu maxrss anon line
  shift
  measured=$(python3 "$root/bench/measure_run.py" "$work/err.txt" "$@") ||
    { echo "$name failed:" >&2; cat "$work/err.txt" >&2; exit 1; }
  read -r wall cpu maxrss anon line <<<"$measured"
  echo "$name $wall $cpu $maxrss $anon" >>"$work/runs.txt"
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
for mode in $modes; do
  for round in $(seq "$rounds"); do
    echo "$mode round $round: busy cores every ~0.1 s"
    builds="current"
    if [ -n "$baseline" ]; then
      # Whoever runs first in a round may find the machine quieter or busier.
      if [ $((round % 2)) = 1 ]; then builds="current baseline"; else builds="baseline current"; fi
    fi
    for repo in $repos; do
      path=${repo}_repo
      cindex_run "$mode" "$repo/cindex" "${!path}"
      for build in $builds; do
        if [ "$build" = current ]; then name=brisqctl binary=$brisqctl; else name=baseline binary=$baseline; fi
        brisq_run "$mode" "$repo/$name" "$binary" "${!path}"
        brisq_run "$mode" "$repo/$name-M64" "$binary" "${!path}" -M 64
      done
    done
  done
done

# median NAME FIELD: the median over the rounds of field 2 (wall), 3 (CPU), 4 (max RSS)
# or 5 (anonymous peak).
median() {
  awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$work/runs.txt" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"; }
mib() { echo $(($(median "$1" "$2") / 1024)); }
verdict() { [ "$(echo "$1 <= $2" | bc)" = 1 ] && echo met || echo MISSED; }

names="cindex brisqctl brisqctl-M64"
[ -z "$baseline" ] || names+=" baseline baseline-M64"
echo
for repo in $repos; do
  path=${repo}_repo
  for mode in $modes; do
    echo "## $repo ($(git -C "${!path}" ls-files | wc -l) files," \
      "$(git -C "${!path}" rev-list --count HEAD) commits), median of $rounds $mode rounds"
    echo
    echo "| program | wall s | CPU s | max RSS MiB | anon peak MiB |"
    echo "|---|---|---|---|---|"
    for name in $names; do
      run="$mode/$repo/$name"
      printf '| %s | %s | %s | %s | %s |\n' "$name" "$(median "$run" 2)" "$(median "$run" 3)" \
        "$(mib "$run" 4)" "$(mib "$run" 5)"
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
      m64=$(mib "$mode/$repo/brisqctl-M64" 5)
      echo "goals (warm): wall <= 0.5x $(verdict "$b_wall" 0.5)," \
        "CPU <= 4x $(verdict "$b_cpu" 4), -M 64 anon peak ${m64} MiB <= 160 $(verdict "$m64" 160)"
      if [ -n "$baseline" ]; then
        peak=$(mib "$mode/$repo/brisqctl" 5) old=$(mib "$mode/$repo/baseline" 5)
        echo "default-limit anon peak ${peak} MiB, baseline ${old} MiB: not above" \
          "$(verdict "$peak" "$old")"
      fi
    fi
    echo
  done
done

if [ -n "$baseline" ]; then
  echo "## current against the baseline (medians; REGRESSION past 5% more wall or CPU)"
  echo
  for mode in $modes; do
    for repo in $repos; do
      for limit in "" -M64; do
        label="$mode $repo ${limit:+-M 64}"
        [ -n "$limit" ] || label+="default limit"
        line="$label:"
        worse=""
        for field in 2 3; do
          [ "$field" = 2 ] && what=wall || what=CPU
          cur=$(median "$mode/$repo/brisqctl$limit" "$field")
          old=$(median "$mode/$repo/baseline$limit" "$field")
          line+=" $what $cur s / $old s = $(ratio "$cur" "$old")x"
          [ "$(echo "$cur > 1.05 * $old" | bc)" = 0 ] || worse+="${worse:+, }$what"
        done
        cur=$(mib "$mode/$repo/brisqctl$limit" 5) old=$(mib "$mode/$repo/baseline$limit" 5)
        line+=", anon peak $cur / $old MiB"
        if [ -n "$worse" ]; then echo "REGRESSION ($worse) $line"; else echo "ok $line"; fi
      done
    done
  done
  echo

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
