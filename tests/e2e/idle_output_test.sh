#!/usr/bin/env bash
# While nobody can play, the program leaves the sound server alone: with the
# pointer outside the window its stream stops running within a few seconds
# and the null sink suspends; the pointer coming back onto a key plays the
# key's note at the sink. Runs inside tests/support/private_pipewire.sh run,
# on the program's own choice of audio driver unless SDL_AUDIODRIVER names
# one.
#
#   idle_output_test.sh PROGRAM
PROGRAM=$1
TOOLS=
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/../support/private_pipewire.sh"
: "${PRIVATE_PIPEWIRE_SINK:?run this through tests/support/private_pipewire.sh run}"

recorder=
stop_recorder() {
  [ -n "$recorder" ] || return 0
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null || true
  recorder=
}
trap 'stop_recorder; cleanup' EXIT

# Waits up to $1 seconds for command $2... to succeed, looking every 0.2 s.
within() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 5; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}
streams() { private_pipewire_client_nodes "$program_pid"; }
stream_runs() { grep -q ' running' <<<"$(streams)"; }
sink_suspended() { [ "$(private_pipewire_sink_state)" = SUSPENDED ]; }

start_display
# The pointer stays parked outside, where start_display put it.
SDL_VIDEODRIVER=x11 "$PROGRAM" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tavlinor$' | head -n 1) ||
  fail "no window appeared: $(cat "$work/program.log")"
eval "$(xdotool getwindowgeometry --shell "$window")"
win_x=$X win_y=$Y

# It plays at first: a device is open and its stream runs.
within 5 stream_runs || fail "the program's stream never ran: '$(streams)'; $(cat "$work/program.log")"

# Nobody plays: within a few seconds the stream stops running, and with
# nothing else playing into it the sink suspends.
within 8 eval '! stream_runs' || fail "the program's stream still runs with the pointer outside: '$(streams)'"
within 10 sink_suspended ||
  fail "the null sink does not suspend: $(private_pipewire_sink_state); the program's stream: '$(streams)'"
echo "asleep: sink $(private_pipewire_sink_state); the program's stream: '$(streams)'"

# The pointer comes back straight onto a key (e3.wav): its note reaches the
# sink. Recording the monitor wakes the sink first.
parecord --device="$PRIVATE_PIPEWIRE_SINK.monitor" --raw --format=float32le --channels=1 --rate=48000 \
  --latency-msec=20 >"$work/sink.f32" &
recorder=$!
sleep 0.5
move 185 214 1
stop_recorder
peak=$(sox -t raw -r 48000 -e floating-point -b 32 -c 1 "$work/sink.f32" -n stat 2>&1 |
  awk '/Maximum amplitude/ {print $3}')
echo "awake again: the sink's peak while the pointer was on the key: $peak"
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.1) }' || fail "no note reached the sink (peak ${peak:-none})"
stream_runs || fail "the program's stream does not run with the pointer on a key: '$(streams)'"

kill -TERM "$program_pid"
expect_exit_0
