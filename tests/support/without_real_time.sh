#!/bin/sh
# Runs CMD [ARG...] without any way to real-time scheduling, as a user
# whose system grants none: no RLIMIT_RTPRIO, no CAP_SYS_NICE (dropped when
# running as root), and no RTKit (the system bus, where it would answer,
# is out of reach). The realtime portal would answer on the session bus:
# run it inside tests/support/private_pipewire.sh, whose bus has none.
#
#   tests/support/without_real_time.sh CMD [ARG...]
set -eu
[ $# -gt 0 ] || { echo "usage: $0 CMD [ARG...]" >&2; exit 2; }
DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/tavlinor-no-system-bus
export DBUS_SYSTEM_BUS_ADDRESS
if [ "$(id -u)" = 0 ]; then
  exec setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice prlimit --rtprio=0 "$@"
fi
exec prlimit --rtprio=0 "$@"
