#!/usr/bin/env bash
# Installs what is missing, then builds the check build once (tools/check_build.sh: clang with
# AddressSanitizer and UBSan, the engine as one shared library), runs every test in it, and runs
# each fuzz target, linked against the same objects, briefly on seeds made by our own writers
# (fixed seed, so a run repeats what was run before), as many side by side as there are cores. Fuzzing here has a total budget
# (KORVANE_FUZZ_SECONDS per target, default 5, and KORVANE_FUZZ_TOTAL_SECONDS for all, default
# 180); long runs are fuzz/run.sh's. Between the two, the event-freeing check runs again in a
# release build. The closing lines say how long each stage and the whole took.
set -euo pipefail
cd "$(dirname "$0")"

stage_times=()
stage_start=$SECONDS
# Closes the running stage: its time goes into the summary printed at exit, pass or fail.
end_stage() {
  stage_times+=("$1 $((SECONDS - stage_start)) s")
  stage_start=$SECONDS
}
print_times() {
  local status=$?
  local line
  for line in "${stage_times[@]}"; do echo "test.sh time: $line"; done
  echo "test.sh time: total $SECONDS s"
  exit "$status"
}
trap print_times EXIT

./deps/install.sh
jobs=$(nproc)
export KORVANE_CHECK_BUILD_DIR=$PWD/build/check
./tools/check_build.sh
end_stage build
(
  # intercept_tls_get_addr=0: this runtime guesses where a library's thread-local block starts
  # from the 16 bytes before it whenever the block lies 16 bytes past a page boundary, and with
  # this C library those bytes are the allocator's own, so now and then the leak checker scanned
  # a made-up range at exit and crashed (any test that loads the GL driver, at random).
  export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export KORVANE_HEADLESS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null
  ctest --test-dir build/check --output-on-failure -j "$jobs" --timeout 300 && exit 0
  # Should the leak checker's own thread still crash at exit, which says nothing about the test,
  # such tests (and those that waited on them) run once more. Any other failure, a leak report or
  # a memory error among them, fails at once.
  python3 tools/ci/only_tool_crashes.py build/check/Testing/Temporary/LastTest.log || exit 1
  echo "test.sh: the leak checker itself crashed in the tests above; running them once more"
  ctest --test-dir build/check --output-on-failure --rerun-failed -j "$jobs" --timeout 300
) || { end_stage tests; exit 1; }
end_stage tests
# The event-freeing check once more in a build without the sanitizer (the release build's
# options, with the tests): there a freed block is handed out again at once, filled with junk, and
# every branch must end as clean as it did under the sanitizer.
release_tests=$PWD/build/release-tests
if [[ -f "$release_tests/CMakeCache.txt" ]] &&
  ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$release_tests/CMakeCache.txt"; then
  rm -rf "$release_tests"
fi
cmake -G Ninja -S . -B "$release_tests" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=ON >/dev/null
cmake --build "$release_tests" -j "$jobs" --target test_app_event_frees test_app_event_frees_reload ||
  { end_stage "release build"; exit 1; }
end_stage "release build"
(
  export KORVANE_HEADLESS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null
  ctest --test-dir "$release_tests" --output-on-failure -j "$jobs" --timeout 300 -R '^test_app_event_frees'
) || { end_stage "release tests"; exit 1; }
end_stage "release tests"
if [[ "${KORVANE_SKIP_FUZZ:-0}" != 1 ]]; then
  KORVANE_FUZZ_BUILD_DIR=$KORVANE_CHECK_BUILD_DIR KORVANE_FUZZ_SECONDS=${KORVANE_FUZZ_SECONDS:-5} KORVANE_FUZZ_TOTAL_SECONDS=${KORVANE_FUZZ_TOTAL_SECONDS:-180} \
    KORVANE_FUZZ_ARGS=${KORVANE_FUZZ_ARGS:--seed=1} ./fuzz/ci.sh || { end_stage fuzzing; exit 1; }
  end_stage fuzzing
fi
