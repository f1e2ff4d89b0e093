#!/usr/bin/env bash
# A burst of presses on the vibrato lever, hundreds a second with every
# button: afterwards the face on show and the sample set played agree.
#   lever_burst_test.sh PROGRAM TOOLS PLAIN_FACE_BMP VIBRATO_FACE_BMP
PROGRAM=$1 TOOLS=$2 PLAIN_FACE=$3 VIBRATO_FACE=$4
source "$(dirname "$0")/session.sh"

start_display
start_program
sleep 0.3
xdotool mousemove $((win_x + 43)) $((win_y + 200))
for button in 1 2 3 1 2 3; do xdotool click --repeat 40 --delay 4 "$button"; done
sleep 0.1
if (expect_face "$VIBRATO_FACE") 2>/dev/null; then expected=e3v.wav; else expected=e3.wav; fi
expect_face "$([ $expected = e3v.wav ] && echo "$VIBRATO_FACE" || echo "$PLAIN_FACE")"
move 98 214 0.1    # lower key 2, the first key since the burst
move 185 214       # lower key 5
"$TOOLS/wm_delete" "$window"
expect_exit_0
last=$(heard | awk '{print $NF}')
[ "$last" = "$expected" ] || fail "the face shows the set of $expected, but $last sounded"
echo "lever burst test passed ($expected)"
