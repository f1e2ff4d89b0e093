#!/usr/bin/env bash
# Request to first frame at a real sound server's sink, for the program's
# player and for SDL2_mixer, on SDL's `pulseaudio` and `pipewire` backends
# at periods of 128, 256 and 512 frames, idle and with both cores busy.
#
#   bench/sink_latency.sh [BUILD_DIR [REQUESTS]]     (defaults: build, 30)
#
# LOADS, BACKENDS, PERIODS and PLAYERS (space-separated; defaults "idle
# busy", "pulseaudio pipewire", "128 256 512", "ours mixer") pick rows.
#
# Starts a private PipeWire server (tests/support/private_pipewire.sh) and
# prints a table. Each configuration plays REQUESTS notes, each from
# silence, while sink_recorder records the null sink's monitor; the
# monitor's own lag is measured first (sink_recorder --calibrate) and taken
# out. "Busy" runs two endless shell loops, one per core, meanwhile.
# Columns: the graph's quantum while the notes played; request (Play
# returning) to the note's first frame at the sink; "rendered to sink",
# from the player's callback rendering that frame to the sink (our player
# only); the median time Play (or SDL2_mixer's load and play) took, which
# the latency does not include; the notes with silence in them while they held (underruns), the
# gaps and their frames in all; the requests measured; the graph cycles
# the recorder missed (notes whose start falls in one are not measured).
# After each load's rows, a control: a plain PipeWire stream (no SDL)
# playing a constant for as long as a row's notes hold in all (a quarter
# second each); its gaps are the machine's and the server's.
# The figures are noisy when something else runs on the machine: check
# `uptime` first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
requests=${2:-30}
bin=$build/bench

if [ -z "${PRIVATE_PIPEWIRE_SINK:-}" ]; then
  exec tests/support/private_pipewire.sh run "$0" "$build" "$requests"
fi

work=$(mktemp -d)
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

"$bin/sink_recorder" --calibrate "$work/calibration" >"$work/calibration.txt" || {
  cat "$work/calibration.txt" >&2
  echo "sink_latency: the monitor's lag is not steady; no figures" >&2
  exit 1
}
lag=$(awk '/^monitor_lag_quanta/ {print $2}' "$work/calibration.txt")

echo "$(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg); PipeWire $(pipewire --version | awk '/libpipewire/ {print $NF; exit}'), SDL $(pkg-config --modversion sdl2)"
clicks=$(grep -c 'quanta after its cycle' "$work/calibration.txt")
echo "monitor lag, calibrated: $lag graph cycle(s), the same for all $clicks clicks at quanta 128 to 1024"
echo "$requests requests per row"
echo
printf '%-16s %-10s %6s %5s %7s | %7s %7s %7s | %8s | %7s | %-17s | %-8s | %s\n' \
  player backend period load quantum median p90 max "rendered" "Play()" "gaps notes/n/frms" "measured" "recorder drops"
printf '%-16s %-10s %6s %5s %7s | %23s | %8s | %7s |\n' "" "" frames "" frames "request to sink, ms" "to sink" "ms"

for load in ${LOADS:-idle busy}; do
  if [ "$load" = busy ]; then
    for _ in 1 2; do bash -c 'while :; do :; done' & busy+=($!); done
  fi
  for backend in ${BACKENDS:-pulseaudio pipewire}; do
    for period in ${PERIODS:-128 256 512}; do
      for player in ${PLAYERS:-ours mixer}; do
        rec=$work/$player-$backend-$period-$load
        "$bin/sink_recorder" "$rec" 300 & recorder=$!
        for ((i = 0; i < 200; i++)); do [ -e "$rec.ready" ] && break; sleep 0.05; done
        status=0
        SDL_AUDIODRIVER=$backend "$bin/sink_latency" play "$player" "$period" "$requests" "$rec.log" \
          >"$rec.play" 2>&1 || status=$?
        kill -INT "$recorder"
        wait "$recorder" || true
        name=SdlSamplePlayer
        [ "$player" = mixer ] && name=SDL2_mixer
        if [ "$status" != 0 ]; then
          printf '%-16s %-10s %6s %5s   (did not play: %s)\n' "$name" "$backend" "$period" "$load" "$(tail -n 1 "$rec.play")"
          continue
        fi
        "$bin/sink_latency" analyze "$player" "$rec.log" "$rec" "$lag" >"$rec.figures" 2>&1 || true
        awk -v name="$name" -v backend="$backend" -v period="$period" -v load="$load" '
          /^requests/ { n = $2; measured = $4; early = $10 }
          /^latency_ms/ { med = $3; p90 = $5; max = $7 }
          /^render_to_sink_ms/ { r2s = $3 == "nan" ? "-" : $3 }
          /^play_cost_ms/ { cost = $3 }
          /^gaps/ { gaps = $3 "/" $5 "/" $7 }
          /^capture_delay_ms/ { drops = $7 }
          /^quantum/ { q = $2 }
          END { printf "%-16s %-10s %6s %5s %7s | %7s %7s %7s | %8s | %7s | %-17s | %-8s | %s\n",
                       name, backend, period, load, q, med, p90, max, r2s, cost, gaps, measured "/" n, drops
                if (early > 0) printf "  %d notes reached the sink before they were asked for: the calibration is wrong\n", early }' "$rec.figures"
        rm -f "$rec.f32"
      done
    done
  done
  # The control: a plain PipeWire stream playing a constant, the same time
  # as a row's notes hold in all; its gaps are the machine's and the
  # server's, not a player's.
  for period in ${PERIODS:-128 256 512}; do
    held=$((requests / 4))
    "$bin/sink_recorder" --control "$period" "$held" "$work/control" |
      awk -v load="$load" '{ printf "%-16s %-10s %6s %5s %7s | %-23s | %8s | %7s | %-17s | %ss held | %s\n",
                                  "control stream", "native", $3, load, $3, "", "-", "-", "-/" $7 "/" $9, $5, $11 }'
  done
  stop_busy
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
