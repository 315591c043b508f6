#!/usr/bin/env bash
# Times `brisqctl build` beside cindex (Debian's codesearch: the trigram index a user
# would pick for local code search) on two packed repositories of different size:
#   include: a copy of /usr/include in one commit (~22,500 files), packed by git gc;
#   history: ~4,000 files of Python, CMake and Perl sources from /usr committed a few
#            files at a time in ~2,000 commits (with fixed dates, so the same tree and
#            ids on every run of the same Debian image), packed by git gc.
# Every build starts cold: the index cache is removed and every file of the repository
# (work tree and .git) is dropped from the page cache with posix_fadvise(DONTNEED), so
# brisqctl reads its pack and cindex its work tree from the disk. Nothing is dropped
# for other users (no drop_caches); the programs and their libraries stay cached.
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
# Repositories are made under ${VELTRO_BENCH_DIR:-/tmp/veltro-bench}, never in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
work=${VELTRO_BENCH_DIR:-/tmp/veltro-bench}
baseline=${BRISQCTL_BASELINE:-}
mkdir -p "$work"

cmake --build "$root/build/release" --target brisqctl >&2
brisqctl="$root/build/release/brisq/brisqctl/brisqctl"

export GIT_CONFIG_NOSYSTEM=1 HOME="$work/home" LC_ALL=C
export GIT_AUTHOR_DATE=2024-01-01T00:00:00Z GIT_COMMITTER_DATE=2024-01-01T00:00:00Z
mkdir -p "$HOME"
git config --global user.name bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main
git config --global gc.auto 0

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

# One commit per few files, written through fast-import (a commit per `git commit`
# would take minutes); CHANGES changes in every commit.
history_repo="$work/history-packed"
if [ ! -f "$history_repo/.git/bench-ready" ]; then
  rm -rf "$history_repo"
  git init -q "$history_repo"
  list="$work/history-files.txt"
  { find /usr/lib/python3.11 -type f -not -path '*/__pycache__/*'
    find /usr/share/cmake-3.25 /usr/share/perl5 -type f; } | sort >"$list"
  per=$(( ($(wc -l <"$list") + 1999) / 2000 ))
  {
    i=0 n=0 when=1704067200
    while IFS= read -r file; do
      if (( i % per == 0 )); then
        n=$((n + 1)) when=$((when + 3600))
        printf 'commit refs/heads/main\ncommitter bench <bench@example.com> %d +0000\n' "$when"
        printf 'data %d\ncommit %d\n' $(( ${#n} + 7 )) "$n"
        printf 'M 100644 inline CHANGES\ndata <<EOT\nchange %d\nEOT\n' "$n"
      fi
      printf 'M 100644 inline %s\ndata %d\n' "${file#/usr/}" "$(stat -c %s "$file")"
      cat "$file"
      printf '\n'
      i=$((i + 1))
    done <"$list"
  } | git -C "$history_repo" fast-import --quiet
  git -C "$history_repo" checkout -q -f main
  git -C "$history_repo" gc -q
  touch "$history_repo/.git/bench-ready"
fi

# Drops every file of a tree from the page cache (clean pages only; no root needed).
drop_cache() {
  python3 - "$1" <<'EOF'
import os, sys
for top, _, names in os.walk(sys.argv[1]):
    for name in names:
        try:
            fd = os.open(os.path.join(top, name), os.O_RDONLY)
        except OSError:
            continue
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
EOF
}

tick=$(getconf CLK_TCK)
# run NAME CMD...: one cold run; appends "NAME wall cpu peak_kb" to $work/runs.txt and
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
  printf '  %-26s %s\n' "$name" "$line"
}

brisq_run() {  # brisq_run NAME BINARY REPO [ARGS...]
  local name=$1 binary=$2 repo=$3
  shift 3
  rm -rf "$repo/.git/veltro"
  drop_cache "$repo"
  run "$name" "$binary" build -w "$repo" "$@"
}

cindex_run() {  # cindex_run NAME REPO
  rm -f "$work/csearchindex"
  drop_cache "$2"
  run "$1" env CSEARCHINDEX="$work/csearchindex" cindex "$2"
}

: >"$work/runs.txt"
for round in $(seq "$rounds"); do
  echo "round $round: busy cores every ~0.1 s"
  for repo in include history; do
    path=${repo}_repo
    cindex_run "$repo/cindex" "${!path}"
    brisq_run "$repo/brisqctl" "$brisqctl" "${!path}"
    brisq_run "$repo/brisqctl-M64" "$brisqctl" "${!path}" -M 64
    if [ -n "$baseline" ]; then
      brisq_run "$repo/baseline" "$baseline" "${!path}"
      brisq_run "$repo/baseline-M64" "$baseline" "${!path}" -M 64
    fi
  done
done

# median NAME FIELD: the median over the rounds of field 2 (wall), 3 (CPU) or 4 (peak).
median() {
  awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$work/runs.txt" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { echo "scale=2; $1 / $2" | bc; }

echo
for repo in include history; do
  path=${repo}_repo
  echo "## $repo ($(git -C "${!path}" ls-files | wc -l) files," \
    "$(git -C "${!path}" rev-list --count HEAD) commits), median of $rounds cold rounds"
  echo
  echo "| program | wall s | CPU s | peak MiB |"
  echo "|---|---|---|---|"
  names="cindex brisqctl brisqctl-M64"
  [ -z "$baseline" ] || names+=" baseline baseline-M64"
  for name in $names; do
    printf '| %s | %s | %s | %s |\n' "$name" "$(median "$repo/$name" 2)" \
      "$(median "$repo/$name" 3)" $(( $(median "$repo/$name" 4) / 1024 ))
  done
  c_wall=$(median "$repo/cindex" 2) c_cpu=$(median "$repo/cindex" 3)
  echo
  echo "brisqctl / cindex: wall $(ratio "$(median "$repo/brisqctl" 2)" "$c_wall")x," \
    "CPU $(ratio "$(median "$repo/brisqctl" 3)" "$c_cpu")x;" \
    "-M 64: wall $(ratio "$(median "$repo/brisqctl-M64" 2)" "$c_wall")x," \
    "peak $(( $(median "$repo/brisqctl-M64" 4) / 1024 )) MiB"
  if [ -n "$baseline" ]; then
    echo "baseline / cindex: wall $(ratio "$(median "$repo/baseline" 2)" "$c_wall")x," \
      "CPU $(ratio "$(median "$repo/baseline" 3)" "$c_cpu")x;" \
      "peak at the default limit: brisqctl $(( $(median "$repo/brisqctl" 4) / 1024 )) MiB," \
      "baseline $(( $(median "$repo/baseline" 4) / 1024 )) MiB"
  fi
  echo
done

if [ -n "$baseline" ]; then
  echo "## one-thread index directories, current and baseline"
  for args in "" "-M 64"; do
    out="$work/identity"
    rm -rf "$out"
    mkdir -p "$out/current" "$out/baseline"
    # shellcheck disable=SC2086
    taskset -c 0 "$brisqctl" build -w "$history_repo" -C "$out/current" $args >/dev/null 2>&1
    # shellcheck disable=SC2086
    taskset -c 0 "$baseline" build -w "$history_repo" -C "$out/baseline" $args >/dev/null 2>&1
    if diff -r "$out/current" "$out/baseline" >/dev/null; then
      echo "history ${args:-(default limit)}: byte-identical"
    else
      echo "history ${args:-(default limit)}: DIFFERENT"
    fi
    rm -rf "$out"
  done
fi
