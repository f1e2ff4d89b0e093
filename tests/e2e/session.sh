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

# Starts a private X display, of size $1 (default 800x600). -noreset keeps the
# resource database (set_dpi) when the last client goes.
start_display() {
  Xvfb -displayfd 5 -screen 0 "${1:-800x600}x24" -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(cat "$work/display")"
  # Outside where the window will appear, so that it is not mapped under the pointer.
  xdotool mousemove 0 0
}

# Sets the desktop's DPI setting, as desktops do from their scaling control,
# for programs started from now on; with no argument, unsets it.
set_dpi() {
  if [ -n "${1:-}" ]; then echo "Xft.dpi: $1" | xrdb -nocpp -merge; else xrdb -nocpp -remove; fi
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

# Fails unless the client area shows, pixel for pixel, the face in BMP file $1,
# scaled $2 times (default 1) with nearest neighbour. On a busy machine the
# new face may reach the screen late, so it looks again for up to 2 seconds.
expect_face() {
  local shot="$work/shot.png" ref="$work/ref.png" differing
  convert "$1" -scale "$((${2:-1} * 100))%" -crop "${win_w}x${win_h}+0+0" +repage "$ref"
  for _ in $(seq 10); do
    xwd -root -silent | convert xwd:- -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage "$shot"
    differing=$(compare -metric AE "$ref" "$shot" null: 2>&1 || true)
    [ "$differing" = 0 ] && return 0
    sleep 0.2
  done
  fail "the window does not show $(basename "$1"): $differing pixels differ"
}

# Fails unless the window manager hints leave placement to the window manager
# (no user- or program-specified position), keep the size fixed at the
# window's size, and allow only moving and closing, with a border and a title.
expect_wm_hints() {
  local hints motif
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  motif=$(xprop -id "$window" _MOTIF_WM_HINTS)
  ! grep -qi 'specified location' <<<"$hints" || fail "a position is specified: $hints"
  grep -q "minimum size: $win_w by $win_h" <<<"$hints" && grep -q "maximum size: $win_w by $win_h" <<<"$hints" ||
    fail "the size is not fixed at ${win_w}x${win_h}: $hints"
  # flags functions|decorations, functions move|close, decorations border|title
  [ "$motif" = "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0xa, 0x0, 0x0" ] || fail "motif hints: $motif"
}

# Waits for the program to end; fails unless its status is 0.
expect_exit_0() {
  local status=0
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" = 0 ] || fail "the program ended with status $status: $(cat "$work/program.log")"
}

# What recording $1 (default: the program's) is made of: audio_trace's lines.
trace() {
  "$TOOLS/audio_trace" "${1:-$work/audio.raw}" "$(dirname "$(realpath "$PROGRAM")")"
}

# The sample files heard, in order, in a trace on standard input: stretches
# shorter than 30 ms (ramps) are left out, "-" is silence, and repeats of one
# sound are folded into one. The silence before the first sound is left out
# too: how much of it there is depends on how long the program waited for
# the first move, not on what it played (an output asleep by then, as on a
# busy machine where the window takes seconds to appear, starts a new
# recording as it wakes).
heard_in_trace() {
  awk '$2 >= 30 && $1 != "?" { if ($1 != last && (last != "" || $1 != "-")) printf "%s ", $1; last = $1 }' |
    sed 's/ $//'
}

# The sample files heard in the program's recording.
heard() {
  trace | heard_in_trace
}

expect_heard() {
  local got
  got=$(heard)
  [ "$got" = "$1" ] || fail "heard '$got', expected '$1'"
}
