#!/usr/bin/env bash
# Runs the README's two commands, in its order, on a fresh, minimal Debian
# made for the run: ./run.sh (which builds and starts the program; there is
# no display there, so it stops after the build with the line that says so),
# then ./test.sh (the build and its plain test suite), as a new user's machine has
# it: debootstrap's minbase variant of RELEASE, from the Debian mirror the
# host's apt uses, with nothing in it but what scripts/install-deps.sh
# installs. Whatever the project forgets to install, or whatever that
# release's compiler, libraries and tools do differently, shows up there.
#
#   scripts/test-in-fresh-debian.sh [RELEASE]    RELEASE: trixie (Debian 13,
#                                                the default) or bookworm
#
# It tests the committed state of this checkout (a git clone of HEAD), not
# uncommitted changes. Its output ends in the inner test.sh's totals line,
# and it exits with that test.sh's status. Needs root (debootstrap, chroot
# and mounts), network access to the Debian mirror and about 4 GB of disk
# in TMPDIR (default /var/tmp); installs debootstrap on the host if it is
# missing. Everything after that runs in a mount namespace of its own, so
# no mount (debootstrap's own included) is ever seen outside it or outlives
# it; at the end every process left in it is stopped and the folder is
# removed, also after a failure, Ctrl-C or TERM.
set -euo pipefail

me="test-in-fresh-debian"

# In the private mount namespace (see the end): makes the system, clones
# the checkout into it, mounts what a chroot needs and runs the suite.
if [ "${1:-}" = --inside ]; then
  release=$2 dir=$3 mirror=$4 src=$5
  root=$dir/root
  readlink /proc/self/ns/mnt >"$dir/mntns"
  echo "$me: making a minimal Debian $release in $root from $mirror"
  debootstrap --variant=minbase "$release" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
    { tail -n 20 "$dir/debootstrap.log" >&2; echo "$me: debootstrap failed" >&2; exit 1; }
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  git clone --quiet --no-hardlinks "$src" "$root/root/tavlinor"
  # The root a mount of its own, as on a real machine (unshare's
  # --propagation, which a test uses, needs it).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  echo "$me: ready after $SECONDS s; running the README's commands there: ./run.sh, then ./test.sh"
  # There is no display in there: ./run.sh installs, builds and starts the
  # program, which stops at once with its line that says so.
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/tavlinor || exit 1
      ./run.sh </dev/null >/tmp/run.log 2>&1
      tail -n 3 /tmp/run.log
      grep -q "^tavlinor: cannot connect to a display" /tmp/run.log ||
        { echo "'"$me"': ./run.sh did not build and start the program" >&2; exit 1; }
      ./test.sh </dev/null'
fi

release=${1:-trixie}
src=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" != 0 ]; then
  echo "$me: needs root (debootstrap, chroot, mount); try: sudo $0 $*" >&2
  exit 2
fi

# The mirror the host's apt uses for Debian's own packages (not the
# security archive).
mirror=$(sed -nE '/security/d; s/^URIs:[[:space:]]*([^[:space:]]+).*/\1/p' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -nE '/security/d; s/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\2/p' \
  /etc/apt/sources.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || { echo "$me: found no Debian mirror in the host's apt sources" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
  echo "$me: installing debootstrap" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends debootstrap >&2 ||
    { apt-get update -q >&2 && apt-get install -y -q --no-install-recommends debootstrap >&2; }
fi

dir=$(mktemp -d "${TMPDIR:-/var/tmp}/tavlinor-$release.XXXXXX")
inner= ns=

# The processes in the run's mount namespace: all it started, wherever
# they moved (other process groups, daemons). (The script holds the
# namespace open, so that no later namespace can take its number.)
namespace_pids() {
  local want
  [ -n "$ns" ] && want=$(readlink "/proc/$$/fd/$ns") || { [ -n "$inner" ] && echo "$inner"; return 0; }
  # One stat for all ("'/proc/PID/ns/mnt' -> 'mnt:[NUMBER]'"): a busy
  # machine has hundreds of processes.
  QUOTING_STYLE=shell-always stat -c '%N' /proc/[0-9]*/ns/mnt 2>/dev/null |
    sed -nE "s|^'/proc/([0-9]+)/ns/mnt' -> 'mnt:\[${want//[^0-9]/}\]'\$|\1|p"
  return 0
}

cleanup() {
  local status=$? i pids
  set +e
  trap '' INT TERM
  # TERM to whatever still runs, then KILL after 5 s; the namespace and its
  # mounts end with its last process.
  for ((i = 0; i < 50; i++)); do
    pids=$(namespace_pids)
    [ -z "$pids" ] && break
    [ "$i" = 0 ] && kill -TERM $pids 2>/dev/null
    sleep 0.1
  done
  pids=$(namespace_pids)
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  [ -n "$inner" ] && wait "$inner" 2>/dev/null
  [ -n "$ns" ] && exec {ns}<&-
  # Never remove through a mount (--one-file-system as well).
  if grep -qF " $dir/" /proc/self/mountinfo; then
    echo "$me: something is still mounted under $dir; left it there" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# In the background, so that a signal is handled at once (see cleanup).
unshare --mount --propagation private bash "$0" --inside "$release" "$dir" "$mirror" "$src" &
inner=$!
for ((i = 0; i < 100; i++)); do
  if [ -s "$dir/mntns" ]; then
    exec {fd}<"/proc/$inner/ns/mnt" 2>/dev/null || break
    if [ "$(readlink "/proc/$$/fd/$fd")" = "$(cat "$dir/mntns")" ]; then ns=$fd; else exec {fd}<&-; fi
    break
  fi
  kill -0 "$inner" 2>/dev/null || break
  sleep 0.1
done
status=0
wait "$inner" || status=$?
inner=
exit "$status"
