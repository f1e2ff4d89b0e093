#!/usr/bin/env python3
"""Packs the two rendered faces into 8-bit BMPs that share one palette.

    pack_faces.py SURFACE_MAP_H PLAIN.rgb VIBRATO.rgb QUANTISED.rgb PLAIN.bmp VIBRATO.bmp

PLAIN.rgb and VIBRATO.rgb are the faces as rendered (raw 8-bit RGB, 394 x 242);
QUANTISED.rgb is both of them stacked, plain above vibrato, reduced to at most
256 colours in one go. The plain face is taken whole from the top half; the
vibrato face is the plain face with only the vibrato lever's pixels taken from
the bottom half, so the two are the same picture everywhere else, index for index.

The renders are checked first: a difference outside the lever's pixels means
the artwork has spilled out of the lever's area, and nothing is written.
"""

import math
import sys

import bmp
from face import H, W, read_geometry


def lever_pixels(geometry):
    """The pixels that the vibrato lever's area touches: (x0, x1, y0, y1), ends excluded."""
    a = geometry["VibratoLever"]
    return (math.floor(a["left"]), math.ceil(a["right"]),
            math.floor(a["top"]), math.ceil(a["bottom"]))


def read_rgb(path, width, height):
    data = open(path, "rb").read()
    if len(data) != width * height * 3:
        raise SystemExit(f"{path}: expected {width}x{height} RGB, got {len(data)} bytes")
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def luminance(rgb):
    r, g, b = rgb
    return 0.299 * r + 0.587 * g + 0.114 * b


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    surface_map, plain_rgb, vibrato_rgb, quantised_rgb, plain_bmp, vibrato_bmp = sys.argv[1:]
    areas, _ = read_geometry(surface_map)
    x0, x1, y0, y1 = lever_pixels(areas)

    def in_lever(i):
        x, y = i % W, i // W
        return x0 <= x < x1 and y0 <= y < y1

    plain, vibrato = read_rgb(plain_rgb, W, H), read_rgb(vibrato_rgb, W, H)
    spill = [(i % W, i // W) for i in range(W * H)
             if plain[i] != vibrato[i] and not in_lever(i)]
    if spill:
        raise SystemExit(f"the faces differ outside the vibrato lever's pixels, e.g. at {spill[:5]}")
    if all(plain[i] == vibrato[i] for i in range(W * H)):
        raise SystemExit("the faces do not differ at all")

    both = read_rgb(quantised_rgb, W, 2 * H)
    # Dark to light, so that the palette reads sensibly in a viewer.
    palette = sorted(set(both), key=lambda c: (luminance(c), c))
    if len(palette) > 256:
        raise SystemExit(f"{len(palette)} colours after quantising; at most 256 fit")
    index = {c: i for i, c in enumerate(palette)}
    top = [index[c] for c in both[:W * H]]
    bottom = [index[c] for c in both[W * H:]]
    lever_on = [bottom[i] if in_lever(i) else top[i] for i in range(W * H)]

    bmp.write_palette_bmp(plain_bmp, W, H, palette, top)
    bmp.write_palette_bmp(vibrato_bmp, W, H, palette, lever_on)
    print(f"faces: {len(palette)} colours, lever pixels x {x0}..{x1 - 1}, y {y0}..{y1 - 1}")


if __name__ == "__main__":
    main()
