# Sourced by every benchmark script: bench_top, the checkout's top folder by its kernel name,
# and bench_name, the benchmark as the lines it prints name it. A benchmark runs the
# programs of build/, builds there and keeps repositories in build/bench, so root runs one
# only where scripts/run would build and run: in a checkout scripts/checkout-owner judges
# its own, with build/ and the build folder (build/release, or the one named in `build`).
bench_top=${BASH_SOURCE[0]%/*}
[[ $bench_top == /* ]] || bench_top=./$bench_top
bench_top=$(cd -P -- "$bench_top/.." && pwd)
bench_name=bench/${0##*/}
if ((EUID == 0)); then
  bench_preset=${build:-build/release}
  bench_preset=${bench_preset#build/}
  [[ -n $bench_preset && $bench_preset != */* ]] || bench_preset=release
  # The refusal names the command to run instead, as scripts/ names its own.
  if ! bench_refusal=$(cd -- "$bench_top" &&
    scripts/checkout-owner --preset "$bench_preset" --refuse "$bench_name" "$@" 2>&1); then
    echo "${bench_refusal//"scripts/${0##*/}"/"$bench_name"}" >&2
    exit 1
  fi
fi
