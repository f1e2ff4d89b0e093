#!/usr/bin/env python3
"""Draws Tavlinor's icon: pixel art at 32 x 32 and 16 x 16, and a scalable SVG.

    icon.py ASSETS_DIR

A white sine trace over a green grid on a black screen, in a grey bevelled
frame with rounded corners. Each small size is set pixel by pixel in one fixed
palette of 16 colours, where index 0 is the transparent colour (the corners
outside the frame). Writes icon32.bmp and icon16.bmp (4-bit palette BMPs) and
icons/32x32/tavlinor.png and icons/16x16/tavlinor.png (RGBA, for the desktop).

The larger sizes are drawn as vectors from the same design, the 32-pixel
layout scaled eight times: icons/scalable/tavlinor.svg, which render.sh turns
into the PNGs from 48 to 256 pixels.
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


def svg():
    """The icon as an SVG document on a 256-unit square: the 32-pixel design, each pixel 8 units."""
    u = 8                              # units per pixel of the 32-pixel design
    n = 32 * u
    p = SIZES[32]
    s0, s1 = p["frame"] * u, n - p["frame"] * u
    centre = n / 2
    amplitude = p["amplitude"] * u

    def colour(i):
        return "#%02x%02x%02x" % PALETTE[i]

    # The trace: one period of a sine across the screen, as a polyline fine
    # enough to look smooth at any size.
    steps = 96
    points = " ".join(
        "%.2f,%.2f" % (s0 + (s1 - s0) * i / steps,
                       centre - amplitude * math.sin(2 * math.pi * i / steps))
        for i in range(steps + 1))
    # Grid lines where the pixel art has them, each one pixel wide.
    grid = "".join(
        f'<rect x="{g * u}" y="{s0}" width="{u}" height="{s1 - s0}"/>'
        f'<rect x="{s0}" y="{g * u}" width="{s1 - s0}" height="{u}"/>'
        for g in p["grid"])
    radius = p["radius"] * u
    bevel = u // 2                      # the outline's width
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{n}" height="{n}" viewBox="0 0 {n} {n}">
  <title>Tavlinor</title>
  <defs>
    <linearGradient id="bevel" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="{colour(2)}"/>
      <stop offset="0.45" stop-color="{colour(3)}"/>
      <stop offset="0.55" stop-color="{colour(5)}"/>
      <stop offset="1" stop-color="{colour(6)}"/>
    </linearGradient>
    <clipPath id="screen"><rect x="{s0}" y="{s0}" width="{s1 - s0}" height="{s1 - s0}"/></clipPath>
    <filter id="glow" x="-0.2" y="-0.2" width="1.4" height="1.4">
      <feGaussianBlur stdDeviation="{u * 0.9:g}"/>
    </filter>
  </defs>
  <rect x="0" y="0" width="{n}" height="{n}" rx="{radius}" fill="{colour(1)}"/>
  <rect x="{bevel}" y="{bevel}" width="{n - 2 * bevel}" height="{n - 2 * bevel}" rx="{radius - bevel}" fill="url(#bevel)"/>
  <rect x="{s0}" y="{s0}" width="{s1 - s0}" height="{s1 - s0}" fill="{colour(7)}"/>
  <g clip-path="url(#screen)">
    <g fill="{colour(8)}">{grid}</g>
    <path d="M{s0},{s0 + u} V{s0} H{s1}" fill="none" stroke="{colour(15)}" stroke-width="{u * 2}"/>
    <polyline points="{points}" fill="none" stroke="{colour(11)}" stroke-width="{u * 3}" filter="url(#glow)" opacity="0.8"/>
    <polyline points="{points}" fill="none" stroke="{colour(12)}" stroke-width="{u * 2.2:g}" stroke-linejoin="round"/>
    <polyline points="{points}" fill="none" stroke="{colour(14)}" stroke-width="{u * 1.4:g}" stroke-linejoin="round"/>
  </g>
</svg>
"""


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
    os.makedirs(os.path.join(out, "icons", "scalable"), exist_ok=True)
    with open(os.path.join(out, "icons", "scalable", "tavlinor.svg"), "w", encoding="utf-8") as fh:
        fh.write(svg())


if __name__ == "__main__":
    main()
