#!/usr/bin/env bash
# Figures for the running program, measured with public tools on a private X
# display: time from launch to the window showing its face, CPU used while
# idle, and peak memory (/proc/PID/status and /usr/bin/time -v).
#   bench/window_figures.sh PROGRAM [idle-seconds]
# Uses SDL's dummy audio driver, which wakes like a real device (one period
# at a time) but needs no sound card.
set -euo pipefail
program=$(realpath "$1")
idle=${2:-10}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
xdotool mousemove 0 0

plate=E1E4E6  # pixel (230, 20) of the plain face
runs=5
total=0
for run in $(seq $runs); do
  start=$(date +%s%N)
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$program" 2>/dev/null &
  pid=$!
  # The face is on screen once a pixel of the name plate shows the plate's
  # colour. Each look takes a few milliseconds, which count too.
  until win=$(xdotool search --pid "$pid" --onlyvisible --name '^Tavlinor$' 2>/dev/null | head -n 1) &&
    [ -n "$win" ]; do sleep 0.002; done
  eval "$(xdotool getwindowgeometry --shell "$win")"
  until [ "$(xwd -root -silent | convert "xwd:-[1x1+$((X + 230))+$((Y + 20))]" -format '%[hex:p{0,0}]' info:)" = "$plate" ]; do :; done
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  total=$((total + ms))
  echo "run $run: launch to face on screen ${ms} ms"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
echo "launch to face on screen, mean of $runs: $((total / runs)) ms"

SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy /usr/bin/time -v "$program" 2>"$work/time" &
timed=$!
sleep 1
pid=$(pgrep -n -f "^$program")
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpu)
sleep "$idle"
after=$(cpu)
echo "idle CPU over ${idle} s: $(awk -v t=$((after - before)) -v hz="$ticks" -v s="$idle" 'BEGIN {printf "%.2f", 100 * t / hz / s}') % of one core"
grep -E 'VmHWM|VmRSS' "/proc/$pid/status" | tr -s ' \t' ' '
kill -TERM "$pid"
wait "$timed" || true
grep -E 'Maximum resident set size' "$work/time" | sed 's/^\s*//'
