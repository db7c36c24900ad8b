#!/usr/bin/env bash
# A first start on a desktop: the game started directly (no settings yet, so the defaults' full
# screen at the desktop's size) on an X server whose only screen is 1280x1024 and offers no
# 1024x768 mode. The window must cover the screen, show a drawn frame and the run end with status 0
# at the input's Esc, and the settings it writes must hold the desktop's size; asked for a size
# larger than the screen, the game must end with "Error opening video" on stderr and a status other
# than 0, at once under scripted input (nobody to click the box) and at a stop signal with a person
# at the controls (the box may wait for a click).
#   first_start_test.sh KORVANE DEMO_DIR WORK_DIR PYTHON SCREEN_LIT
set -uo pipefail
korvane=$(realpath "$1") demo_dir=$(realpath "$2") work=$(realpath -m "$3") python=$4 screen_lit=$(realpath "$5")
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "first start: $*" >&2
  exit 1
}

xvfb_pid=""
game_pid=""
cleanup() {
  [[ -n "$game_pid" ]] && kill "$game_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
# The server picks a free display number and writes it to the file; its root is black, so only
# what the game draws lights the screen. It never resets: by default an X server resets whenever
# its last client leaves, and a game connecting while the server resets after one of the polls
# below finds no display at all.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -br -noreset -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n 1 "$work/display")"

# Under the leak checker (the check build), what the window system's libraries keep for the life
# of the process is theirs, not ours.
printf '%s\n' leak:libdbus-1 leak:libX11 leak:libxcb leak:libGLX leak:libEGL leak:libgallium leak:libLLVM \
  leak:libSDL2 >"$work/leaks.supp"
export LSAN_OPTIONS=suppressions=$work/leaks.supp

# One run of the game in its own fresh user folders, on the X server, without sound; its input
# from the script, or with INPUT_SCRIPT empty from the devices, as a person at the controls.
# timeout runs in the foreground: otherwise it follows every signal it passes on with a SIGCONT,
# and a game already ending by itself under the leak checker (which stops its threads to scan
# them) could lose a stop to that SIGCONT and never end.
INPUT_SCRIPT=$work/input.txt
start_game() {
  local name=$1
  shift
  mkdir -p "$work/$name/home" "$work/$name/documents" "$work/$name/config"
  (cd "$demo_dir" && exec env -u KORVANE_HEADLESS DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    ALSOFT_DRIVERS=null HOME="$work/$name/home" XDG_DOCUMENTS_DIR="$work/$name/documents" \
    XDG_CONFIG_HOME="$work/$name/config" KORVANE_FRAME_MS=20 KORVANE_MAX_FRAMES=5000 \
    KORVANE_INPUT_SCRIPT="$INPUT_SCRIPT" timeout --foreground 600 "$korvane" -noabout "$@") >"$work/$name/out.txt" 2>&1 &
  game_pid=$!
}
# Esc ends the flight the demo's show hands to the player.
printf '520 key 41 1\n522 key 41 0\n' >"$work/input.txt"

start_game default
covered=0
drawn=""
while kill -0 "$game_pid" 2>/dev/null; do
  # The tree goes to a file first: a window that goes away during the walk fails xwininfo, and
  # with pipefail that would hide a match.
  DISPLAY="$display" xwininfo -root -tree >"$work/tree.txt" 2>&1
  if grep '"VexaNL"' "$work/tree.txt" | grep -q ' 1280x1024+0+0 '; then
    covered=1
    DISPLAY="$display" xwd -root -silent >"$work/screen.xwd" 2>/dev/null &&
      read -r width height lit < <("$python" "$screen_lit" "$work/screen.xwd") &&
      [[ "$width" == 1280 && "$height" == 1024 ]] && "$python" -c "import sys; sys.exit(not float('$lit') > 0.01)" &&
      { drawn=$lit; break; }
  fi
  sleep 0.2
done
wait "$game_pid"
status=$?
game_pid=""
[[ $status == 0 ]] || fail "the default start ended with status $status: $(cat "$work/default/out.txt")"
((covered)) || fail "the game's window never covered the 1280x1024 screen; the server's windows last:
$(cat "$work/tree.txt")
the game said: $(cat "$work/default/out.txt")"
[[ -n "$drawn" ]] || fail "the full-screen window showed no drawn frame"
grep -q 'Flight finished: the demo ends.' "$work/default/documents/Korvane/VexaNL/demo-report.txt" ||
  fail "the demo did not reach its end"
registry="$work/default/config/korvane/registry.xml"
for value in 'VideoWidth" type="dword" dword="1280"' 'VideoHeight" type="dword" dword="1024"'; do
  grep -q "name=\"$value" "$registry" || fail "the settings written do not hold $value: $(grep Video "$registry")"
done
echo "first start: full screen over 1280x1024, $drawn of the screen lit, status 0, the desktop's size kept"

start_game oversize -x 1600 -y 1200
wait "$game_pid"
status=$?
game_pid=""
[[ $status != 0 ]] || fail "a 1600x1200 full screen on a 1280x1024 screen ended with status 0"
grep -q 'Error opening video' "$work/oversize/out.txt" || fail "the oversize start did not say \"Error opening video\""
echo "first start: 1600x1200 refused with status $status"

# The same with a person at the controls: the error box waits for a click where the X server has
# the fonts to draw it, and a stop signal must end the game meanwhile. Where no box can be drawn
# the game has ended by itself already; either way it ends, not through its status 0.
INPUT_SCRIPT=""
start_game attended -x 1600 -y 1200
for _ in $(seq 600); do
  grep -q 'Error opening video' "$work/attended/out.txt" && break
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'Error opening video' "$work/attended/out.txt" || fail "the attended oversize start did not say \"Error opening video\" on stderr"
sleep 1
kill -TERM "$game_pid" 2>/dev/null
status=""
for _ in $(seq 300); do
  if ! kill -0 "$game_pid" 2>/dev/null; then
    wait "$game_pid"
    status=$?
    break
  fi
  sleep 0.1
done
[[ -n "$status" ]] || fail "SIGTERM did not end a game whose error box waited"
game_pid=""
[[ $status != 0 ]] || fail "the attended oversize start ended with status 0"
echo "first start: with a person at the controls the error box ended at SIGTERM, status $status"
