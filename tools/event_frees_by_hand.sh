#!/usr/bin/env bash
# The event-freeing matrix whole, by hand: every record at every place (no picks) and every change
# of the raiser's own records, with the observer, cut into SHARES shares played JOBS at a time from
# the given build's test program.
#   tools/event_frees_by_hand.sh BUILD_DIR SHARES [JOBS] [FIRST] [LAST]
# Each share writes its log to BUILD_DIR/event_frees_by_hand/SHARES/<share>.log and one line to
# summary.txt there ("share i/n: passed|failed in s"). A share whose log says it passed is not
# played again, so a run cut short goes on where it stopped; a share cut short is played again.
# Each share keeps to one processor (the job's slot): a process that has moved between processors
# makes every page its forks copy flush the old processors' tables too, and on a virtual machine
# those calls cost more than the copies (a fifth of the run's time, here).
# The branches cost far more than in ./test.sh's parts (every record of every kind, each with its
# saves written and read back in forked processes), so a whole run takes hours: see README.md.
set -uo pipefail
if (($# < 2)); then
  sed -n '2,5p' "$0" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shares=$2
jobs=${3:-2}
first=${4:-0}
last=${5:-$((shares - 1))}
program=$build/tests/test_app_event_frees
if [[ ! -x $program ]]; then
  echo "no test program at $program (build the target test_app_event_frees first)" >&2
  exit 2
fi
out=$build/event_frees_by_hand/$shares
mkdir -p "$out"

play() {
  local share=$1 log=$out/$1.log start=$SECONDS status
  if [[ -f $log ]] && grep -q '^\[  PASSED  \] 1 test' "$log"; then return 0; fi
  (
    cd "$build/tests" || exit 1
    export KORVANE_HEADLESS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1
    export LP_NUM_THREADS=2 ALSOFT_DRIVERS=null KORVANE_JUNK_FREES=1 LD_BIND_NOW=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:malloc_context_size=5:quarantine_size_mb=64
    export KORVANE_EVENT_FREES_OBSERVE=1 KORVANE_EVENT_FREES_SHARD=$share/$shares
    unset KORVANE_EVENT_FREES_PICKS
    exec taskset -c "$((SLOT % $(nproc)))" "$program" --gtest_brief=1 --gtest_filter=EventFrees.NoRaiserUsesWhatItsEventFreed
  ) >"$log" 2>&1
  status=$?
  echo "share $share/$shares: $([[ $status == 0 ]] && echo passed || echo failed) in $((SECONDS - start)) s" >>"$out/summary.txt"
  return $status
}
export -f play
export out build shares program
seq "$first" "$last" | xargs -P "$jobs" --process-slot-var=SLOT -I{} bash -c 'play {}'
status=$?
passed=$(grep -l '^\[  PASSED  \] 1 test' "$out"/*.log 2>/dev/null | wc -l)
echo "event frees by hand: $passed of $shares shares have passed so far (logs in $out)"
exit $((status != 0))
