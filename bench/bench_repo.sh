# Sourced by the build benchmarks: repositories of one commit made from copies of real
# trees, under an isolated Git configuration.
export GIT_CONFIG_NOSYSTEM=1 HOME=/tmp/brisq-bench-home
mkdir -p "$HOME"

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
