#!/usr/bin/env bash
# A headless game stopped by a terminal's Ctrl+C or a service manager's stop: once the demo's
# flight is under way, SIGTERM (then, in a second run, SIGINT) must end the game through its
# normal shutdown: status 0, the settings saved, and the flight never finished.
#   stop_signal_test.sh KORVANE DEMO_DIR WORK_DIR
set -uo pipefail
korvane=$(realpath "$1") demo_dir=$(realpath "$2") work=$(realpath -m "$3")
rm -rf "$work"
mkdir -p "$work"
game_pid=""
cleanup() { [[ -n "$game_pid" ]] && kill -KILL "$game_pid" 2>/dev/null; }
trap cleanup EXIT
fail() {
  echo "stop signal: $*" >&2
  [[ -n "${out:-}" && -f "$out" ]] && cat "$out" >&2
  exit 1
}

for signal in TERM INT; do
  run="$work/$signal"
  mkdir -p "$run/home" "$run/documents" "$run/config"
  report="$run/documents/Korvane/VexaNL/demo-report.txt"
  out="$run/out.txt"
  # Every frame takes 20 ms, so the flight lasts ten seconds of real time: time enough to be
  # stopped in. Nobody is at the controls; the frame bound only ends a game that ignores the signal.
  (cd "$demo_dir" && exec env KORVANE_HEADLESS=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null \
    HOME="$run/home" XDG_DOCUMENTS_DIR="$run/documents" XDG_CONFIG_HOME="$run/config" KORVANE_FRAME_MS=20 \
    KORVANE_MAX_FRAMES=20000 "$korvane") >"$out" 2>&1 &
  game_pid=$!
  flying=0
  for _ in $(seq 6000); do
    kill -0 "$game_pid" 2>/dev/null || break
    if grep -q "demo: Flight: nobody is at the controls" "$report" 2>/dev/null; then
      flying=1
      break
    fi
    sleep 0.05
  done
  ((flying)) || fail "SIG$signal: the flight never began"
  kill -"$signal" "$game_pid"
  # Far longer than a shutdown takes; a game that ignores the signal flies on to its own end.
  status=""
  for _ in $(seq 1200); do
    if ! kill -0 "$game_pid" 2>/dev/null; then
      wait "$game_pid"
      status=$?
      break
    fi
    sleep 0.1
  done
  [[ -n "$status" ]] || fail "SIG$signal: the game did not end"
  game_pid=""
  grep -q "demo: Flight finished" "$report" && fail "SIG$signal: the game flew on to its end instead of stopping"
  [[ "$status" == 0 ]] || fail "SIG$signal: the game ended with status $status, not through its normal shutdown"
  [[ -s "$run/config/korvane/registry.xml" ]] || fail "SIG$signal: the normal shutdown did not save the settings"
done
echo "stop signal: SIGTERM and SIGINT each ended the headless game through its normal shutdown"
