#!/usr/bin/env python3
"""The picture's cell colours, as web/picture.js gives them, told apart by
people with normal colour vision and with the common deficiencies: each
pair of fills a cell can have differs by at least MIN_DELTA_E (CIE76, in
CIELAB) in normal vision and as simulated for protanopia, deuteranopia and
tritanopia (Machado, Oliveira and Fernandes 2009, severity 1.0, applied in
linear RGB). Two replaced cells need not differ: the bar over each gives
its file. Prints the closest pair for each vision.

Usage: web_colours.py web/picture.js"""
import itertools
import re
import sys

MIN_DELTA_E = 12

MACHADO = {
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}


def linear(c):
    c /= 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def lab(rgb):
    r, g, b = rgb
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = lambda t: t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def simulate(rgb, matrix):
    return tuple(min(1.0, max(0.0, sum(m * c for m, c in zip(row, rgb)))) for row in matrix)


def colours(source):
    """The fills of the picture's cells: its kinds and each file's colour,
    and each file's colour faded as a replaced cell's is."""
    table = re.search(r"const COLOURS = \{(.*?)\};", source, re.S).group(1)
    kinds = dict(re.findall(r"(\w+): '(#[0-9a-f]{6})'", table))
    files = re.findall(r"'(#[0-9a-f]{6})'", re.search(r"const FILE_COLOURS = \[(.*?)\];", source).group(1))
    fade = float(re.search(r"\(255 - v\) \* ([0-9.]+)", source).group(1))
    fills = {k: kinds[k] for k in ("present", "missing", "absent", "lost")}
    for i, c in enumerate(files[:5]):
        fills["file %d" % i] = c
        n = int(c[1:], 16)
        mix = lambda v: round(v + (255 - v) * fade)
        fills["replaced %d" % i] = "#%02x%02x%02x" % tuple(mix(n >> s & 0xff) for s in (16, 8, 0))
    return fills


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        fills = colours(f.read())
    rgb = {k: tuple(linear(int(v[i:i + 2], 16)) for i in (1, 3, 5)) for k, v in fills.items()}
    failed = False
    for vision in ("normal",) + tuple(MACHADO):
        seen = {k: lab(v if vision == "normal" else simulate(v, MACHADO[vision])) for k, v in rgb.items()}
        pairs = [p for p in itertools.combinations(seen, 2)
                 if not (p[0].startswith("replaced") and p[1].startswith("replaced"))]
        worst = min(pairs,
                    key=lambda p: sum((a - b) ** 2 for a, b in zip(seen[p[0]], seen[p[1]])))
        delta = sum((a - b) ** 2 for a, b in zip(seen[worst[0]], seen[worst[1]])) ** 0.5
        print("%-13s closest: %s / %s, delta E %.1f" % (vision, worst[0], worst[1], delta))
        failed |= delta < MIN_DELTA_E
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
