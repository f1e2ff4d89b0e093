"""Writers for the image files the program carries: palette BMPs and RGBA PNGs.

Only what the artwork needs: uncompressed BI_RGB bitmaps of 4 or 8 bits per
pixel (bottom-up, rows padded to four bytes), and 8-bit RGBA PNGs.
"""

import struct
import zlib


def write_palette_bmp(path, width, height, palette, pixels, bits=8):
    """pixels: palette indices, row by row from the top; palette: (r, g, b) tuples."""
    if bits not in (4, 8):
        raise ValueError("bits must be 4 or 8")
    colours = 1 << bits
    if len(palette) > colours:
        raise ValueError(f"{len(palette)} colours do not fit {bits} bits")
    if len(pixels) != width * height:
        raise ValueError("pixel count does not match the size")
    if pixels and max(pixels) >= len(palette):
        raise ValueError("a pixel names a colour the palette lacks")
    palette = list(palette) + [(0, 0, 0)] * (colours - len(palette))

    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for y in reversed(range(height)):
        line = pixels[y * width:(y + 1) * width]
        if bits == 8:
            packed = bytes(line)
        else:
            padded = list(line) + [0] * (len(line) % 2)
            packed = bytes((padded[i] << 4) | padded[i + 1] for i in range(0, len(padded), 2))
        rows.append(packed + b"\0" * (stride - len(packed)))
    image = b"".join(rows)

    offset = 14 + 40 + 4 * colours
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    # 2835 pixels per metre is 72 dpi.
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(image),
                              2835, 2835, colours, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    with open(path, "wb") as fh:
        fh.write(file_header + info_header + table + image)


def write_rgba_png(path, width, height, rgba):
    """rgba: (r, g, b, a) tuples, row by row from the top."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # no filter
        for r, g, b, a in rgba[y * width:(y + 1) * width]:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
           + chunk(b"IEND", b""))
    with open(path, "wb") as fh:
        fh.write(png)
