#!/usr/bin/env bash
# Builds Tavlinor and runs its plain test suite (TAVLINOR_QUICK=1 ./test.sh)
# on a fresh, minimal Debian made for the run, as a new user's machine has
# it: debootstrap's minbase variant of RELEASE, from the Debian mirror the
# host's apt uses, with nothing in it but what scripts/install-deps.sh
# installs. Whatever the project forgets to install, or whatever that
# release's compiler, libraries and tools do differently, shows up there.
#
#   scripts/test-in-fresh-debian.sh [RELEASE]    RELEASE: trixie (Debian 13,
#                                                the default) or bookworm
#
# It tests the committed state of this checkout (a git clone of HEAD), not
# uncommitted changes. Its output ends in the inner test.sh's totals line;
# it exits with the inner test.sh's status. Needs root (debootstrap, chroot
# and mounts), network access to the Debian mirror, about 4 GB of disk in
# TMPDIR (default /var/tmp), and installs debootstrap on the host if it is
# missing. The chroot's mounts live in a mount namespace of their own, so
# none outlives the script; the chroot, the processes left in it and its
# folder are removed at the end, also after a failure, Ctrl-C or TERM.
set -euo pipefail

release=${1:-trixie}
src=$(cd "$(dirname "$0")/.." && pwd)
me="test-in-fresh-debian"

# Inside the private mount namespace (see below): mounts what a chroot
# needs and runs the suite there.
if [ "${1:-}" = --inside ]; then
  root=$2
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/tavlinor && TAVLINOR_QUICK=1 ./test.sh </dev/null'
fi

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
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2 ||
    { apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2; }
fi

dir=$(mktemp -d "${TMPDIR:-/var/tmp}/tavlinor-$release.XXXXXX")
root=$dir/root
inner=

# The processes whose root is the chroot (or is below it).
chroot_pids() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    case $r in "$root" | "$root"/*) echo "${p#/proc/}" ;; esac
  done
}

cleanup() {
  local status=$? i
  set +e
  trap '' INT TERM
  [ -n "$inner" ] && kill -TERM "$inner" 2>/dev/null
  # What is still running in the chroot: TERM, then KILL after 5 s.
  for ((i = 0; i < 50; i++)); do
    [ -z "$(chroot_pids)" ] && break
    [ "$i" = 0 ] && chroot_pids | xargs -r kill -TERM 2>/dev/null
    sleep 0.1
  done
  chroot_pids | xargs -r kill -KILL 2>/dev/null
  [ -n "$inner" ] && wait "$inner" 2>/dev/null
  # The mounts were made in the inner namespace only, so none shows here;
  # never remove through a mount all the same (--one-file-system too).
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

start=$SECONDS
echo "$me: making a minimal Debian $release in $root from $mirror"
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
  { tail -n 20 "$dir/debootstrap.log" >&2; echo "$me: debootstrap failed" >&2; exit 1; }
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks "$src" "$root/root/tavlinor"
echo "$me: ready after $((SECONDS - start)) s; running TAVLINOR_QUICK=1 ./test.sh there"

# In the background, so that a signal is handled at once (see cleanup).
unshare --mount --propagation private bash "$0" --inside "$root" &
inner=$!
status=0
wait "$inner" || status=$?
inner=
exit "$status"
