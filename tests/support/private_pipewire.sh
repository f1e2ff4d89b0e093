#!/usr/bin/env bash
# A private PipeWire sound server for tests and benchmarks: pipewire,
# wireplumber and pipewire-pulse on a D-Bus session bus of their own, in a
# temporary XDG_RUNTIME_DIR, with a null sink ("nullsink") as the default
# output and nothing else. It needs no sound card, works as root, shares
# nothing with a desktop session on the same machine, and stops only the
# processes it started, by their pids and their process group (below).
#
# As a command:
#   private_pipewire.sh run CMD [ARG...]
#       starts a server, runs CMD with the environment below, stops the
#       server and removes its folder; exits with CMD's status (or 1 when
#       the server does not come up). CMD may stop and start the server
#       itself with the two commands that follow. A TERM or INT to the
#       script ends CMD (TERM, then KILL after 5 s) and the server at once.
#   private_pipewire.sh run --no-server CMD [ARG...]
#       the same, but CMD starts with the folder and bus ready and no
#       server yet (clients find no server), until it runs start-server.
#   private_pipewire.sh stop-server
#   private_pipewire.sh start-server
#       inside `run` (or after sourcing this file and calling
#       private_pipewire_up): stop, or start again, the server of the
#       instance that XDG_RUNTIME_DIR names, keeping its folder and bus, so
#       a running client sees the server go away and come back.
#
# Sourced (`. tests/support/private_pipewire.sh`), these functions:
#   private_pipewire_prepare  makes the folder and starts the bus, no server
#                             yet; exports the environment below
#   private_pipewire_start_server   starts pipewire, wireplumber and
#                             pipewire-pulse and waits (up to 15 s) until the
#                             null sink is the default output of both
#                             protocols; returns 1 (with their logs on
#                             stderr) if they do not get there
#   private_pipewire_stop_server    stops those three (TERM, then KILL after
#                             5 s) and waits until they are gone
#   private_pipewire_restart_server stop, then start
#   private_pipewire_up       prepare, then start the server
#   private_pipewire_down     stops the server and the bus, removes the
#                             folder; safe to call twice, and from a trap:
#                             trap private_pipewire_down EXIT
#   private_pipewire_client_nodes PID
#                             the audio nodes that process PID has made on
#                             the server, itself or through pipewire-pulse:
#                             "NAME STATE" (running, idle, suspended...)
#                             for each, comma-separated; nothing if none
#   private_pipewire_sink_state     the null sink's state as pactl gives it:
#                             RUNNING, IDLE or SUSPENDED
# Each returns 0 on success. Between prepare and down the server may be
# stopped and started any number of times.
#
# Everything an instance starts (the bus and the servers, also those that
# start-server starts again from another process) runs in one process group
# of its own, led by a watchdog. When the shell that prepared the instance
# ends in any way, SIGKILL included, the watchdog stops the whole group and
# removes the folder; `run` and private_pipewire_down do so at once. (CTest
# kills a test that times out with its process tree, which no longer holds a
# server that start-server started: its starter has exited, and it is
# nobody's child. Only the group reaches it.)
#
# Environment exported for clients (SDL's `pulseaudio` and `pipewire`
# backends, pactl, parecord, pw-record, pw-top all find the server by it):
#   XDG_RUNTIME_DIR           the instance's folder (pipewire-0 and
#                             pulse/native live here)
#   PIPEWIRE_RUNTIME_DIR      the same, so a PIPEWIRE_RUNTIME_DIR inherited
#                             from a desktop session does not win
#   PULSE_SERVER              unix:$XDG_RUNTIME_DIR/pulse/native
#   DBUS_SESSION_BUS_ADDRESS  the instance's bus
#   PRIVATE_PIPEWIRE_SINK     nullsink; record PRIVATE_PIPEWIRE_SINK.monitor
# and PIPEWIRE_REMOTE and PIPEWIRE_LATENCY are unset. The servers' logs are
# in $XDG_RUNTIME_DIR/log/.
#
# The instance's own configuration (written into its folder, read through
# XDG_CONFIG_HOME by the servers only, so the machine's and the user's
# configuration stay out of it, and XDG_STATE_HOME so no remembered volume
# or default device from an earlier run comes back):
#   - the null sink is one of pipewire's own objects, so it exists as soon
#     as pipewire does, also after a restart, before any client connects;
#   - wireplumber watches no ALSA, Bluetooth or camera devices (in Lua for
#     WirePlumber 0.4, in its conf.d for 0.5): on a machine with a sound card
#     the private server must not take it from the desktop's server, and the
#     tests must hear only the null sink.
# Everything else (quantum limits, pipewire-pulse's buffering) is as Debian
# ships it, so what is measured here is what a user's desktop does.
#
# Needs: pipewire pipewire-pulse wireplumber pulseaudio-utils dbus (from
# scripts/install-deps.sh test), and perl (Debian's perl-base, always there)
# to join a process group. Not dbus-x11: its dbus-launch makes every
# D-Bus client that finds no bus start one that outlives it.

# The state of an instance lives in its folder (pid files), so that another
# process with the same environment (a test inside `run`) can stop and
# start its server.

private_pipewire_script=$(realpath "${BASH_SOURCE[0]}")
source "${private_pipewire_script%/*}/stop_child.sh"

# Sets private_pipewire_fields to the fields of /proc/$1/stat after the
# command's name (state, ppid, pgrp, ...; the start time is the 20th); fails
# when there is no such process. (No subshell: the watchdog counts its
# group's members with it.)
private_pipewire_stat() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -ra private_pipewire_fields <<<"${stat##*) }"
}

# When process $1 started (clock ticks after boot), which tells it from a
# later process given the same pid; nothing when there is no such process.
private_pipewire_started() {
  private_pipewire_stat "$1" && echo "${private_pipewire_fields[19]}"
  return 0
}

# The live members of process group $1 but its leader and the leader's own
# children (the watchdog's subshells and sleeps).
private_pipewire_members() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    private_pipewire_stat "$p" || continue
    set -- "$1" "${private_pipewire_fields[@]}"
    [ "$4" = "$1" ] && [ "$p" != "$1" ] && [ "$3" != "$1" ] && [ "$2" != Z ] && echo "$p"
  done
  return 0
}

# Ends the instance's process group $1: TERM to every member (the watchdog
# that leads it ignores that), KILL after 5 s to what is left, and to the
# watchdog; removes folder $2 before that last step, which may be the
# caller's own end.
private_pipewire_end_group() {
  local group=$1 dir=$2 i
  kill -TERM -- "-$group" 2>/dev/null
  for ((i = 0; i < 50; i++)); do
    [ -z "$(private_pipewire_members "$group")" ] && break
    sleep 0.1
  done
  case $dir in
    */tavlinor-pipewire.*) rm -rf "$dir" ;;
  esac
  kill -KILL -- "-$group" 2>/dev/null
  return 0
}

# Starts the watchdog that leads the instance's process group (in the
# folder's file `group`: its pid, which is the group's id, and its start
# time). It watches the calling shell, and once that has ended, ends the
# command `run` ran (file `command`, if there) and the group.
private_pipewire_start_group() {
  local owner=$$ start group i
  start=$(private_pipewire_started "$owner")
  # Started from a subshell that ends at once, so that it is nobody's child
  # either, and outlives a kill of the caller's process tree.
  ( perl -e 'setpgrp(0, 0) or die "setpgrp: $!\n"; exec { $ARGV[0] } @ARGV or die "exec: $!\n"' \
      bash "$private_pipewire_script" watchdog "$owner" "$start" "$XDG_RUNTIME_DIR" \
      </dev/null >>"$XDG_RUNTIME_DIR/log/watchdog.log" 2>&1 &
    echo "$!" >"$XDG_RUNTIME_DIR/group.starting" )
  read -r group <"$XDG_RUNTIME_DIR/group.starting"
  rm -f "$XDG_RUNTIME_DIR/group.starting"
  for ((i = 0; i < 100; i++)); do
    private_pipewire_stat "$group" && [ "${private_pipewire_fields[2]}" = "$group" ] && break
    sleep 0.02
  done
  if ! private_pipewire_stat "$group" || [ "${private_pipewire_fields[2]}" != "$group" ]; then
    echo "private_pipewire: the watchdog did not start" >&2
    return 1
  fi
  echo "$group $(private_pipewire_started "$group")" >"$XDG_RUNTIME_DIR/group"
}

# The watchdog's loop (private_pipewire.sh watchdog OWNER START DIR).
private_pipewire_watch() {
  local owner=$1 start=$2 dir=$3 pid started
  trap '' INT TERM HUP
  while [ "$(private_pipewire_started "$owner")" = "$start" ]; do sleep 0.2; done
  if [ -f "$dir/command" ] && read -r pid started <"$dir/command" &&
    [ "$(private_pipewire_started "$pid")" = "$started" ]; then
    kill -TERM "$pid" 2>/dev/null
  fi
  private_pipewire_end_group "$$" "$dir"
}

# The instance's group id, if its watchdog still runs; else nothing.
private_pipewire_group() {
  local group started
  read -r group started 2>/dev/null <"$XDG_RUNTIME_DIR/group" || return 0
  [ "$(private_pipewire_started "$group")" = "$started" ] && echo "$group"
  return 0
}

private_pipewire_log_tail() {
  local f
  for f in "$XDG_RUNTIME_DIR"/log/*.log; do
    [ -s "$f" ] || continue
    echo "---- ${f##*/} (last lines)" >&2
    tail -n 15 "$f" >&2
  done
}

# Whether pid $1 is a live (not zombie) process whose command is $2.
private_pipewire_alive() {
  local pid=$1 name=$2 stat comm
  [ -r "/proc/$pid/stat" ] || return 1
  read -r comm <"/proc/$pid/comm" 2>/dev/null || return 1
  [ "$comm" = "${name:0:15}" ] || return 1
  stat=$(sed -E 's/^[0-9]+ \(.*\) ([A-Z]).*/\1/' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ "$stat" != Z ] && [ "$stat" != X ]
}

# Stops the process named by pid file $1 (holding "pid name"), if it is
# still the one we started: TERM, then KILL after 5 s.
private_pipewire_kill() {
  local file=$1 pid name i
  [ -f "$file" ] || return 0
  read -r pid name <"$file"
  rm -f "$file"
  private_pipewire_alive "$pid" "$name" || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    private_pipewire_alive "$pid" "$name" || break
    sleep 0.05
  done
  if private_pipewire_alive "$pid" "$name"; then
    kill -KILL "$pid" 2>/dev/null
    for ((i = 0; i < 40; i++)); do
      private_pipewire_alive "$pid" "$name" || break
      sleep 0.05
    done
  fi
  # Reap it if it is our child; a no-op otherwise.
  wait "$pid" 2>/dev/null
  return 0
}

# Starts `$2...` in the background with its output in log/$1.log, and
# records its pid in $1.pid.
private_pipewire_spawn() {
  local name=$1
  shift
  private_pipewire_in_group "$@" </dev/null >>"$XDG_RUNTIME_DIR/log/$name.log" 2>&1 &
  echo "$! $name" >"$XDG_RUNTIME_DIR/$name.pid"
}

# Runs `$@` (execs it, keeping the pid) in the instance's process group.
private_pipewire_in_group() {
  local group
  group=$(private_pipewire_group)
  [ -n "$group" ] || { echo "private_pipewire: the instance's watchdog is gone" >&2; return 1; }
  exec perl -e 'setpgrp(0, shift) or die "setpgrp: $!\n"; exec { $ARGV[0] } @ARGV or die "exec: $!\n"' \
    "$group" "$@"
}

private_pipewire_write_config() {
  local conf=$XDG_RUNTIME_DIR/config
  mkdir -p "$conf/pipewire/pipewire.conf.d" "$conf/wireplumber/main.lua.d" \
    "$conf/wireplumber/bluetooth.lua.d" "$conf/wireplumber/wireplumber.conf.d" \
    "$XDG_RUNTIME_DIR/state" "$XDG_RUNTIME_DIR/log"
  cat >"$conf/pipewire/pipewire.conf.d/50-null-sink.conf" <<'CONF'
# The only output: a sink that plays into nothing, at the clock of a
# desktop's sound card, whose monitor the tests record.
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = nullsink
            node.description = "Null sink"
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            monitor.channel-volumes = true
            object.linger    = true
        }
    }
]
CONF
  cat >"$conf/wireplumber/main.lua.d/60-no-devices.lua" <<'CONF'
-- A private server: it must not take the machine's sound card or cameras.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
  cat >"$conf/wireplumber/bluetooth.lua.d/60-no-devices.lua" <<'CONF'
bluez_monitor.enabled = false
CONF
  # The same for WirePlumber 0.5 and later (Debian 13), which reads no Lua
  # configuration.
  cat >"$conf/wireplumber/wireplumber.conf.d/60-no-devices.conf" <<'CONF'
wireplumber.profiles = {
    main = {
        hardware.audio = disabled
        hardware.bluetooth = disabled
        hardware.video-capture = disabled
        monitor.alsa = disabled
        monitor.alsa-midi = disabled
        monitor.bluez = disabled
        monitor.bluez-midi = disabled
        monitor.v4l2 = disabled
        monitor.libcamera = disabled
    }
}
CONF
}

private_pipewire_prepare() {
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tavlinor-pipewire.XXXXXX") || return 1
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native PRIVATE_PIPEWIRE_SINK=nullsink
  unset PIPEWIRE_REMOTE PIPEWIRE_LATENCY
  private_pipewire_write_config
  private_pipewire_start_group || return 1

  # The bus stays in the foreground of its own process (no --fork), so it
  # remains our child; it prints its address once it listens.
  local i address=$XDG_RUNTIME_DIR/bus.address
  private_pipewire_in_group dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=3 3>"$address" </dev/null >>"$XDG_RUNTIME_DIR/log/dbus-daemon.log" 2>&1 &
  echo "$! dbus-daemon" >"$XDG_RUNTIME_DIR/dbus-daemon.pid"
  for ((i = 0; i < 100; i++)); do
    [ -s "$address" ] && break
    sleep 0.05
  done
  if [ ! -s "$address" ]; then
    echo "private_pipewire: the D-Bus session bus did not start" >&2
    private_pipewire_log_tail
    return 1
  fi
  read -r DBUS_SESSION_BUS_ADDRESS <"$address"
  export DBUS_SESSION_BUS_ADDRESS
}

# Starts server $1 with the instance's configuration and state, nothing of
# the user's. (env execs it, so the pid is the server's own.)
private_pipewire_spawn_server() {
  private_pipewire_spawn "$1" env XDG_CONFIG_HOME="$XDG_RUNTIME_DIR/config" \
    XDG_STATE_HOME="$XDG_RUNTIME_DIR/state" XDG_DATA_HOME="$XDG_RUNTIME_DIR/state" "$1"
}

private_pipewire_start_server() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -f "$XDG_RUNTIME_DIR/dbus-daemon.pid" ]; then
    echo "private_pipewire: no instance prepared" >&2
    return 1
  fi
  private_pipewire_spawn_server pipewire
  local i
  for ((i = 0; i < 100; i++)); do
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
    sleep 0.05
  done
  private_pipewire_spawn_server wireplumber
  private_pipewire_spawn_server pipewire-pulse
  # Ready when the pulse protocol answers and names the null sink as the
  # default: wireplumber has then linked the graph up.
  for ((i = 0; i < 150; i++)); do
    # (pactl waits without end for a server that accepts but does not answer.)
    [ "$(timeout 5 pactl get-default-sink 2>/dev/null)" = nullsink ] && return 0
    sleep 0.1
  done
  echo "private_pipewire: the server did not come up" >&2
  private_pipewire_log_tail
  return 1
}

private_pipewire_stop_server() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] || return 0
  local name
  for name in pipewire-pulse wireplumber pipewire; do
    private_pipewire_kill "$XDG_RUNTIME_DIR/$name.pid"
  done
  # pipewire leaves its sockets behind when killed; a client must not find
  # them while the server is away.
  rm -f "$XDG_RUNTIME_DIR"/pipewire-0 "$XDG_RUNTIME_DIR"/pipewire-0.lock \
    "$XDG_RUNTIME_DIR"/pulse/native "$XDG_RUNTIME_DIR"/pulse/pid
  return 0
}

private_pipewire_restart_server() {
  private_pipewire_stop_server && private_pipewire_start_server
}

private_pipewire_up() {
  private_pipewire_prepare && private_pipewire_start_server
}

private_pipewire_down() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -f "$XDG_RUNTIME_DIR/dbus-daemon.pid" ]; then return 0; fi
  private_pipewire_stop_server
  private_pipewire_kill "$XDG_RUNTIME_DIR/dbus-daemon.pid"
  # Whatever else of the instance is left, the watchdog included.
  local group
  group=$(private_pipewire_group)
  if [ -n "$group" ]; then
    private_pipewire_end_group "$group" "$XDG_RUNTIME_DIR"
  else
    case $XDG_RUNTIME_DIR in
      */tavlinor-pipewire.*) rm -rf "$XDG_RUNTIME_DIR" ;;
    esac
  fi
  return 0
}

private_pipewire_client_nodes() {
  pw-dump 2>/dev/null | jq -r --arg pid "$1" '
    [.[] | select(.type == "PipeWire:Interface:Client")
         | select((.info.props["application.process.id"] | tostring) == $pid) | .id] as $clients
    | .[] | select(.type == "PipeWire:Interface:Node")
    | select(.info.props["client.id"] as $c | $clients | index($c))
    | "\(.info.props["node.name"] // "?") \(.info.state)"' | paste -sd, -
}

private_pipewire_sink_state() {
  pactl list sinks short | awk -v s="$PRIVATE_PIPEWIRE_SINK" '$2 == s {print $NF}'
}

# Run as a command (not sourced).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case ${1:-} in
    run)
      shift
      start=private_pipewire_up
      if [ "${1:-}" = --no-server ]; then
        start=private_pipewire_prepare
        shift
      fi
      [ $# -gt 0 ] || { echo "usage: $0 run [--no-server] CMD [ARG...]" >&2; exit 2; }
      command=
      # The command runs in the background so that a signal to this
      # script is handled at once, not once the command has ended.
      end() {
        [ -z "$command" ] || stop_child "$command"
        private_pipewire_down
      }
      trap end EXIT
      trap 'exit 130' INT
      trap 'exit 143' TERM
      "$start" || exit 1
      "$@" &
      command=$!
      echo "$command $(private_pipewire_started "$command")" >"$XDG_RUNTIME_DIR/command"
      status=0
      wait "$command" || status=$?
      command=
      exit "$status"
      ;;
    watchdog)
      private_pipewire_watch "$2" "$3" "$4"
      ;;
    stop-server) private_pipewire_stop_server ;;
    start-server) private_pipewire_start_server ;;
    *)
      echo "usage: $0 run [--no-server] CMD [ARG...] | stop-server | start-server" >&2
      exit 2
      ;;
  esac
fi
