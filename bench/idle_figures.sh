#!/usr/bin/env bash
# The program while nobody plays: what it costs idle, whether the sound
# server may suspend the sink meanwhile, and how soon a note sounds once the
# pointer comes back. On a private X display (SDL's x11 video driver: with
# the offscreen or dummy driver SDL polls for events every millisecond) and
# a private PipeWire server with a null sink (tests/support/private_pipewire.sh).
#
#   bench/idle_figures.sh [BUILD_DIR [SECONDS [NOTES]]]     (defaults: build, 30, 5)
#   bench/idle_figures.sh --costs [BUILD_DIR [SECONDS]]      (defaults: build, 20)
#
# --costs measures only what the program spends (CPU of all its threads, and
# their wake-ups: voluntary and involuntary context switches; the program's
# own figures, not the X server's or the sound server's), over SECONDS each,
# in three states, on the program's default order:
#   - no sound server at all, the pointer outside (started without one);
#   - the sound server gone while the program ran, the pointer outside;
#   - the server up, the pointer resting inside the window on a silent area
#     (the output awake, its stream running, nothing sounding);
#   - next to it, with the program asleep (pointer outside), a bare
#     RT_PROCESS stream at 256 frames held open and silent (sink_latency's
#     control stream, `sink_latency hold`): what the output's cycles cost.
# Goals: the first two at most 0.05 % of a core and 2 wake-ups a second;
# the third adds nothing to the output's own cycles (about one wake-up per
# 256-frame cycle, 187.5 a second, on PipeWire's data thread).
#
# The audio driver is the program's own choice unless SDL_AUDIODRIVER names one.
#
# 1. With the pointer parked outside the window, waits SETTLE seconds
#    (default 8: the program's quiet limit, then the session manager's
#    suspend delay), then over SECONDS: the CPU time of all the program's
#    threads (from /proc/PID/task/*/schedstat, in ns, and from the clock
#    ticks of /proc/PID/task/*/stat), and its wake-ups (voluntary and
#    involuntary context switches, /proc/PID/task/*/status), in all and per
#    thread; then the state of the null sink (pactl) and of the program's
#    own stream (its node in pw-dump).
# 2. The first note after entering: sink_recorder records the sink while
#    the pointer comes from outside straight onto a key, NOTES times, each
#    after WAKE_WAIT seconds (default 5) outside (with TRAVEL_MS set, it
#    enters over the grille, on no zone, and reaches the key that many
#    milliseconds later, as a stylus coming in from the edge would); next
#    to it, 20 notes
#    played with the pointer inside (from the grille, which plays the
#    silent file, onto the key). Each note is timed from the X server
#    having moved the pointer to the note's first frame at the sink
#    (pointer_note), so the figures include the event's way through SDL,
#    the window, the loader and the output. A recorder on the sink's
#    monitor keeps the sink running: the first note after entering does
#    not include the sink's own resume (on real hardware, opening the card
#    again).
#
# Goal: idle at most 0.05 % of a core and 2 wake-ups a second, the sink
# suspended, and the first note after entering within the p90 of the notes
# played inside. Other programs on the machine disturb the figures: the
# load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
costs=0
if [ "${1:-}" = --costs ]; then
  costs=1
  shift
fi
build=$(realpath "${1:-build}")
seconds=${2:-$([ "$costs" = 1 ] && echo 20 || echo 30)}
notes=${3:-5}
settle=${SETTLE:-8}
wake_wait=${WAKE_WAIT:-5}
travel_ms=${TRAVEL_MS:-0}
program=$build/bin/tavlinor
bin=$build/bench

if [ -z "${PRIVATE_PIPEWIRE_SINK:-}" ]; then
  if [ "$costs" = 1 ]; then
    exec tests/support/private_pipewire.sh run --no-server "$0" --costs "$build" "$seconds"
  fi
  exec tests/support/private_pipewire.sh run "$0" "$build" "$seconds" "$notes"
fi

. tests/support/private_pipewire.sh
work=$(mktemp -d)
xvfb_pid='' program_pid='' recorder=''
cleanup() {
  [ -n "$recorder" ] && { kill -INT "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null || true; }
  [ -n "$program_pid" ] && { kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null || true; }
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

echo "$(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg); SDL $(pkg-config --modversion sdl2)," \
  "PipeWire $(pipewire --version | awk '/libpipewire/ {print $NF; exit}'); audio driver: ${SDL_AUDIODRIVER:-(the default order)}"
[ "$costs" = 1 ] && echo "program: $program"

[ "$costs" = 1 ] || "$bin/sink_recorder" --calibrate "$work/calibration" >"$work/calibration.txt" || {
  cat "$work/calibration.txt" >&2
  echo "idle_figures: the monitor's lag is not steady; no figures" >&2
  exit 1
}
[ "$costs" = 1 ] || lag=$(awk '/^monitor_lag_quanta/ {print $2}' "$work/calibration.txt")

# -noreset: without it Xvfb starts afresh when its last client leaves (the
# pointer_note below), putting the pointer back in the middle of the screen,
# where the window then appears under it.
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp -noreset 5>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
"$bin/pointer_note" move 0 0 >/dev/null

SDL_VIDEODRIVER=x11 "$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tavlinor$' | head -n 1) || {
  cat "$work/program.log" >&2
  echo "idle_figures: no window" >&2
  exit 1
}
eval "$(xdotool getwindowgeometry --shell "$window")"
win_x=$X win_y=$Y
key=($((win_x + 185)) $((win_y + 214)))     # a key of the lower row
grille=($((win_x + 20)) $((win_y + 100)))   # on no zone: plays the silent file
outside=(0 0)

# One line per thread of process $1 (the program by default): tid name
# run_ns ticks switches voluntary.
threads() {
  local t
  for t in /proc/"${1:-$program_pid}"/task/*; do
    printf '%s %s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")" \
      "$(sed -E 's/^.*\) //' "$t/stat" | awk '{print $12 + $13}')" \
      "$(awk '/ctxt_switches/ {n += $2} /^voluntary_ctxt/ {v = $2} END {print n, v}' "$t/status")"
  done
}

program_nodes() { private_pipewire_client_nodes "$program_pid"; }

# The program's (or process $2's) CPU (schedstat, all threads) and
# wake-ups over $1 seconds: "CPU_% WAKEUPS_PER_S VOLUNTARY_PER_S".
spent() {
  threads "${2:-}" >"$work/spent.before"
  sleep "$1"
  threads "${2:-}" >"$work/spent.after"
  awk -v s="$1" 'FILENAME ~ /before$/ { run[$1] = $3; sw[$1] = $5; vol[$1] = $6; next }
    ($1 in run) { R += $3 - run[$1]; S += $5 - sw[$1]; V += $6 - vol[$1]
                  if (($5 - sw[$1]) / s >= 0.5) t = t sprintf(" %s %.1f", $2, ($5 - sw[$1]) / s) }
    END { printf "%.3f %.1f %.1f%s\n", 100 * R / 1e9 / s, S / s, V / s, t }' "$work/spent.before" "$work/spent.after"
}
# One line of figures (with the machine's load average at its end), then
# the threads that woke at least every other second, with their wake-ups a
# second.
report() {
  local cpu wakes vol busy
  read -r cpu wakes vol busy <<<"$2"
  printf '  %-48s CPU %6.3f %% of a core, %6.1f wake-ups/s (%5.1f voluntary); load %s\n' "$1" "$cpu" "$wakes" \
    "$vol" "$(cut -d' ' -f1 /proc/loadavg)"
  [ -z "$busy" ] || echo "    by thread (wake-ups/s): $busy"
}

if [ "$costs" = 1 ]; then
  echo
  echo "what the program spends, over $seconds s each (all its threads):"
  sleep 3
  report "no sound server, pointer outside:" "$(spent "$seconds")"
  private_pipewire_start_server >/dev/null
  # The server up: a note, then the pointer resting on the grille (silence).
  "$bin/pointer_note" move "${grille[@]}" >/dev/null
  sleep 0.5
  "$bin/pointer_note" move "${key[@]}" >/dev/null
  sleep 1
  "$bin/pointer_note" move "${grille[@]}" >/dev/null
  sleep 4
  report "pointer resting inside, on $(program_nodes | cut -d' ' -f1):" "$(spent "$seconds")"
  "$bin/pointer_note" move "${outside[@]}" >/dev/null
  sleep 4  # the program's output sleeps (its quiet limit)
  "$bin/sink_latency" hold control 256 $((seconds + 10)) >"$work/control.out" 2>&1 &
  control_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/control.out" && break; sleep 0.1; done
  if grep -q '^ready' "$work/control.out"; then
    sleep 2
    report "a bare RT_PROCESS stream at 256 frames, silent:" "$(spent "$seconds" "$control_pid")"
  else
    echo "  the bare stream did not start: $(cat "$work/control.out")"
  fi
  kill "$control_pid" 2>/dev/null
  wait "$control_pid" 2>/dev/null || true
  private_pipewire_stop_server
  sleep 5
  report "server gone meanwhile, pointer outside:" "$(spent "$seconds")"
  echo "  the program's standard error:"
  sed 's/^/    /' "$work/program.log"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi


sink_state() { private_pipewire_sink_state; }

sleep "$settle"
threads >"$work/before"
sleep "$seconds"
threads >"$work/after"
ps -L -o tid=,cls=,rtprio= -p "$program_pid" >"$work/sched"
hz=$(getconf CLK_TCK)

echo
echo "idle, pointer outside, over $seconds s (after $settle s):"
awk -v s="$seconds" -v hz="$hz" -v totals="$work/totals" '
  FILENAME ~ /sched$/ { cls[$1] = $2 " " $3; next }
  FILENAME ~ /before$/ { run[$1] = $3; tick[$1] = $4; sw[$1] = $5; vol[$1] = $6; next }
  { dr = $3 - run[$1]; dt = $4 - tick[$1]; ds = $5 - sw[$1]
    R += dr; T += dt; S += ds; V += $6 - vol[$1]
    line[++n] = sprintf("  %-16s %7d %-6s %9.1f %9.3f", $2, $1, cls[$1], ds / s, 100 * dr / 1e9 / s) }
  END {
    printf "  CPU %.3f %% of a core (schedstat; clock ticks: %.2f %%), %.1f wake-ups a second in all\n",
           100 * R / 1e9 / s, 100 * T / hz / s, S / s
    printf "  (context switches: %.1f/s voluntary, %.1f/s involuntary, which a busy machine inflates)\n",
           V / s, (S - V) / s
    printf "%.3f %.1f\n", 100 * R / 1e9 / s, S / s > totals
    printf "  %-16s %7s %-6s %9s %9s\n", "thread", "tid", "sched", "wakes/s", "CPU %"
    for (i = 1; i <= n; ++i) print line[i] }' "$work/sched" "$work/before" "$work/after"
ended=$(cut -d' ' -f1 "$work/after" | grep -cvxF -f - <(cut -d' ' -f1 "$work/before") || true)
echo "  threads that ended meanwhile (not counted): $ended"
idle_sink=$(sink_state)
echo "  null sink: $idle_sink; the program's stream: $(program_nodes)"

# Notes at the sink.
"$bin/sink_recorder" "$work/rec" 600 &
recorder=$!
for _ in $(seq 200); do [ -e "$work/rec.ready" ] && break; sleep 0.05; done
: >"$work/awake" ; : >"$work/wake"
"$bin/pointer_note" move "${grille[@]}" >/dev/null
sleep 0.5
for _ in $(seq 20); do
  "$bin/pointer_note" move "${key[@]}" >>"$work/awake"
  sleep 0.35
  "$bin/pointer_note" move "${grille[@]}" >/dev/null
  sleep 0.3
done
states=()
for _ in $(seq "$notes"); do
  "$bin/pointer_note" move "${outside[@]}" >/dev/null
  sleep "$wake_wait"
  states+=("$(program_nodes)")
  if [ "$travel_ms" -gt 0 ]; then
    "$bin/pointer_note" move "${grille[@]}" >/dev/null
    sleep "$(awk -v t="$travel_ms" 'BEGIN {print t / 1000}')"
  fi
  "$bin/pointer_note" move "${key[@]}" >>"$work/wake"
  sleep 0.5
done
"$bin/pointer_note" move "${outside[@]}" >/dev/null
sleep 0.2
kill -INT "$recorder"
wait "$recorder" || true
recorder=

onsets() {
  local ns
  while read -r ns; do "$bin/pointer_note" onset "$work/rec" "$lag" "$ns"; done <"$1"
}
summary() {
  grep -v none | sort -n | awk '{ v[++n] = $1 } END {
    if (n == 0) { print "no note reached the sink"; exit }
    printf "median %.2f p90 %.2f max %.2f ms (%d notes)", v[int((n + 1) / 2)], v[int(0.9 * (n - 1) + 1.5)], v[n], n }'
}
onsets "$work/awake" >"$work/awake.ms"
onsets "$work/wake" >"$work/wake.ms"
echo
echo "pointer move to the note's first frame at the sink (monitor lag $lag cycle(s)):"
echo "  inside, awake:              $(summary <"$work/awake.ms")"
echo "  entering after ${wake_wait} s outside, key ${travel_ms} ms after: $(tr '\n' ' ' <"$work/wake.ms")ms"
echo "  the program's stream just before each entry: ${states[*]}"
echo
read -r cpu wakes <"$work/totals"
p90=$(summary <"$work/awake.ms" | awk '{print $4}')
late=$(awk -v p="$p90" '$1 == "none" || $1 > p' "$work/wake.ms" | wc -l)
verdict() { if [ "$1" = 1 ]; then echo met; else echo "NOT met"; fi; }
echo "goal: idle CPU <= 0.05 % ($cpu %): $(verdict "$(awk -v c="$cpu" 'BEGIN {print c <= 0.05}')");" \
  "wake-ups <= 2/s ($wakes/s): $(verdict "$(awk -v w="$wakes" 'BEGIN {print w <= 2}')");" \
  "sink suspended ($idle_sink): $(verdict "$([ "$idle_sink" = SUSPENDED ] && echo 1)");" \
  "every first note after entering within the awake p90 ($late of $notes later): $(verdict "$([ "$late" = 0 ] && echo 1)")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
