#!/usr/bin/env bash
# The Debian package as Debian's own tools see it, and as a user meets it:
# built with cpack from the build tree; lintian finds no error and no warning;
# it holds exactly the expected files, owned by root, with the expected modes;
# its AppStream entry and desktop entry validate, and they, the icons and the
# window agree on one name; unpacked into a throwaway root, the program
# started through its bin/ link shows the plain face and plays a key.
#   package_test.sh BUILD_DIR TOOLS APP_ID EXPECTED_CONTENTS PLAIN_FACE_BMP
BUILD=$1 TOOLS=$2 APP_ID=$3 EXPECTED=$4 PLAIN_FACE=$5
PROGRAM=  # set below, once unpacked
source "$(dirname "$0")/../e2e/session.sh"

# Build the package beside the test, not in the build tree's own folder.
cpack --config "$BUILD/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/package/tavlinor_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one package: $(ls "$work/package")"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# No lintian warning is kept, so a warning fails the test as an error does.
# (lintian says on stderr that it runs as root; that is not a finding.)
lintian --fail-on error,warning "$deb" || fail "lintian reports the findings above"

# Every file and link with its mode and owner; every directory is a plain
# root-owned one.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' | tr -s ' ' | LC_ALL=C sort -k3 >"$work/contents"
grep -v "^#" "$EXPECTED" | diff -u - "$work/contents" || fail "the package does not hold exactly the expected files"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root" || $6 !~ /^\.\/usr\//)' |
  grep . && fail "directories above are not root-owned 0755 ones under /usr"

root="$work/root"
dpkg -x "$deb" "$root"
desktop="$root/usr/share/applications/$APP_ID.desktop"
metainfo="$root/usr/share/metainfo/$APP_ID.metainfo.xml"

# Validators: any message at all (even a hint) fails.
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli: $(cat "$work/appstream.log")"
grep -E '^[EW]:' "$work/appstream.log" && fail "appstreamcli has the findings above"

# One name for the entry, its icon and the software centre's component; the
# release notes name the package's version.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Icon)" = "$APP_ID" ] || fail "the desktop entry's icon is '$(entry Icon)', not $APP_ID"
grep -qx "  <id>$APP_ID</id>" "$metainfo" || fail "the AppStream id is not $APP_ID"
grep -qx "  <launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
  fail "the AppStream entry does not launch $APP_ID.desktop"
version=$(dpkg-deb -f "$deb" Version)
# The libraries the program decodes and converts sound files with, as
# dpkg-shlibdeps finds them in the program.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsndfile1 libsoxr0; do
  [[ ", $depends" == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "the package does not depend on $library: $depends"
done
grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the AppStream entry"
for size in 16 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x$size" ] || fail "no ${size}px icon: $icon"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" || fail "no scalable icon"

# The manual page as lintian reads it, with warnings as errors.
out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man6/tavlinor.6.gz" 2>&1 >/dev/null) &&
  [ -z "$out" ] || fail "man: $out"

PROGRAM="$root/usr/bin/tavlinor"
[ -L "$PROGRAM" ] || fail "bin/tavlinor is not a link"
start_display
start_program
expect_face "$PLAIN_FACE"
# Launchers tie the window to its entry through the window's class.
wm_class=$(xprop -id "$window" WM_CLASS)
[ "$wm_class" = "WM_CLASS(STRING) = \"$(entry StartupWMClass)\", \"$(entry StartupWMClass)\"" ] ||
  fail "the window's $wm_class does not match StartupWMClass=$(entry StartupWMClass)"
move 185 214 0.4   # lower key 5
"$TOOLS/wm_delete" "$window"
expect_exit_0
expect_heard "e3.wav"
echo "package test passed"
