#!/bin/sh
# Renders the artwork the program carries into assets/:
#   assets/plain_face.bmp, assets/vibrato_face.bmp   the two faces, 394 x 242,
#       8-bit uncompressed BMPs sharing one 256-entry palette
#   assets/icon32.bmp, assets/icon16.bmp               the icon, 4-bit BMPs whose
#       palette index 0 is the transparent colour
#   assets/icons/32x32/tavlinor.png, assets/icons/16x16/tavlinor.png
#       the icon with an alpha channel, for the desktop
#   assets/icons/scalable/tavlinor.svg, assets/icons/{48,64,128,256}/tavlinor.png
#       the same design drawn as vectors, and rendered from them at the sizes
#       launchers and software centres ask for
#
# The rendered files are committed, so building the program needs none of this.
# Run it again after changing the artwork or the instrument's geometry
# (instrument/surface_map.h), then look at the results and commit them.
#
# Needs (Debian packages): python3, librsvg2-bin (rsvg-convert),
# imagemagick (convert), fonts-urw-base35 (URW Gothic, the name plate's face).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
assets="$root/assets"
geometry="$root/instrument/surface_map.h"
convert=${CONVERT:-convert}

for tool in python3 rsvg-convert "$convert"; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool not found" >&2; exit 1; }
done
fc-list 'URW Gothic' | grep -q . || { echo "render.sh: font URW Gothic not found (fonts-urw-base35)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for state in off on; do
  python3 -B "$here/face.py" "$geometry" "$tmp/vibrato-$state.svg" --vibrato "$state"
  rsvg-convert --format png -o "$tmp/vibrato-$state.png" "$tmp/vibrato-$state.svg"
  "$convert" "$tmp/vibrato-$state.png" -alpha off -depth 8 "rgb:$tmp/vibrato-$state.rgb"
done

# One palette for both faces: quantise them stacked, in one go.
"$convert" "$tmp/vibrato-off.png" "$tmp/vibrato-on.png" -append -alpha off \
  -dither FloydSteinberg -treedepth 8 -colors 256 -depth 8 "rgb:$tmp/both.rgb"

python3 -B "$here/pack_faces.py" "$geometry" "$tmp/vibrato-off.rgb" "$tmp/vibrato-on.rgb" \
  "$tmp/both.rgb" "$assets/plain_face.bmp" "$assets/vibrato_face.bmp"
python3 -B "$here/icon.py" "$assets"
for size in 48 64 128 256; do
  mkdir -p "$assets/icons/${size}x$size"
  rsvg-convert --width "$size" --height "$size" --format png \
    -o "$assets/icons/${size}x$size/tavlinor.png" "$assets/icons/scalable/tavlinor.svg"
done

# A preview for people: both faces side by side, twice their size.
if [ -n "${PREVIEW:-}" ]; then
  "$convert" "$assets/plain_face.bmp" "$assets/vibrato_face.bmp" +append \
    -filter point -resize 200% "$PREVIEW"
  echo "preview: $PREVIEW"
fi
