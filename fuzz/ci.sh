#!/usr/bin/env bash
# The fuzz targets in CI: builds every target in the check build (tools/check_build.sh), then runs
# each on its fresh seeds for a bounded time (KORVANE_FUZZ_SECONDS per target, default 20). KORVANE_FUZZ_TOTAL_SECONDS,
# when set, bounds the runs of all targets together (in wall time): each target gets the smaller of
# its own seconds and an even share of what is left, at least 1 s, so the stage stays within
# budget as targets are added. Any crash, hang, leak or sanitizer report fails the run; the crash inputs
# stay in fuzz/corpus-work/TARGET/.
#   fuzz/ci.sh [TARGET...]   (default: every fuzz/*_fuzz.cpp)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The fuzz targets live in the check build, beside the tests, linked against the same objects.
build=${KORVANE_FUZZ_BUILD_DIR:-${KORVANE_CHECK_BUILD_DIR:-$root/build/check}}
export KORVANE_FUZZ_BUILD_DIR=$build

if (($#)); then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source")
    targets+=("${name%_fuzz.cpp}")
  done
fi

build_targets=(korvane-fuzz-seeds)
for target in "${targets[@]}"; do build_targets+=("${target}_fuzz"); done
KORVANE_CHECK_BUILD_DIR=$build "$root/tools/check_build.sh" "${build_targets[@]}" >/dev/null || {
  echo "fuzz: the fuzz targets do not build" >&2
  exit 1
}

# The targets run side by side, KORVANE_FUZZ_JOBS at a time (default: the processors), each on
# one core and in its own work folder; the budget is wall time, so it is shared out as that many
# cores' worth.
jobs=${KORVANE_FUZZ_JOBS:-$(nproc)}
((jobs < 1)) && jobs=1
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
total=${KORVANE_FUZZ_TOTAL_SECONDS:-0}
runs_start=$SECONDS
left=${#targets[@]}
running=0
# One target's run; its verdict goes to a file of its own (the runs finish in any order).
run_one() {
  local target=$1 seconds=$2
  local log="$build/fuzz-$target.log"
  # KORVANE_FUZZ_ARGS: further libFuzzer options for every target (test.sh fixes the seed).
  # shellcheck disable=SC2086
  if KORVANE_FUZZ_NO_BUILD=1 "$root/fuzz/run.sh" "$target" "$seconds" ${KORVANE_FUZZ_ARGS:-} >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$')
    echo "fuzz $target: ok, ${runs:-?} runs in ${seconds}s" >"$results/$target.ok"
  else
    {
      echo "fuzz $target: FAILED (log $log)"
      grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5
    } >"$results/$target.failed"
  fi
}
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  seconds=${KORVANE_FUZZ_SECONDS:-20}
  if ((total > 0)); then
    share=$(((total - (SECONDS - runs_start)) * jobs / left))
    ((share < seconds)) && seconds=$share
    ((seconds < 1)) && seconds=1
  fi
  left=$((left - 1))
  run_one "$target" "$seconds" &
  running=$((running + 1))
done
wait
passed=0
failed=0
for target in "${targets[@]}"; do
  if [[ -f "$results/$target.ok" ]]; then
    cat "$results/$target.ok"
    passed=$((passed + 1))
  else
    if [[ -f "$results/$target.failed" ]]; then cat "$results/$target.failed"; else echo "fuzz $target: FAILED (no verdict)"; fi
    failed=$((failed + 1))
  fi
done
echo "fuzz targets: $passed clean, $failed with findings, $((SECONDS - runs_start)) s of runs"
((failed == 0))
