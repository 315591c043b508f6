#!/bin/bash -p
. "$(dirname -- "$0")/../scripts/known-environment" "$0" "$@" || exit
# bench/scripts_run.sh [BASELINE]: what `scripts/run brisqctl --help` costs before the
# program starts when there is nothing to build, with this checkout's scripts and with
# BASELINE's (a commit), in turns: five rounds of five runs each. Run it as the owner of
# the checkout after one `scripts/run brisqctl --help`; it puts scripts/ back as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=${1:?usage: bench/scripts_run.sh BASELINE-COMMIT}
. bench/checkout.sh
# Git at this checkout's own repository, never one found in a folder above it, with a
# home of its own: no configuration but the repository's.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
git() {
  HOME=$home XDG_CONFIG_HOME=$home GIT_CONFIG_NOSYSTEM=1 command git --git-dir=.git --work-tree=. "$@"
}
[ -z "$(git status --porcelain scripts)" ] || { echo "scripts/ has changes; commit them first" >&2; exit 2; }
restore() { git checkout -q HEAD -- scripts && git reset -q -- scripts && git clean -qfd scripts; }
trap 'restore; rm -rf "$home"' EXIT
ms() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./}) / 1000))
}
runs() { for _ in 1 2 3 4 5; do printf '%s ' "$(ms scripts/run brisqctl --help)"; done; }
use() { restore; [ "$1" = HEAD ] || git checkout -q "$1" -- scripts; ms scripts/run brisqctl --help >/dev/null; }
for round in 1 2 3 4 5; do
  use "$baseline"
  before=$(runs)
  use HEAD
  after=$(runs)
  echo "round $round  $baseline: $before ms   HEAD: $after ms"
done
echo "scripts/setup alone: $(ms scripts/setup) ms; the program alone: $(ms build/release/brisq/brisqctl/brisqctl --help) ms"
