#!/usr/bin/env bash
# A screen locker comes up while the pointer rests on a key and its note
# sounds: a client takes the pointer and the keyboard and maps a full-screen
# window over everything, as X11 screen lockers do. The note falls silent at
# once, and with nobody able to play, the sound output goes to sleep. As the
# locker goes, the pointer is back over the window, as after any entry: the
# output wakes and the key under the pointer plays. A second lock, during
# which the pointer goes away: after it, the pointer coming straight onto
# another key plays it. Both orders that lockers use: grab first (a leave
# and a return made by the grab, which SDL does not report), and map first
# (ordinary ones, which SDL reports).
#   screen_lock_test.sh PROGRAM TOOLS
PROGRAM=$1 TOOLS=$2
source "$(dirname "$0")/session.sh"

locker_pid=
trap '[ -n "$locker_pid" ] && kill "$locker_pid" 2>/dev/null; cleanup' EXIT

# The disk audio output writes its recording as it plays, and stops when
# the output sleeps (a new recording starts as it wakes).
size() { stat -c %s "$work/audio.raw"; }
output_asleep() {
  local before
  before=$(size)
  sleep 0.5
  [ "$(size)" = "$before" ]
}

start_display
for order in grab-first map-first; do
  xdotool mousemove 0 0  # outside where the window will appear
  start_program
  move 185 214 0.5  # lower key 5: e3.wav

  lock() {
    coproc LOCKER { "$TOOLS/screen_lock" "$order" "$work/audio.raw"; }
    locker_pid=$LOCKER_PID
    read -r -t 10 word locked_at <&"${LOCKER[0]}" && [ "$word" = locked ] || fail "$order: the locker did not lock"
  }
  unlock() {
    echo >&"${LOCKER[1]}"
    read -r -t 10 word <&"${LOCKER[0]}" && [ "$word" = unlocked ] || fail "$order: the locker did not unlock"
    wait "$locker_pid" || fail "$order: the locker failed"
    locker_pid=
  }

  lock
  # The output sleeps 3 s after the last sound once the pointer is outside.
  asleep=no
  for _ in $(seq 16); do output_asleep && asleep=yes && break; done
  cp "$work/audio.raw" "$work/locked.raw"
  trace "$work/locked.raw" >"$work/locked.trace"
  got=$(heard_in_trace <"$work/locked.trace")
  [ "$got" = "e3.wav -" ] || fail "$order: heard '$got' behind the lock, expected 'e3.wav -'"
  # Where the last silence begins against where the lock began, in the
  # recording's milliseconds (192 bytes each).
  silent_at=$(awk '{ at += $2 } END { print at - $2 }' "$work/locked.trace")
  echo "$order: silent $((silent_at - locked_at / 192)) ms after the lock began"
  [ "$asleep" = yes ] || fail "$order: the sound output still runs behind the lock"
  unlock
  awake=no
  for _ in $(seq 4); do output_asleep || { awake=yes && break; }; done
  [ "$awake" = yes ] || fail "$order: the sound output did not wake as the pointer came back"

  lock
  xdotool mousemove 0 0
  sleep 0.3
  unlock
  move 86 214 0.5  # straight onto lower key 1: a2.wav
  "$TOOLS/wm_delete" "$window"
  expect_exit_0
  got=$(heard)
  [ "$got" = "e3.wav - a2.wav" ] || fail "$order: heard '$got' after the first lock, expected 'e3.wav - a2.wav'"
done
echo "screen lock test passed"
