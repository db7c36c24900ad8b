#!/usr/bin/env bash
# Builds one fuzz target in the check build (tools/check_build.sh) and runs it for a bounded time
# on its seeds.
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# TARGET is the name of fuzz/TARGET_fuzz.cpp (e.g. catalog). The seeds are made fresh by the
# project's own writers (korvane-fuzz-seeds) into fuzz/corpus-work/TARGET/seeds; the growing corpus
# stays in fuzz/corpus-work/TARGET/corpus and a crash input is written beside it. Exits non-zero on
# any crash, hang, leak or sanitizer report.
# Environment: KORVANE_FUZZ_BUILD_DIR (default the check build, build/check), KORVANE_FUZZ_WORK (default
# fuzz/corpus-work), KORVANE_FUZZ_NO_BUILD=1 to skip the build step (ci.sh builds once),
# KORVANE_FUZZ_TIMEOUT (seconds one input may take, default 30: the pattern matcher's step budget
# alone takes several seconds under the sanitizers before it gives up).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 2)); then
  echo "usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [[ ! -f "$root/fuzz/${target}_fuzz.cpp" ]]; then
  echo "no such fuzz target: $target (targets: $(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp//' | tr '\n' ' '))" >&2
  exit 2
fi
build=${KORVANE_FUZZ_BUILD_DIR:-${KORVANE_CHECK_BUILD_DIR:-$root/build/check}}
work=${KORVANE_FUZZ_WORK:-$root/fuzz/corpus-work}/$target

if [[ "${KORVANE_FUZZ_NO_BUILD:-0}" != 1 ]]; then
  KORVANE_CHECK_BUILD_DIR=$build "$root/tools/check_build.sh" "${target}_fuzz" korvane-fuzz-seeds >/dev/null
fi

mkdir -p "$work/corpus"
rm -rf "$work/seeds" "$work/tmp"
mkdir -p "$work/seeds" "$work/tmp"
# The target's private game folder lives under its own work folder, so one left by a crash is
# cleared by the next run of the same target and never mixes with anything else in /tmp.
export KORVANE_FUZZ_TMP="$work/tmp"
( cd "$work" && "$build/fuzz/korvane-fuzz-seeds" "$target" "$work/seeds" )

# The run's own sanitizer settings, whatever the caller (test.sh) exported for the unit tests
# (intercept_tls_get_addr=0 for the reason test.sh gives). The game's crash filter takes the fault
# signals first and then hands them to the handler that was there before it, the sanitizer's:
# handle_sigill and handle_abort make that the sanitizer's for a target's own trap and for an
# abort too, so the report names the place and the fuzzer keeps the input that caused it.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:intercept_tls_get_addr=0:handle_sigill=1:handle_abort=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export KORVANE_HEADLESS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null
# -close_fd_mask=1: the readers' own stdout notes ("File not found.") would drown the report.
exec "$build/fuzz/${target}_fuzz" "$work/corpus" "$work/seeds" \
  -max_total_time="$seconds" -timeout="${KORVANE_FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$work/" -close_fd_mask=1 -print_final_stats=1 "$@"
