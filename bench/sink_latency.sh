#!/usr/bin/env bash
# Request to first frame at a real sound server's sink, in one run: the
# program's player as it comes (its native PipeWire output) at periods of
# 64, 128 and 256 frames, and at 256 without real-time priority; the player
# on SDL's `pipewire` and `pulseaudio` backends and SDL2_mixer on SDL's
# `pipewire` backend at 256; and the control (a plain PipeWire stream
# playing the same notes the same way) at each native period; at rest and
# with both cores busy. About five minutes with the defaults.
#
#   bench/sink_latency.sh [BUILD_DIR [REQUESTS]]     (defaults: build, 30)
#
# LOADS (default "idle busy") and ROWS pick rows; a row is
# PLAYER:BACKEND:PERIOD, PLAYER one of
#   native   PipeWireOutput, driven directly by a render function that plays
#            the note as the player does (its VoiceMixer, 3 ms fade-in), the
#            note loaded in Play() and handed over through an atomic slot
#   ours     the program's LoopingPlayer: on SDL's BACKEND, or with
#            BACKEND "-" on its default order (SDL_AUDIODRIVER unset), which
#            plays through its native PipeWire output; the table's backend
#            column names the output that played
#   mixer    SDL2_mixer on SDL's BACKEND
#   control  the same voice on a stream made with libpipewire alone
#            (RT_PROCESS, client-rt.conf), without PipeWireOutput
# (BACKEND is "-" for native and control). A fourth field, ":nort", runs
# the row with no way to real-time priority (tests/support/
# without_real_time.sh), as for a user whose system grants none: the
# rendering thread then stays at normal priority.
#
# Starts a private PipeWire server (tests/support/private_pipewire.sh) and
# prints a table. Each row plays REQUESTS notes, each from silence, while
# sink_recorder records the null sink's monitor; the monitor's own lag is
# measured first (sink_recorder --calibrate) and taken out. "Busy" runs two
# endless shell loops, one per core, meanwhile.
# Columns (one Markdown table per load): the graph's quantum while the
# notes played; request (Play returning) to the note's first frame at the
# sink, median, p90 and max; "sink after render", median, from the render
# function having rendered that frame to the sink playing it (not known for
# SDL2_mixer; slightly negative when the sink plays it in the very cycle
# that rendered it, since a cycle's time is its start); the median time
# Play (or SDL2_mixer's load and play) took, which the latency does not
# include; dropouts: the notes with silence in them while they held, of
# the requests, and the silent frames in all; the requests measured; the
# graph cycles the recorder missed (notes whose start falls in one are not
# measured); the thread that rendered, its scheduling class and priority
# as `ps -L -o comm,cls,rtprio` shows them (TS: its nice value instead);
# that thread's minor page faults and involuntary context switches over the
# measured notes (a real-time thread that faults or is preempted while
# playing can miss a cycle; both are 0 when it is not the cause).
# The control's dropouts are the machine's and the server's. The figures
# are noisy when something else runs on the machine: the load average is
# printed before and after each load's rows. SINK_LATENCY_KEEP=DIR keeps
# each row's raw lines there (its play output, request log, and the
# analysis with each dropout's place and time at the sink), numbered in the
# order the rows ran: bench/dropout_causes.py reads them with a scheduling
# trace to tell who was late at each dropout.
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

rows=${ROWS:-ours:-:64 ours:-:128 ours:-:256 ours:-:256:nort control:-:64 control:-:128 control:-:256 ours:pipewire:256 ours:pulseaudio:256 mixer:pipewire:256}

echo "$(nproc) cores; PipeWire $(pipewire --version | awk '/libpipewire/ {print $NF; exit}'), SDL $(pkg-config --modversion sdl2); $(uname -r)"
clicks=$(grep -c 'quanta after its cycle' "$work/calibration.txt")
echo "monitor lag, calibrated: $lag graph cycle(s), the same for all $clicks clicks at quanta 128 to 1024"
echo "$requests requests per row"

row_number=0
for load in ${LOADS:-idle busy}; do
  echo
  echo "$load: load average before $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  # A Markdown table, one per load, ready to paste.
  printf '| %-16s | %-10s | %6s | %5s | %7s | %10s | %7s | %7s | %21s | %10s | %-21s | %-8s | %10s | %-22s | %15s |\n' \
    player backend period load quantum "median, ms" "p90, ms" "max, ms" "sink after render, ms" "Play(), ms" "dropouts notes/n/frms" measured "rec. drops" "render thread" "faults/preempts"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' ------------------ ------------ -------: ------ --------: \
    -----------: --------: --------: ----------------------: -----------: ----------------------- ---------- -----------: ------------------------ -----------------:
  if [ "$load" = busy ]; then
    for _ in 1 2; do bash -c 'while :; do :; done' & busy+=($!); done
  fi
  for row in $rows; do
    IFS=: read -r player backend period rt <<<"$row"
    rec=$work/$player-$backend-$period-$load-$rt
    "$bin/sink_recorder" "$rec" 300 & recorder=$!
    for ((i = 0; i < 200; i++)); do [ -e "$rec.ready" ] && break; sleep 0.05; done
    status=0
    run=(env -u SDL_AUDIODRIVER)
    [ "$backend" = - ] || run=(env SDL_AUDIODRIVER="$backend")
    [ "$rt" = nort ] && run=(tests/support/without_real_time.sh "${run[@]}")
    "${run[@]}" "$bin/sink_latency" play "$player" "$period" "$requests" "$rec.log" >"$rec.play" 2>&1 || status=$?
    kill -INT "$recorder"
    wait "$recorder" || true
    case $player in
      ours) name=LoopingPlayer ;;
      mixer) name=SDL2_mixer ;;
      native) name=PipeWireOutput ;;
      control) name="control stream" ;;
    esac
    [ "$rt" = nort ] && name="$name*"
    if [ "$backend" = - ]; then
      backend=$(awk '/^output/ {print $2}' "$rec.play")
      case $backend in pipewire_\(native\) | libpipewire) backend=native ;; esac
    fi
    if [ "$status" != 0 ]; then
      printf '| %-16s | %-10s | %6s | %5s |   (did not play: %s)\n' "$name" "$backend" "$period" "$load" "$(tail -n 1 "$rec.play")"
      continue
    fi
    "$bin/sink_latency" analyze "$player" "$rec.log" "$rec" "$lag" >"$rec.figures" 2>&1 || true
    if [ -n "${SINK_LATENCY_KEEP:-}" ]; then
      # Each row's raw lines, numbered in the order the rows ran.
      row_number=$((row_number + 1))
      kept=$SINK_LATENCY_KEEP/$(printf %02d $row_number)-$(basename "$rec")
      cp "$rec.play" "$kept.play"; cp "$rec.log" "$kept.log"
      SINK_LATENCY_VERBOSE=1 "$bin/sink_latency" analyze "$player" "$rec.log" "$rec" "$lag" >"$kept.figures" 2>&1 || true
    fi
    thread=$(awk '/^render_thread/ {print $2, $3, $4}' "$rec.play")
    cost=$(awk '/^render_cost/ {print $3 "/" $5}' "$rec.play")
    awk -v name="$name" -v backend="$backend" -v period="$period" -v load="$load" -v thread="$thread" -v cost="$cost" '
      /^requests/ { n = $2; measured = $4; early = $10 }
      /^latency_ms/ { med = $3; p90 = $5; max = $7 }
      /^render_to_sink_ms/ { r2s = $3 == "nan" ? "-" : $3 }
      /^play_cost_ms/ { playCost = $3 }
      /^gaps/ { gaps = $3 "/" n "/" $7 }
      /^capture_delay_ms/ { drops = $7 }
      /^quantum/ { q = $2 }
      END { printf "| %-16s | %-10s | %6s | %5s | %7s | %10s | %7s | %7s | %21s | %10s | %-21s | %-8s | %10s | %-22s | %15s |\n",
                   name, backend, period, load, q, med, p90, max, r2s, playCost, gaps, measured "/" n, drops, thread, cost
            if (early > 0) printf "  %d notes reached the sink before they were asked for: the calibration is wrong\n", early }' "$rec.figures"
    rm -f "$rec.f32"
  done
  stop_busy
  echo
  echo "$load: load average after $(cut -d' ' -f1-3 /proc/loadavg)"
done
case " $rows " in *:nort\ *) echo; echo "*: with no way to real-time priority (no CAP_SYS_NICE, RLIMIT_RTPRIO or RTKit)" ;; esac
