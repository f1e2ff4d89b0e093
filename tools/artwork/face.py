#!/usr/bin/env python3
"""Draws Tavlinor's face as SVG: the pocket keyboard seen from above.

    face.py SURFACE_MAP_H OUT.svg --vibrato {off,on}

The places of the keys, the name plate and the two levers are read from the
instrument's geometry (instrument/surface_map.h, in twips, 15 to the pixel),
so the picture is drawn where the program listens. The two faces differ only
in the vibrato lever: with --vibrato on it is thrown down like the power lever
beside it, with --vibrato off it is drawn up.

Light falls from the top left: raised edges are lit on their top and left,
recessed ones on their bottom and right, and shadows fall down and right.
The face is 394 x 242 pixels, but the window shows only 393 x 241 of it, so the
body's edge is drawn around the visible part.
"""

import argparse
import math
import re

import pixelfont

W, H = 394, 242          # the face
VW, VH = 393, 241        # what the window shows of it
TWIPS_PER_PIXEL = 15.0


def read_geometry(path):
    text = open(path, encoding="utf-8").read()
    num = r"([-+]?\d+(?:\.\d+)?)"
    areas = {}
    for name, *vals in re.findall(
            r"Area\s+(\w+)\{" + r",\s*".join([num] * 4) + r"\}", text):
        left, right, top, bottom = (float(v) / TWIPS_PER_PIXEL for v in vals)
        areas[name] = dict(left=left, right=right, top=top, bottom=bottom)
    values = {name: float(v) / TWIPS_PER_PIXEL
              for name, v in re.findall(r"double\s+(\w+)\s*=\s*" + num + ";", text)}
    needed = ["KeyboardArea", "NamePlateArea", "BodyStripArea", "VibratoLever", "PowerLever"]
    missing = [n for n in needed if n not in areas]
    missing += [n for n in ["KeyWidth", "LowerRowLeft", "UpperRowLeft", "RowHeight"]
                if n not in values]
    if missing:
        raise SystemExit(f"{path}: cannot find {', '.join(missing)}")
    return areas, values


# Upper-row cells that hold a key (counted from UpperRowLeft). The others are
# where the keyboard has a gap between groups.
UPPER_KEYS = {0: "1½", 2: "3½", 3: "4½", 5: "6½", 6: "7½", 7: "8½", 9: "10½", 10: "11½"}

LABEL = "#dcdcd6"        # printed white, a little warm


def f(v):
    """Numbers for the SVG: short, and exact enough."""
    return f"{v:.3f}".rstrip("0").rstrip(".")


def defs():
    return """
<defs>
  <linearGradient id="body" x1="0" y1="0" x2="0.35" y2="1">
    <stop offset="0" stop-color="#2c2d31"/>
    <stop offset="0.5" stop-color="#222326"/>
    <stop offset="1" stop-color="#19191c"/>
  </linearGradient>
  <radialGradient id="sheen" cx="0.22" cy="0.05" r="0.75">
    <stop offset="0" stop-color="#ffffff" stop-opacity="0.07"/>
    <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
  </radialGradient>
  <filter id="grain" x="0" y="0" width="1" height="1">
    <feTurbulence type="fractalNoise" baseFrequency="0.85" numOctaves="2" seed="7"/>
    <feColorMatrix type="matrix" values="0 0 0 0 0.55  0 0 0 0 0.55  0 0 0 0 0.58  0.4 0.4 0 0 -0.36"/>
  </filter>
  <filter id="brush" x="0" y="0" width="1" height="1">
    <feTurbulence type="fractalNoise" baseFrequency="0.012 0.9" numOctaves="2" seed="3"/>
    <feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 1  0 0 0 0 1  0 0.9 0 0 -0.35"/>
  </filter>
  <filter id="soft" x="-0.3" y="-0.3" width="1.6" height="1.6">
    <feGaussianBlur stdDeviation="0.9"/>
  </filter>
  <filter id="softer" x="-0.3" y="-0.3" width="1.6" height="1.6">
    <feGaussianBlur stdDeviation="1.6"/>
  </filter>
  <linearGradient id="plate" x1="0" y1="0" x2="0.25" y2="1">
    <stop offset="0" stop-color="#eef0f2"/>
    <stop offset="0.45" stop-color="#c9ccd1"/>
    <stop offset="0.55" stop-color="#bcc0c5"/>
    <stop offset="1" stop-color="#9da1a7"/>
  </linearGradient>
  <linearGradient id="key" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fbfbfc"/>
    <stop offset="0.42" stop-color="#cfd3d8"/>
    <stop offset="0.5" stop-color="#a3a8af"/>
    <stop offset="0.68" stop-color="#bfc3c9"/>
    <stop offset="1" stop-color="#e1e3e6"/>
  </linearGradient>
  <linearGradient id="keyhi" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#ffffff" stop-opacity="0.35"/>
    <stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/>
    <stop offset="1" stop-color="#000000" stop-opacity="0.12"/>
  </linearGradient>
  <linearGradient id="substrate" x1="0" y1="0" x2="0.3" y2="1">
    <stop offset="0" stop-color="#141416"/>
    <stop offset="1" stop-color="#0b0b0c"/>
  </linearGradient>
  <linearGradient id="channel" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#060607"/>
    <stop offset="0.35" stop-color="#0f1011"/>
    <stop offset="1" stop-color="#17181a"/>
  </linearGradient>
  <linearGradient id="barrel" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#3a3b40"/>
    <stop offset="0.22" stop-color="#8c8f96"/>
    <stop offset="0.36" stop-color="#3b3c41"/>
    <stop offset="0.75" stop-color="#151518"/>
    <stop offset="1" stop-color="#0a0a0b"/>
  </linearGradient>
  <linearGradient id="chrome" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#8d9197"/>
    <stop offset="0.25" stop-color="#ffffff"/>
    <stop offset="0.5" stop-color="#b9bdc3"/>
    <stop offset="0.7" stop-color="#6d7076"/>
    <stop offset="1" stop-color="#3a3c40"/>
  </linearGradient>
  <linearGradient id="cable" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#4a4b50"/>
    <stop offset="0.4" stop-color="#26272a"/>
    <stop offset="1" stop-color="#0c0c0d"/>
  </linearGradient>
  <linearGradient id="bat" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#d9dce0"/>
    <stop offset="0.3" stop-color="#ffffff"/>
    <stop offset="0.65" stop-color="#a3a7ad"/>
    <stop offset="1" stop-color="#5d6065"/>
  </linearGradient>
  <radialGradient id="nut" cx="0.35" cy="0.3" r="0.75">
    <stop offset="0" stop-color="#ffffff"/>
    <stop offset="0.45" stop-color="#b7bbc1"/>
    <stop offset="1" stop-color="#55585d"/>
  </radialGradient>
  <radialGradient id="ball" cx="0.35" cy="0.3" r="0.7">
    <stop offset="0" stop-color="#ffffff"/>
    <stop offset="0.5" stop-color="#c4c7cc"/>
    <stop offset="1" stop-color="#60636a"/>
  </radialGradient>
</defs>"""


def body():
    out = [f'<rect width="{W}" height="{H}" fill="url(#body)"/>',
           f'<rect width="{W}" height="{H}" filter="url(#grain)"/>',
           f'<rect width="{W}" height="{H}" fill="url(#sheen)"/>']
    # The moulding's edge around the visible part: lit top and left, dark bottom and right.
    out.append(f'<g shape-rendering="crispEdges">'
               f'<rect x="0" y="0" width="{VW}" height="1" fill="#4a4b50"/>'
               f'<rect x="0" y="0" width="1" height="{VH}" fill="#434449"/>'
               f'<rect x="1" y="1" width="{VW - 2}" height="1" fill="#35363a"/>'
               f'<rect x="1" y="1" width="1" height="{VH - 2}" fill="#313236"/>'
               f'<rect x="0" y="{VH - 1}" width="{W}" height="{H - VH + 1}" fill="#0a0a0b"/>'
               f'<rect x="{VW - 1}" y="0" width="{W - VW + 1}" height="{H}" fill="#0a0a0b"/>'
               f'<rect x="1" y="{VH - 2}" width="{VW - 2}" height="1" fill="#121214"/>'
               f'<rect x="{VW - 2}" y="1" width="1" height="{VH - 2}" fill="#121214"/>'
               f'</g>')
    return "\n".join(out)


def recess(x0, y0, x1, y1, r, fill):
    """A panel set into the body: shadow along its top and left, a lit lip below and right."""
    w, h = x1 - x0, y1 - y0
    return (f'<rect x="{f(x0 + 0.5)}" y="{f(y0 + 0.5)}" width="{f(w)}" height="{f(h)}" rx="{r}" '
            f'fill="none" stroke="#45464b" stroke-width="1"/>'
            f'<rect x="{f(x0)}" y="{f(y0)}" width="{f(w)}" height="{f(h)}" rx="{r}" fill="{fill}"/>'
            f'<rect x="{f(x0 + 0.5)}" y="{f(y0 + 0.5)}" width="{f(w - 1)}" height="{f(h - 1)}" rx="{r}" '
            f'fill="none" stroke="#000000" stroke-opacity="0.55" stroke-width="1"/>')


def grille(g):
    x0, x1, y0, y1 = 8, VW - 8, 7, 102
    out = [recess(x0, y0, x1, y1, 4, "#141517")]
    # Rows of slots punched through the body, each with its lower lip catching the light.
    slots = []
    lips = []
    left, right = x0 + 6, x1 - 6
    y = y0 + 5
    while y + 3 <= y1 - 3:
        slots.append(f'<rect x="{left}" y="{y}" width="{right - left}" height="2" rx="1"/>')
        lips.append(f'<rect x="{left + 1}" y="{y + 2}" width="{right - left - 2}" height="1" rx="0.5"/>')
        y += 5
    out.append('<g fill="#3a3b40">' + "".join(lips) + "</g>")
    out.append('<g fill="#030304">' + "".join(slots) + "</g>")
    return "\n".join(out)


def name_plate(g):
    a = g["NamePlateArea"]
    x0, x1, y0, y1 = a["left"] + 1, a["right"] - 1, a["top"] + 1, a["bottom"] - 1
    w, h = x1 - x0, y1 - y0
    cx = (x0 + x1) / 2
    out = [
        # Shadow on the grille below and right of the plate.
        f'<rect x="{f(x0 + 1.5)}" y="{f(y0 + 2)}" width="{f(w)}" height="{f(h)}" rx="3" '
        f'fill="#000000" fill-opacity="0.8" filter="url(#softer)"/>',
        f'<rect x="{f(x0)}" y="{f(y0)}" width="{f(w)}" height="{f(h)}" rx="3" fill="url(#plate)"/>',
        f'<rect x="{f(x0)}" y="{f(y0)}" width="{f(w)}" height="{f(h)}" rx="3" filter="url(#brush)"/>',
        # Bevelled edge.
        f'<rect x="{f(x0 + 0.5)}" y="{f(y0 + 0.5)}" width="{f(w - 1)}" height="{f(h - 1)}" rx="2.5" '
        f'fill="none" stroke="#5b5f65" stroke-width="1"/>',
        f'<path d="M{f(x0 + 1.5)},{f(y1 - 3)} V{f(y0 + 3.5)} Q{f(x0 + 1.5)},{f(y0 + 1.5)} {f(x0 + 3.5)},{f(y0 + 1.5)} '
        f'H{f(x1 - 3)}" fill="none" stroke="#ffffff" stroke-width="1"/>',
        # An engraved line inside the edge.
        f'<rect x="{f(x0 + 4)}" y="{f(y0 + 4)}" width="{f(w - 8)}" height="{f(h - 8)}" rx="1.5" '
        f'fill="none" stroke="#f8f9fa" stroke-width="1" transform="translate(0.5 0.5)"/>',
        f'<rect x="{f(x0 + 4)}" y="{f(y0 + 4)}" width="{f(w - 8)}" height="{f(h - 8)}" rx="1.5" '
        f'fill="none" stroke="#6f737a" stroke-width="1" transform="translate(-0.5 -0.5)" stroke-opacity="0.0"/>',
    ]
    # Two domed rivets hold it to the grille.
    for x in (x0 + 11, x1 - 11):
        out.append(f'<circle cx="{f(x + 0.6)}" cy="{f((y0 + y1) / 2 + 0.8)}" r="2.4" fill="#000000" fill-opacity="0.5" '
                   f'filter="url(#soft)"/>'
                   f'<circle cx="{f(x)}" cy="{f((y0 + y1) / 2)}" r="2.2" fill="url(#ball)"/>')
    # The name, stamped into the metal: a lit lower edge under dark letters.
    text = (f'font-family="URW Gothic" font-weight="600" font-size="25" letter-spacing="1.5" '
            f'text-anchor="middle" x="{f(cx)}" y="{f(y0 + 26)}"')
    out.append(f'<text {text} fill="#ffffff" fill-opacity="0.75" transform="translate(0.6 0.8)">Tavlinor</text>')
    out.append(f'<text {text} fill="#1b1c1f">Tavlinor</text>')
    return "\n".join(out)


def stylus_channel(g):
    x0, x1, y0, y1 = 8, VW - 8, 117, 139
    out = [recess(x0, y0, x1, y1, 8, "url(#channel)")]
    cy = 128.0
    # The cable leaves the body through a grommet at the channel's left end.
    gx = 22
    out.append(f'<circle cx="{gx}" cy="{f(cy)}" r="5.5" fill="#2d2e32"/>'
               f'<circle cx="{gx}" cy="{f(cy)}" r="5" fill="none" stroke="#55575c" stroke-width="1"/>'
               f'<circle cx="{gx}" cy="{f(cy)}" r="3" fill="#050506"/>')
    # The stylus: boot, barrel, collar, and a bright steel point, lying to the right.
    bx0, bx1 = 140.0, 292.0      # barrel
    r = 4.5
    tip = 324.0
    cable = (f'M{gx},{f(cy)} C{gx + 30},{f(cy + 5)} {gx + 40},{f(cy - 6)} {gx + 66},{f(cy - 3)} '
             f'S{bx0 - 40},{f(cy + 5)} {bx0 - 14},{f(cy)}')
    # Shadows first, down and to the right.
    out.append(f'<g fill="#000000" fill-opacity="0.85" filter="url(#soft)" transform="translate(1.5 2.5)">'
               f'<path d="{cable}" fill="none" stroke="#000000" stroke-width="3"/>'
               f'<rect x="{f(bx0 - 14)}" y="{f(cy - 3)}" width="14" height="6" rx="2"/>'
               f'<rect x="{f(bx0)}" y="{f(cy - r)}" width="{f(bx1 - bx0)}" height="{f(2 * r)}" rx="3"/>'
               f'<path d="M{f(bx1)},{f(cy - r + 0.5)} L{f(tip)},{f(cy)} L{f(bx1)},{f(cy + r - 0.5)} Z"/>'
               f'</g>')
    out.append(f'<path d="{cable}" fill="none" stroke="#0c0c0d" stroke-width="3.2" stroke-linecap="round"/>'
               f'<path d="{cable}" fill="none" stroke="#3c3d42" stroke-width="1.2" '
               f'transform="translate(0 -0.7)" stroke-linecap="round"/>')
    # Strain-relief boot, tapering into the barrel.
    out.append(f'<path d="M{f(bx0 - 14)},{f(cy - 2)} L{f(bx0 - 2)},{f(cy - 3.6)} L{f(bx0)},{f(cy - 3.6)} '
               f'L{f(bx0)},{f(cy + 3.6)} L{f(bx0 - 2)},{f(cy + 3.6)} L{f(bx0 - 14)},{f(cy + 2)} Z" '
               f'fill="url(#barrel)"/>')
    for i in range(3):
        x = bx0 - 11 + 3.5 * i
        out.append(f'<rect x="{f(x)}" y="{f(cy - 3)}" width="1" height="6" fill="#000000" fill-opacity="0.45"/>')
    # Barrel, with a chrome cap at its back and a collar at the front.
    out.append(f'<rect x="{f(bx0)}" y="{f(cy - r)}" width="{f(bx1 - bx0)}" height="{f(2 * r)}" rx="1.5" '
               f'fill="url(#barrel)"/>')
    out.append(f'<rect x="{f(bx0)}" y="{f(cy - r)}" width="5" height="{f(2 * r)}" rx="1" fill="url(#chrome)"/>')
    # A grip of fine rings near the point.
    for i in range(6):
        x = bx1 - 30 + 3 * i
        out.append(f'<rect x="{f(x)}" y="{f(cy - r)}" width="1" height="{f(2 * r)}" fill="#000000" fill-opacity="0.5"/>')
    out.append(f'<rect x="{f(bx1 - 4)}" y="{f(cy - r)}" width="6" height="{f(2 * r)}" rx="1" fill="url(#chrome)"/>')
    # The point.
    out.append(f'<path d="M{f(bx1 + 2)},{f(cy - r + 0.8)} C{f(bx1 + 12)},{f(cy - 2.5)} {f(tip - 6)},{f(cy - 0.9)} '
               f'{f(tip)},{f(cy)} C{f(tip - 6)},{f(cy + 0.9)} {f(bx1 + 12)},{f(cy + 2.5)} {f(bx1 + 2)},{f(cy + r - 0.8)} Z" '
               f'fill="url(#chrome)"/>')
    return "\n".join(out)


def keyboard(g, v):
    a = g["KeyboardArea"]
    kw = v["KeyWidth"]
    lower_left = v["LowerRowLeft"]
    upper_left = v["UpperRowLeft"]
    mid = a["top"] + v["RowHeight"]
    out = []
    # The printed board the keys are plated on.
    px0, px1, py0, py1 = a["left"] - 5, a["right"] + 4, a["top"] - 14, a["bottom"] + 13
    out.append(recess(px0, py0, px1, py1, 3, "url(#substrate)"))

    def pad(x0, x1, y0, y1):
        w, h = x1 - x0, y1 - y0
        return (f'<rect x="{f(x0 + 0.6)}" y="{f(y0 + 0.8)}" width="{f(w)}" height="{f(h)}" rx="1.2" '
                f'fill="#000000" fill-opacity="0.7"/>'
                f'<rect x="{f(x0)}" y="{f(y0)}" width="{f(w)}" height="{f(h)}" rx="1.2" fill="url(#key)"/>'
                f'<rect x="{f(x0)}" y="{f(y0)}" width="{f(w)}" height="{f(h)}" rx="1.2" fill="url(#keyhi)"/>'
                f'<path d="M{f(x0 + 0.5)},{f(y1 - 1.5)} V{f(y0 + 0.5)} H{f(x1 - 1)}" fill="none" '
                f'stroke="#ffffff" stroke-opacity="0.9" stroke-width="1"/>'
                f'<path d="M{f(x0 + 1)},{f(y1 - 0.5)} H{f(x1 - 0.5)} V{f(y0 + 1)}" fill="none" '
                f'stroke="#5f636a" stroke-width="1"/>')

    gap = 0.9  # half the gap between neighbouring pads
    # Lower row: twelve keys; the last runs on to the keyboard's end.
    for j in range(12):
        x0 = lower_left + j * kw
        x1 = lower_left + (j + 1) * kw if j < 11 else a["right"]
        out.append(pad(x0 + gap, x1 - gap, mid + 1, a["bottom"] - 0.5))
        out.append(pixelfont.svg_text(str(j + 1), (x0 + (lower_left + (j + 1) * kw)) / 2,
                                      round(a["bottom"]) + 3, LABEL))
    # Upper row: short keys over the joins, in the cells that hold one.
    inset = 2.2
    for k, label in UPPER_KEYS.items():
        x0 = upper_left + k * kw
        x1 = x0 + kw
        out.append(pad(x0 + inset, x1 - inset, a["top"] + 2, mid - 1.2))
        out.append(pixelfont.svg_text(label, (x0 + x1) / 2, round(a["top"]) - 9, LABEL))
    return "\n".join(out)


def lever(name, area, cx, cy, down):
    """A chrome toggle: a nut round the bushing and a bat with a ball end.

    It and its shadow are kept to the pixels its area touches, so that throwing
    the lever changes nothing outside them.
    """
    s = 1 if down else -1
    length = 10.2
    tip_y = cy + s * length
    x0, x1 = math.floor(area["left"]), math.ceil(area["right"])
    y0, y1 = math.floor(area["top"]), math.ceil(area["bottom"])
    out = [f'<clipPath id="{name}"><rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}"/></clipPath>',
           f'<g clip-path="url(#{name})">']
    # Shadow of nut and bat, down and right.
    out.append(f'<g fill="#000000" fill-opacity="0.9" filter="url(#soft)" transform="translate(1 1)">'
               f'<circle cx="{f(cx)}" cy="{f(cy)}" r="4.2"/>'
               f'<path d="M{f(cx - 1.4)},{f(cy)} L{f(cx - 2)},{f(tip_y)} L{f(cx + 2)},{f(tip_y)} L{f(cx + 1.4)},{f(cy)} Z"/>'
               f'<circle cx="{f(cx)}" cy="{f(tip_y)}" r="2.4"/>'
               f'</g>')
    # Nut.
    hexagon = " ".join(f"{f(cx + 4.4 * math.cos(math.radians(30 + 60 * i)))},"
                       f"{f(cy + 4.4 * math.sin(math.radians(30 + 60 * i)))}" for i in range(6))
    out.append(f'<polygon points="{hexagon}" fill="url(#nut)" stroke="#3a3c40" stroke-width="0.6"/>')
    out.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="2.2" fill="#1a1b1d"/>')
    # Bat, widening to the ball.
    out.append(f'<path d="M{f(cx - 1.3)},{f(cy)} L{f(cx - 1.9)},{f(tip_y)} L{f(cx + 1.9)},{f(tip_y)} '
               f'L{f(cx + 1.3)},{f(cy)} Z" fill="url(#bat)"/>')
    out.append(f'<circle cx="{f(cx)}" cy="{f(tip_y)}" r="2.4" fill="url(#ball)"/>')
    out.append("</g>")
    return "\n".join(out)


def switch_panel(g, vibrato_on):
    p, vl = g["PowerLever"], g["VibratoLever"]
    k = g["KeyboardArea"]
    px0, px1, py0, py1 = 5, k["left"] - 9, k["top"] - 14, k["bottom"] + 13
    out = [recess(px0, py0, px1, py1, 3, "url(#substrate)")]
    pcx = (p["left"] + p["right"]) / 2
    vcx = (vl["left"] + vl["right"]) / 2
    cy = (vl["top"] + vl["bottom"]) / 2
    out.append(pixelfont.svg_text("off", pcx, round(p["top"]) - 8, LABEL))
    out.append(pixelfont.svg_text("on", pcx, round(p["bottom"]) + 2, LABEL))
    out.append(pixelfont.svg_text("vibrato", cy, round(vl["right"]) + 3, LABEL, vertical=True))
    # A printed box round each lever.
    for a in (p, vl):
        out.append(f'<rect x="{f(a["left"] + 0.5)}" y="{f(round(a["top"]) + 0.5)}" '
                   f'width="{f(a["right"] - a["left"] - 1)}" height="{f(round(a["bottom"]) - round(a["top"]) - 1)}" '
                   f'rx="2" fill="#1b1c1f" stroke="{LABEL}" stroke-opacity="0.55" stroke-width="1"/>')
    out.append(lever("power", p, pcx, cy, down=True))
    out.append(lever("vibrato", vl, vcx, cy, down=vibrato_on))
    return "\n".join(out)


def face_svg(g, v, vibrato_on):
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">',
             defs(), body(), grille(g), name_plate(g), stylus_channel(g),
             keyboard(g, v), switch_panel(g, vibrato_on), "</svg>"]
    return "\n".join(parts) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("surface_map")
    ap.add_argument("out")
    ap.add_argument("--vibrato", choices=["off", "on"], required=True)
    args = ap.parse_args()
    g, v = read_geometry(args.surface_map)
    with open(args.out, "w", encoding="utf-8") as fh:
        fh.write(face_svg(g, v, args.vibrato == "on"))


if __name__ == "__main__":
    main()
