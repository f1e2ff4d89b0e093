#!/usr/bin/env bash
# A private PulseAudio sound server for tests, as a desktop without PipeWire
# has one: `pulseaudio` itself on a D-Bus session bus of its own, in a
# temporary XDG_RUNTIME_DIR and HOME, with a null sink ("nullsink") as the
# default output, and the modules such a desktop uses to suspend an idle
# sink. No PipeWire server runs there (its socket is absent), though
# libpipewire is installed. It needs no sound card, works as root (libpulse
# then starts no server by itself), shares nothing with a desktop session on
# the same machine, and stops only what it started, by pid.
#
#   private_pulseaudio.sh run CMD [ARG...]
#       starts a server, runs CMD with the environment below, stops the
#       server and the bus and removes the folder; exits with CMD's status
#       (or 1 when the server does not come up, 77 when pulseaudio is not
#       installed).
#
# Environment for CMD: XDG_RUNTIME_DIR (pulse/native lives there), HOME,
# PIPEWIRE_RUNTIME_DIR (the same folder, with no PipeWire socket in it),
# DBUS_SESSION_BUS_ADDRESS, and PRIVATE_PIPEWIRE_SINK=nullsink (the name the
# tests' sink recorder reads: record nullsink.monitor). PULSE_SERVER,
# PIPEWIRE_REMOTE and PIPEWIRE_LATENCY are unset, as on a desktop, so that
# clients find the server through XDG_RUNTIME_DIR. The server's log is in
# $XDG_RUNTIME_DIR/log/pulseaudio.log.
#
# Needs: pulseaudio pulseaudio-utils dbus (scripts/install-deps.sh test).
set -u
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/stop_child.sh"

if [ "${1:-}" != run ] || [ $# -lt 2 ]; then
  echo "usage: $0 run CMD [ARG...]" >&2
  exit 2
fi
shift
if ! command -v pulseaudio >/dev/null; then
  echo "private_pulseaudio: pulseaudio is not installed (scripts/install-deps.sh test)" >&2
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tavlinor-pulseaudio.XXXXXX") || exit 1
chmod 700 "$dir"
mkdir -p "$dir/home" "$dir/log"
bus_pid='' server_pid='' command_pid=''

# Stops what this script started, by pid (TERM, then KILL after 5 s), and
# removes the folder.
stop() {
  local pid
  for pid in $command_pid $server_pid $bus_pid; do stop_child "$pid"; done
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export XDG_RUNTIME_DIR=$dir HOME=$dir/home PIPEWIRE_RUNTIME_DIR=$dir PRIVATE_PIPEWIRE_SINK=nullsink
export XDG_CONFIG_HOME=$dir/home/.config XDG_STATE_HOME=$dir/home/.state
unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_LATENCY

dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" --print-address=3 \
  3>"$dir/bus.address" </dev/null >>"$dir/log/dbus-daemon.log" 2>&1 &
bus_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$dir/bus.address" ] && break
  sleep 0.05
done
read -r DBUS_SESSION_BUS_ADDRESS <"$dir/bus.address" || { echo "private_pulseaudio: no bus" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS

# -n: none of the machine's default.pa (no sound card, no Bluetooth); the
# desktop's idle suspension (module-suspend-on-idle) kept.
pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-target=stderr \
  -L module-native-protocol-unix -L "module-null-sink sink_name=nullsink" \
  -L module-suspend-on-idle -L module-always-sink </dev/null >>"$dir/log/pulseaudio.log" 2>&1 &
server_pid=$!
up=0
for ((i = 0; i < 150; i++)); do
  if [ -S "$dir/pulse/native" ] && timeout 5 pactl set-default-sink nullsink 2>/dev/null &&
    [ "$(timeout 5 pactl get-default-sink 2>/dev/null)" = nullsink ]; then
    up=1
    break
  fi
  sleep 0.1
done
if [ "$up" != 1 ]; then
  echo "private_pulseaudio: the server did not come up" >&2
  tail -n 20 "$dir/log/pulseaudio.log" >&2
  exit 1
fi

"$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=''
exit "$status"
