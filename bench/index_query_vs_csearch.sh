#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# Looks up 20 literals in the brisq index of a real tree (a repository made from a copy of
# /usr/include) beside csearch on cindex's index of the same checkout. For each literal:
# brisq's covering n-grams and the documents holding all of them (posting lists read and
# intersected, in-process, median of 5), and csearch's trigram query with the files it
# identifies before matching, timed as a whole process (`csearch -verbose -l`, median of
# 5; it also opens and greps its candidates). Before that, index_query_bench reports the
# posting-list decode throughput over the longest lists and over a sample of all lists.
#
# usage: bench/index_query_vs_csearch.sh
# The repository is the one bench/index_build.sh keeps; the indexes go in a scratch
# folder (mktemp -d), removed when it exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Its peers and tools, installed when missing (nothing is left running).
"$root/scripts/need-packages" --for bench/index_query_vs_csearch.sh codesearch bc git
. "$root/bench/bench_repo.sh"
# The checkout by the name it was judged by.
root=$bench_top
work=$scratch

cmake --build "$root/build/release" --target brisqctl index_query_bench >&2
brisqctl="$root/build/release/brisq/brisqctl/brisqctl"
query="$root/build/release/bench/index_query_bench"

repo=${BRISQ_BENCH_REPO:-$bench_cache/include}
if ! reuse "$repo"; then
  cp -r /usr/include/. "$repo/"
  commit_tree "$repo"
fi
cache="$work/query-cache"
mkdir "$cache"
"$brisqctl" build -w "$repo" -C "$cache" >/dev/null
index_dir="$cache/$(git -C "$repo" rev-parse HEAD)"
export CSEARCHINDEX="$work/query-csearchindex"
cindex "$repo" >/dev/null 2>&1

literals=(
  "pthread_mutex_lock" "struct sockaddr_in6" "uint64_t" "#include <stdio.h>"
  "__attribute__((deprecated))" "MAP_ANONYMOUS" "std::unique_ptr" "O_CLOEXEC"
  "sizeof(struct" "typedef unsigned long" "namespace std" "ENOENT" "xmlChar"
  "BOOST_ASIO_DECL" "CURLOPT_URL" "SSL_CTX_new" "errno" "tree_sitter"
  "gtest_main" "the quick brown fox"
)

"$query" "$index_dir" "${literals[@]}" | tee "$work/brisq-query.txt"

echo
printf '%-32s %12s %12s %12s %12s\n' literal "brisq cands" "brisq ms" "csearch cands" "csearch ms"
i=0
while IFS= read -r line; do
  i=$((i + 1))
  [ "$i" -le 4 ] && continue  # index, two decode and header lines
  literal=${literals[$((i - 5))]}
  brisq_cands=$(echo "$line" | awk '{ print $(NF-2) }')
  brisq_us=$(echo "$line" | awk '{ print $(NF-1) }')
  regexp=$(printf '%s' "$literal" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  times=()
  for _ in 1 2 3 4 5; do
    t0=$(date +%s%N)
    csearch -verbose -l "$regexp" >/dev/null 2>"$work/csearch-err.txt" || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  cs_us=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  cs_cands=$(grep -o 'identified [0-9]* possible' "$work/csearch-err.txt" | awk '{ print $2 }')
  printf '%-32s %12s %12.3f %12s %12.3f\n' "$literal" "$brisq_cands" \
    "$(echo "$brisq_us / 1000" | bc -l)" "${cs_cands:-?}" "$(echo "$cs_us / 1000" | bc -l)"
done <"$work/brisq-query.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
