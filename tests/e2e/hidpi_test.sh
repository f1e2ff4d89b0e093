#!/usr/bin/env bash
# The window follows the desktop's DPI setting (the Xft.dpi resource): at 192
# dpi it is drawn twice as large, its face scaled with nearest neighbour, and
# a glide over the keys plays the same notes as at 96 dpi, points beside the
# dividing lines included; the vibrato lever works at its scaled place. At 144
# dpi the scale is 2 (1.5 rounds up); with the setting removed, 1 again.
#   hidpi_test.sh PROGRAM TOOLS PLAIN_FACE_BMP VIBRATO_FACE_BMP
PROGRAM=$1 TOOLS=$2 PLAIN_FACE=$3 VIBRATO_FACE=$4
source "$(dirname "$0")/session.sh"

# Face pixels at scale 1, in pairs straddling a dividing line: keys 1|2, keys
# 2|3, the upper row (1½) over the lower (key 1), keys 7|8, then the grille.
glide=(97 214  98 214  122 214  123 214  92 201  92 203  247 214  248 214  20 100)

# Starts the program at the current setting; fails unless it draws at scale $1.
start_at_scale() {
  start_program
  [ "$win_w" = $((393 * $1)) ] && [ "$win_h" = $((241 * $1)) ] ||
    fail "at scale $1 the client area is ${win_w}x${win_h}"
  expect_wm_hints
  expect_face "$PLAIN_FACE" "$1"
}

# Glides over the keys, switches vibrato on and plays key 3, all at scale $1,
# then closes the window; sets `got` to what was heard.
play_at_scale() {
  local s=$1 i
  sleep 0.2  # past the start-up lock
  for ((i = 0; i < ${#glide[@]}; i += 2)); do move $((glide[i] * s)) $((glide[i + 1] * s)) 0.15; done
  click $((43 * s)) $((200 * s))      # the vibrato lever
  expect_face "$VIBRATO_FACE" "$s"
  move $((123 * s)) $((214 * s))     # key 3, now with vibrato
  "$TOOLS/wm_delete" "$window"
  expect_exit_0
  got=$(heard)
}

expected="a2.wav b2.wav c3.wav a#2.wav a2.wav g3.wav a3.wav - c3v.wav"

start_display 1600x1200
set_dpi 192
start_at_scale 2
play_at_scale 2
at_2x=$got
[ "$at_2x" = "$expected" ] || fail "at 192 dpi heard '$at_2x', expected '$expected'"

set_dpi 144
start_at_scale 2
"$TOOLS/wm_delete" "$window"
expect_exit_0

set_dpi
start_at_scale 1
play_at_scale 1
at_1x=$got
[ "$at_1x" = "$at_2x" ] || fail "at 96 dpi heard '$at_1x', at 192 dpi '$at_2x'"
echo "HiDPI test passed"
