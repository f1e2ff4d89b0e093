"""A small bitmap font for the face's printed labels.

At the face's size (394 x 242 pixels) outline text six pixels high is a grey
smudge, so the key numbers, the half labels and the switch panel's words are
drawn from hand-set glyphs, one SVG rectangle per run of lit pixels, aligned to
whole pixels so that they stay sharp.

Glyphs are 6 rows high: digits stand on all six; lower-case letters have an
x-height of four and ascenders of six. Taller glyphs share the same bottom row
and reach higher. '#' is a lit pixel.
"""

GLYPHS = {
    "0": [".##.",
          "#..#",
          "#..#",
          "#..#",
          "#..#",
          ".##."],
    "1": [".#.",
          "##.",
          ".#.",
          ".#.",
          ".#.",
          "###"],
    "2": [".##.",
          "#..#",
          "...#",
          "..#.",
          ".#..",
          "####"],
    "3": ["###.",
          "...#",
          ".##.",
          "...#",
          "...#",
          "###."],
    "4": ["..#.",
          ".##.",
          "#.#.",
          "####",
          "..#.",
          "..#."],
    "5": ["####",
          "#...",
          "###.",
          "...#",
          "...#",
          "###."],
    "6": [".##.",
          "#...",
          "###.",
          "#..#",
          "#..#",
          ".##."],
    "7": ["####",
          "...#",
          "..#.",
          "..#.",
          ".#..",
          ".#.."],
    "8": [".##.",
          "#..#",
          ".##.",
          "#..#",
          "#..#",
          ".##."],
    "9": [".##.",
          "#..#",
          "#..#",
          ".###",
          "...#",
          ".##."],
    # One half: a small 1 over a small 2, split by a slash. It stands a
    # row taller than the digits, reaching one row above them.
    "½": [".#...#.",
          "##..#..",
          ".#.#...",
          "..#.##.",
          ".#....#",
          "#....#.",
          "....###"],
    "a": ["....",
          "....",
          ".###",
          "#..#",
          "#..#",
          ".###"],
    "b": ["#...",
          "#...",
          "###.",
          "#..#",
          "#..#",
          "###."],
    "f": [".##",
          "#..",
          "###",
          "#..",
          "#..",
          "#.."],
    "i": ["#",
          ".",
          "#",
          "#",
          "#",
          "#"],
    "n": ["....",
          "....",
          "###.",
          "#..#",
          "#..#",
          "#..#"],
    "o": ["....",
          "....",
          ".##.",
          "#..#",
          "#..#",
          ".##."],
    "r": ["...",
          "...",
          "#.#",
          "##.",
          "#..",
          "#.."],
    "t": [".#.",
          ".#.",
          "###",
          ".#.",
          ".#.",
          "..#"],
    "v": [".....",
          ".....",
          "#...#",
          "#...#",
          ".#.#.",
          "..#.."],
    " ": ["..",
          "..",
          "..",
          "..",
          "..",
          ".."],
}

HEIGHT = 6
SPACING = 1


def text_width(text):
    return sum(len(GLYPHS[c][0]) for c in text) + SPACING * (len(text) - 1)


def _runs(text):
    """Yields (column, row, length) for each horizontal run of lit pixels."""
    x = 0
    for c in text:
        glyph = GLYPHS[c]
        rise = len(glyph) - HEIGHT
        for row, line in enumerate(glyph, start=-rise):
            col = 0
            while col < len(line):
                if line[col] == "#":
                    start = col
                    while col < len(line) and line[col] == "#":
                        col += 1
                    yield x + start, row, col - start
                else:
                    col += 1
        x += len(glyph[0]) + SPACING


def svg_text(text, centre, top, fill, vertical=False):
    """SVG rectangles spelling `text`, centred on column `centre`, its top row at `top`.

    With vertical=True the text is turned a quarter left and reads upwards:
    it is centred on row `centre`, and the glyphs' tops face column `top`.
    """
    width = text_width(text)
    left = round(centre - width / 2)
    rects = []
    for col, row, length in _runs(text):
        if vertical:
            # Columns become rows counted upwards from the bottom.
            x = top + row
            y = left + width - col - length
            rects.append(f'<rect x="{x}" y="{y}" width="1" height="{length}"/>')
        else:
            rects.append(f'<rect x="{left + col}" y="{top + row}" width="{length}" height="1"/>')
    return f'<g fill="{fill}" shape-rendering="crispEdges">' + "".join(rects) + "</g>"
