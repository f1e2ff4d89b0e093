#!/usr/bin/env bash
# Each start step that can fail says in words which one failed, and why: one
# line, "tavlinor: <step>: <why>", and status 1. The why is SDL's message, or
# says that SDL gave none (some of SDL's backends fail without one). The
# display steps fail for real (a video driver that does not exist, a Wayland
# socket that is not there); the later steps fail through a preloaded library
# that makes one SDL call of the program fail.
#   wayland_start_failures_test.sh PROGRAM FAILING_SDL_LIBRARY
set -uo pipefail
PROGRAM=$1 FAILING_SDL=$2

runtime=$(mktemp -d)  # an XDG_RUNTIME_DIR with no Wayland socket in it
trap 'rm -rf "$runtime"' EXIT
# The library is not built with AddressSanitizer, whose runtime then does
# not come first in a sanitized build of the program.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
failures=0

# expect PATTERN SETTINGS...: runs the program with the settings (no display,
# SDL's dummy drivers unless they say otherwise) and checks that it ends with
# status 1 and writes exactly one line matching the extended regular
# expression PATTERN, anchored at both ends.
expect() {
  local pattern=$1 out status=0
  shift
  out=$(timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$@" "$PROGRAM" 2>&1) || status=$?
  if [ "$status" != 1 ] || [ "$(wc -l <<<"$out")" != 1 ] || ! [[ $out =~ ^$pattern$ ]]; then
    echo "FAIL with $*: status $status, wrote '$out', expected one line matching '$pattern'"
    failures=$((failures + 1))
  else
    echo "ok: $out"
  fi
}

# TEXT as an extended regular expression that matches only TEXT.
literally() { sed 's/[][\\.*^$(){}?+|]/\\&/g' <<<"$1"; }

# expect_failed_call CALL AT MESSAGE STEP: the AT-th call of SDL function
# CALL fails with SDL's message MESSAGE (none if empty); the program names
# STEP and gives MESSAGE, or says that SDL gave none.
expect_failed_call() {
  local call=$1 at=$2 message=$3 step=$4 driver=$5 why
  why=${message:-"SDL gave no reason${driver:+ (video driver $driver)}"}
  expect "$(literally "tavlinor: $step: $why")" LD_PRELOAD="$FAILING_SDL" \
    TAVLINOR_FAIL_CALL="$call" TAVLINOR_FAIL_AT="$at" TAVLINOR_FAIL_MESSAGE="$message"
}

# The display, for real.
expect "tavlinor: cannot connect to a display: .+" SDL_VIDEODRIVER=no-such-driver
expect "tavlinor: cannot connect to a display: .+" SDL_VIDEODRIVER=wayland WAYLAND_DISPLAY=wayland-absent

#                  call                    at  SDL's message     step                                                 driver
expect_failed_call SDL_Init                1   ""                "cannot start SDL's timers"                          ""
expect_failed_call SDL_InitSubSystem       1   ""                "cannot connect to a display"                        ""
expect_failed_call SDL_CreateWindow        1   ""                "cannot create the window"                           dummy
expect_failed_call SDL_CreateWindow        1   "Out of windows"  "cannot create the window"                           dummy
expect_failed_call SDL_LoadBMP_RW          1   ""                "cannot load the window icon"                        dummy
expect_failed_call SDL_LoadBMP_RW          2   "Out of memory"   "cannot load the plain face"                         dummy
expect_failed_call SDL_LoadBMP_RW          3   ""                "cannot load the vibrato face"                       dummy
expect_failed_call SDL_GetWindowSurface    1   ""                "cannot get the window's surface"                    dummy
expect_failed_call SDL_ConvertSurface      1   ""                "cannot convert a face to the window's pixel format" dummy
expect_failed_call SDL_UpdateWindowSurface 1   ""                "cannot draw the window"                             dummy

[ "$failures" = 0 ] || { echo "$failures start failures said the wrong thing"; exit 1; }
echo "start failures test passed"
