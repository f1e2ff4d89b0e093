#!/usr/bin/env python3
"""Draws Tavlinor's icon at 32 x 32 and 16 x 16 pixels.

    icon.py ASSETS_DIR

A white sine trace over a green grid on a black screen, in a grey bevelled
frame with rounded corners. Each size is set pixel by pixel in one fixed
palette of 16 colours, where index 0 is the transparent colour (the corners
outside the frame). Writes icon32.bmp and icon16.bmp (4-bit palette BMPs) and
icons/32x32/tavlinor.png and icons/16x16/tavlinor.png (RGBA, for the desktop).
"""

import math
import os
import sys

import bmp

TRANSPARENT = 0
PALETTE = [
    (255, 0, 255),    # 0  transparent: never shown
    (24, 24, 26),     # 1  outline
    (232, 232, 234),  # 2  bezel, lit
    (196, 197, 200),  # 3
    (160, 161, 165),  # 4
    (122, 123, 127),  # 5
    (88, 89, 93),     # 6  bezel, in shadow
    (0, 0, 0),        # 7  screen
    (10, 56, 22),     # 8  grid
    (16, 40, 20),     # 9  glow over the screen
    (24, 84, 36),     # 10 glow over the grid
    (46, 142, 70),    # 11 trace's edge
    (130, 210, 146),  # 12
    (200, 240, 208),  # 13
    (255, 255, 255),  # 14 trace
    (56, 57, 60),     # 15 screen's sunken edge
]
SCREEN_COLOURS = [7, 8, 9, 10, 11, 12, 13, 14]

# Per size: frame thickness (outline included), corner radius, grid lines
# (pixel columns and rows, the same both ways), amplitude of the trace, and the
# trace's half width and glow's reach in pixels.
SIZES = {
    32: dict(frame=4, radius=5, grid=[8, 13, 18, 23], amplitude=7.5, half_width=1.0, glow=2.6),
    16: dict(frame=2, radius=2.5, grid=[5, 10], amplitude=3.6, half_width=0.7, glow=1.4),
}


def inside_rounded(x, y, n, radius):
    """Whether the point (x, y) lies inside an n x n square with rounded corners."""
    cx = min(max(x, radius), n - radius)
    cy = min(max(y, radius), n - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def nearest(rgb, choices):
    return min(choices, key=lambda i: sum((a - b) ** 2 for a, b in zip(rgb, PALETTE[i])))


def trace_distance(x, y, s0, s1, centre, amplitude):
    """Distance from (x, y) to one period of a sine drawn across [s0, s1]."""
    best = float("inf")
    steps = 200
    for i in range(steps + 1):
        t = s0 + (s1 - s0) * i / steps
        ty = centre - amplitude * math.sin(2 * math.pi * (t - s0) / (s1 - s0))
        best = min(best, math.hypot(x - t, y - ty))
    return best


def draw(n):
    p = SIZES[n]
    frame = p["frame"]
    s0, s1 = frame, n - frame          # the screen, in continuous coordinates
    centre = n / 2
    sub = 4                             # samples per pixel edge for the outline
    pixels = []
    for y in range(n):
        for x in range(n):
            covered = sum(inside_rounded(x + (i + 0.5) / sub, y + (j + 0.5) / sub, n, p["radius"])
                          for i in range(sub) for j in range(sub))
            if covered * 2 < sub * sub:
                pixels.append(TRANSPARENT)
                continue
            in_screen = s0 <= x < s1 and s0 <= y < s1
            if not in_screen:
                # Outline on the outermost ring, then the bevel: lit on the top
                # and left, in shadow on the bottom and right.
                inner = all(inside_rounded(x + dx, y + dy, n, p["radius"])
                            for dx, dy in ((-0.5, 0.5), (1.5, 0.5), (0.5, -0.5), (0.5, 1.5)))
                if not inner or x in (0, n - 1) or y in (0, n - 1):
                    pixels.append(1)
                    continue
                depth = min(x, y, n - 1 - x, n - 1 - y)   # 1 .. frame-1, outside in
                lit = min(x, y) <= min(n - 1 - x, n - 1 - y)
                ramp = [2, 3, 4] if lit else [6, 5, 5]
                if n == 16:
                    ramp = [3] if lit else [5]
                pixels.append(ramp[min(depth - 1, len(ramp) - 1)])
                continue
            if x == s0 or y == s0:
                # The screen sits below the frame: its top and left rows are in shade.
                pixels.append(15 if n == 32 else 7)
                continue
            on_grid = x in p["grid"] or y in p["grid"]
            d = trace_distance(x + 0.5, y + 0.5, s0, s1, centre, p["amplitude"])
            base = PALETTE[8] if on_grid else PALETTE[7]
            glow = max(0.0, 1 - d / p["glow"])
            glow_colour = PALETTE[10] if on_grid else (40, 150, 64)
            rgb = [b + (g - b) * glow * 0.6 for b, g in zip(base, glow_colour)]
            core = min(1.0, max(0.0, p["half_width"] + 0.5 - d))
            rgb = [c + (255 - c) * core for c in rgb]
            pixels.append(nearest(rgb, SCREEN_COLOURS))
    return pixels


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    for n in SIZES:
        pixels = draw(n)
        bmp.write_palette_bmp(os.path.join(out, f"icon{n}.bmp"), n, n, PALETTE, pixels, bits=4)
        os.makedirs(os.path.join(out, "icons", f"{n}x{n}"), exist_ok=True)
        rgba = [(0, 0, 0, 0) if i == TRANSPARENT else PALETTE[i] + (255,) for i in pixels]
        bmp.write_rgba_png(os.path.join(out, "icons", f"{n}x{n}", "tavlinor.png"), n, n, rgba)
        print(f"icon {n}: {len(set(pixels))} colours")


if __name__ == "__main__":
    main()
