# Sourced by the build benchmarks: repositories of one commit made from copies of real
# trees, kept between runs in build/bench, and Git under a configuration of the
# benchmark's own. Nothing has a fixed name in a folder others can write: the checkout is
# judged (bench/checkout.sh), scratch space is a folder of mktemp -d, gone when the
# benchmark exits (scratch), and Git's HOME is in it.
. "${BASH_SOURCE[0]%/*}/checkout.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
export GIT_CONFIG_NOSYSTEM=1 HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config

# ours PATH: PATH is a folder of the runner's own, not a link; for root, one that no one
# else can write.
ours() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] || return 1
  ((EUID != 0)) || ! ((8#$(stat -c %a -- "$1") & 022))
}
# refuse PATH: one line on what lies at PATH, which is then neither read nor written.
refuse() {
  local whose="root's that no one else can write" uid name mode kind
  ((EUID == 0)) || whose="$(id -un)'s"
  IFS=' ' read -r uid name mode kind < <(stat -c '%u %U %a %F' -- "$1")
  [ "$name" != UNKNOWN ] || name="uid $uid"
  echo "$bench_name: $1 is not a folder of $whose (a $kind of $name, mode $mode); nothing" \
    "in it is used: remove it, or name another folder" >&2
  exit 1
}
# claim DIR: DIR, a folder kept between runs, made when missing; refused unless it is ours.
claim() {
  if [ ! -e "$1" ] && [ ! -L "$1" ]; then
    mkdir -p -- "$(dirname -- "$1")"
    mkdir -m 700 -- "$1"
  fi
  ours "$1" || refuse "$1"
}
bench_cache=$bench_top/build/bench
claim "$bench_cache"

# judge_repo REPO: REPO, a repository kept between runs, is missing, or a folder of ours
# whose .git, if there is one, is ours too; anything else is refused, so that Git never
# reads a configuration someone else wrote.
judge_repo() {
  if [ -e "$1" ] || [ -L "$1" ]; then
    ours "$1" || refuse "$1"
    [ ! -e "$1/.git" ] && [ ! -L "$1/.git" ] || ours "$1/.git" || refuse "$1/.git"
  fi
}
# reuse REPO [MARK]: whether REPO, judged, holds the repository an earlier run made (MARK,
# default .git, is in it). If not, REPO is made anew: an empty folder of ours.
reuse() {
  judge_repo "$1"
  if [ -e "$1" ]; then
    [ ! -e "$1/${2:-.git}" ] || return 0
    rm -rf -- "$1"
  fi
  mkdir -p -- "$(dirname -- "$1")"
  mkdir -m 700 -- "$1"
  return 1
}

# commit_tree REPO: commits everything in REPO as one commit with a fixed date, packed.
commit_tree() {
  git -C "$1" init -q
  git -C "$1" add -A
  GIT_AUTHOR_DATE=2024-01-01T00:00:00Z GIT_COMMITTER_DATE=2024-01-01T00:00:00Z \
    git -C "$1" -c user.name=bench -c gc.auto=0 -c user.email=bench@example.com commit -q -m tree
  git -C "$1" repack -adq
}

# describe_tree REPO: sets `files` and `bytes` of REPO's HEAD and prints them.
describe_tree() {
  files=$(git -C "$1" ls-tree -r HEAD | wc -l)
  bytes=$(git -C "$1" ls-tree -r -l HEAD | awk '$4 != "-" { s += $4 } END { print s }')
  echo "tree: $files files, $((bytes >> 20)) MiB"
}
