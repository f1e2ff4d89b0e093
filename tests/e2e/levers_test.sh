#!/usr/bin/env bash
# The levers in the running window: the vibrato lever swaps face and sample
# set, at most once per half second; the power lever ends the program.
#   levers_test.sh PROGRAM TOOLS PLAIN_FACE_BMP VIBRATO_FACE_BMP
PROGRAM=$1 TOOLS=$2 PLAIN_FACE=$3 VIBRATO_FACE=$4
source "$(dirname "$0")/session.sh"

start_display
start_program
sleep 0.3          # past the start-up lock
move 123 214       # lower key 3
# Vibrato lever: on, then again 0.1 s later, within the lock: nothing changes.
# One xdotool for both, so that a busy machine cannot stretch the gap.
xdotool mousemove $((win_x + 43)) $((win_y + 200)) click 1 sleep 0.1 click 3
sleep 0.15
expect_face "$VIBRATO_FACE"
move 123 214 0.6   # key 3 again, now with vibrato; the lock runs out
click 43 200 2     # vibrato off, with another button
expect_face "$PLAIN_FACE"
move 123 214
move 17 200        # onto the power lever: off the keys, silence
click 17 200       # power lever
expect_exit_0
expect_heard "c3.wav - c3v.wav - c3.wav -"
echo "levers test passed"
