#!/usr/bin/env bash
# Installs the Debian packages that Tavlinor needs and that are still missing.
#   scripts/install-deps.sh run       what building and playing needs
#   scripts/install-deps.sh package   that, and what building the Debian package needs
#   scripts/install-deps.sh test      all that, and what the tests and benchmarks need
#   scripts/install-deps.sh all       all that, and what the long stages need (./test.sh --all:
#                                     the fuzzer's clang, debootstrap for a fresh Debian)
# Runs apt-get as root, or through sudo when started as another user.
set -euo pipefail

run_packages=(g++ cmake ninja-build pkg-config libsdl2-dev libpipewire-0.3-dev libsndfile1-dev libsoxr-dev)
package_packages=(dpkg-dev file)               # dpkg-shlibdeps, and file, with which CPack finds the program
test_packages=(
  googletest libgtest-dev libbenchmark-dev     # unit tests and benchmarks
  libsdl2-mixer-dev                            # the benchmark's reference player
  xvfb xauth xdotool x11-apps x11-utils        # the window tests: a display, a pointer, screenshots
  x11-xserver-utils                            # xrdb: the desktop's DPI setting in the window tests
  imagemagick sox desktop-file-utils           # comparing screenshots, measuring sound, the desktop entry
  lintian appstream man-db groff-base          # checking the package, its AppStream entry and manual page
  pipewire pipewire-pulse wireplumber          # a private sound server (tests/support/private_pipewire.sh);
  pulseaudio-utils dbus                        # its recorder (parecord, pactl) and bus; not dbus-x11
  pulseaudio                                   # a desktop without PipeWire (tests/support/private_pulseaudio.sh)
  jq                                           # reading pw-dump's JSON: the state of the program's stream
  sway grim passwd                             # a Wayland-only session (sway's headless backend, swaymsg),
                                               # its screenshots, and useradd for the user sway runs as
)
all_packages=(
  clang libclang-rt-dev                        # libFuzzer and its sanitizer runtimes (scripts/fuzz.sh)
  debootstrap                                  # a fresh Debian 13 to test on (scripts/test-in-fresh-debian.sh)
)

mode=${1:-run}
packages=("${run_packages[@]}")
case $mode in
  run) ;;
  package) packages+=("${package_packages[@]}") ;;
  test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  all) packages+=("${package_packages[@]}" "${test_packages[@]}" "${all_packages[@]}") ;;
  *) echo "install-deps.sh: unknown mode '$mode' (run, package, test or all)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
