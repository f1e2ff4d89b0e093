#!/usr/bin/env bash
# The installed program: one folder holding the program and its sample set, a
# link in bin/, a valid desktop entry and the icons. Started through the link,
# it finds its samples beside the real file.
#   install_test.sh BUILD_DIR TOOLS
BUILD=$1 TOOLS=$2
PROGRAM=  # set below, once installed
source "$(dirname "$0")/session.sh"

prefix="$work/prefix"
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
[ "$(readlink "$prefix/bin/tavlinor")" = ../lib/tavlinor/tavlinor ] || fail "bin/tavlinor is not a link to the program"
[ "$(ls "$prefix/lib/tavlinor" | grep -c '\.wav$')" = 40 ] && [ -f "$prefix/lib/tavlinor/QUIET2.WAV" ] ||
  fail "the sample set is not beside the program: $(ls "$prefix/lib/tavlinor")"
entries=("$prefix"/share/applications/*.desktop)
[ ${#entries[@]} = 1 ] && [ -f "${entries[0]}" ] || fail "expected one desktop entry"
desktop-file-validate "${entries[0]}" || fail "invalid desktop entry"
icon=$(sed -n 's/^Icon=//p' "${entries[0]}")
for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
  [ -f "$prefix/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon named $icon"
done

PROGRAM="$prefix/bin/tavlinor"
start_display
start_program
move 185 214 0.4   # lower key 5
"$TOOLS/wm_delete" "$window"
expect_exit_0
expect_heard "e3.wav"
echo "install test passed"
