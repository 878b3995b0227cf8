#!/usr/bin/env bash
# Builds the fuzz entry points (fuzz/, a clang configuration in build-fuzz)
# and runs each from the seed corpus made from the sample game.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [NAME...]
#
# -t  seconds each entry point runs (default 600; scripts/test.sh runs them
#     for a short while)
# -j  entry points running at once (default 2)
# NAME  entry points to run, e.g. ogg image (default: all of them)
#
# Each one's corpus grows in build-fuzz/corpus/NAME from run to run. Inputs
# that crash, leak, hang (a single input over 5 s, times
# NORVI_TEST_TIME_SCALE when set: no reader takes near that even under
# the sanitizers, so a longer one is a loop), allocate more than 256 MB
# at once or make the process grow past 2 GB go to
# build-fuzz/artifacts/NAME-*, the run's output to build-fuzz/logs/NAME.log,
# and the script fails. Replay one with
#   build-fuzz/fuzz/NAME_fuzz build-fuzz/artifacts/NAME-crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
jobs=2
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,21p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

bash scripts/setup.sh
root=$PWD
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNORVI_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

names=("$@")
if ((${#names[@]} == 0)); then
  for f in build-fuzz/fuzz/*_fuzz; do
    n=$(basename "$f")
    names+=("${n%_fuzz}")
  done
fi

rm -rf build-fuzz/seeds
build-fuzz/fuzz/make_fuzz_seeds sample build-fuzz/seeds
mkdir -p build-fuzz/artifacts build-fuzz/logs

# Absolute paths: the entry points change their working folder.
run_one() {
  local name=$1
  mkdir -p "$root/build-fuzz/corpus/$name"
  if "$root/build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout="$input_limit" -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/artifacts/$name-" \
    "$root/build-fuzz/corpus/$name" "$root/build-fuzz/seeds/$name" >"$root/build-fuzz/logs/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -a '^stat::number_of_executed_units' "$root/build-fuzz/logs/$name.log" | awk '{print $2}') inputs, nothing found"
  else
    echo "fuzz $name: FOUND SOMETHING (build-fuzz/logs/$name.log):"
    grep -a -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$root/build-fuzz/logs/$name.log" | head -8
    return 1
  fi
}
export -f run_one
input_limit=$((5 * ${NORVI_TEST_TIME_SCALE:-1}))
export root seconds input_limit
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
