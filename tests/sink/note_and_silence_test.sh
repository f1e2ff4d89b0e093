#!/usr/bin/env bash
# A note reaches a real sound server's sink, and the silent file silences
# it, on the SDL audio driver named by SDL_AUDIODRIVER, or, with it unset,
# on the player's default order, which must then play through its native
# PipeWire stream (node "tavlinor" of application "Tavlinor"). Runs inside
# tests/support/private_pipewire.sh run, which provides the server.
#
#   note_and_silence_test.sh SINK_PROBE SAMPLE_DIR
#
# Records the null sink's monitor while sink_probe plays a2.wav and then
# QUIET2.WAV, stops the recording while the player still runs, and lets
# sink_probe check the recording.
set -euo pipefail
probe=$1 samples=$2
: "${PRIVATE_PIPEWIRE_SINK:?run this through tests/support/private_pipewire.sh run}"
driver=${SDL_AUDIODRIVER-}

work=$(mktemp -d)
recorder='' player=''
cleanup() {
  [ -n "$player" ] && { rm -f "$work/marker"; kill "$player" 2>/dev/null; wait "$player" 2>/dev/null || true; }
  [ -n "$recorder" ] && { kill "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

parecord --device="$PRIVATE_PIPEWIRE_SINK.monitor" --raw --format=float32le --channels=1 --rate=48000 \
  --latency-msec=20 >"$work/sink.f32" &
recorder=$!

"$probe" play "$samples" "$work/marker" >"$work/probe.out" &
player=$!
until [ -e "$work/marker" ]; do
  kill -0 "$player" 2>/dev/null || { cat "$work/probe.out"; echo "the player ended early" >&2; exit 1; }
  sleep 0.05
done
# The player is still holding the device: what was recorded up to now is
# the note, then what QUIET2.WAV left. The server's graph shows whose
# stream it is.
pw-dump >"$work/graph.json"
kill -INT "$recorder"
wait "$recorder" || true
recorder=
rm -f "$work/marker"
wait "$player"
player=
cat "$work/probe.out"
if [ -n "$driver" ]; then
  grep -qx "driver $driver" "$work/probe.out" || { echo "SDL did not use $driver" >&2; exit 1; }
else
  # The native stream's own names; SDL's streams take the program's file
  # name (pulseaudio) or "SDL Application" (pipewire) instead.
  grep -q '"node.name": "tavlinor"' "$work/graph.json" && grep -q '"application.name": "Tavlinor"' "$work/graph.json" ||
    { echo "the player's native PipeWire stream (node tavlinor) is not in the graph" >&2; exit 1; }
fi
"$probe" check "$work/sink.f32"
