#!/usr/bin/env bash
# The program as a user meets it: a window titled "Tavlinor" of 393 x 241
# pixels showing the plain face, placed by the window manager, movable and
# closable only; the pointer plays the keys it moves over and
# falls silent off the instrument, also when it leaves the window straight
# from a key; the close button ends the program with status 0.
#   window_test.sh PROGRAM TOOLS PLAIN_FACE_BMP
PROGRAM=$1 TOOLS=$2 PLAIN_FACE=$3
source "$(dirname "$0")/session.sh"

start_display
start_program
[ "$(xdotool getwindowname "$window")" = Tavlinor ] || fail "wrong caption"
[ "$win_w" = 393 ] && [ "$win_h" = 241 ] || fail "client area is ${win_w}x${win_h}"
expect_wm_hints
expect_face "$PLAIN_FACE"

move 86 214        # lower key 1
move 95 220 0.2    # still key 1
move 330 40        # name plate: the note goes on
move 260 214       # lower key 8
move 92 190        # upper key 1½
xdotool mousemove $((win_x + 200)) $((win_y + win_h + 40))  # straight off the window, downwards
sleep 0.3
move 123 214       # lower key 3
move 20 20 0.4     # grille
"$TOOLS/wm_delete" "$window"
expect_exit_0
expect_heard "a2.wav a3.wav a#2.wav - c3.wav -"
echo "window test passed"
