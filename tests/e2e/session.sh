# Shared steps of the window tests: a private X display, the program started
# on it with SDL's disk audio driver, the real pointer moved with xdotool,
# screenshots of the window. Sourced by the test scripts, which set:
#   PROGRAM   the tavlinor executable (its sample set lies beside it)
#   TOOLS     the folder holding audio_trace and wm_delete
set -euo pipefail

work=$(mktemp -d)
xvfb_pid=
program_pid=

cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && cp -r "$work" /tmp/e2e-work || true; rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

start_display() {
  Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(cat "$work/display")"
  # Outside where the window will appear, so that it is not mapped under the pointer.
  xdotool mousemove 0 0
}

# Starts the program and waits for its window; sets window, win_x, win_y, win_w, win_h.
start_program() {
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
    "$PROGRAM" >"$work/program.log" 2>&1 &
  program_pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tavlinor$' | head -n 1) ||
    fail "no window appeared: $(cat "$work/program.log")"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
  sleep 0.2  # let the first frame reach the screen
}

# Moves the real pointer to pixel (x, y) of the client area, then waits $3 seconds.
move() {
  xdotool mousemove $((win_x + $1)) $((win_y + $2))
  sleep "${3:-0.3}"
}

# Presses and releases mouse button $3 (default 1) at pixel (x, y) of the client area.
click() {
  xdotool mousemove $((win_x + $1)) $((win_y + $2)) click "${3:-1}"
  sleep 0.15
}

# Fails unless the client area shows, pixel for pixel, the face in BMP file $1.
expect_face() {
  local shot="$work/shot.png" ref="$work/ref.png" differing
  xwd -root -silent | convert xwd:- -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage "$shot"
  convert "$1" -crop "${win_w}x${win_h}+0+0" +repage "$ref"
  differing=$(compare -metric AE "$ref" "$shot" null: 2>&1 || true)
  [ "$differing" = 0 ] || fail "the window does not show $(basename "$1"): $differing pixels differ"
}

# Waits for the program to end; fails unless its status is 0.
expect_exit_0() {
  local status=0
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" = 0 ] || fail "the program ended with status $status: $(cat "$work/program.log")"
}

# The sample files heard, in order: stretches shorter than 30 ms (ramps) are
# left out, "-" is silence, and repeats of one sound are folded into one.
heard() {
  "$TOOLS/audio_trace" "$work/audio.raw" "$(dirname "$(realpath "$PROGRAM")")" |
    awk '$2 >= 30 && $1 != "?" { if ($1 != last) printf "%s ", $1; last = $1 }' | sed 's/ $//'
}

expect_heard() {
  local got
  got=$(heard)
  [ "$got" = "$1" ] || fail "heard '$got', expected '$1'"
}
