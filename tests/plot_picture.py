#!/usr/bin/python3
"""Measures what plot.gp drew in sweep.png against what the rows hold: the panels found by
their frames, each line by its colour.

    plot_picture.py frequency FOLDER rising|dwell
        the spectral frequency's line spans the panel (rising) or lies in its middle (dwell),
        and the argument frequency's line does not drop to the panel's foot
    plot_picture.py band FOLDER [falling]
        at every pixel column that holds a peak of the sweep, the band's upper (lower) edge
        lies within 2 % of the panel's height of the amplitude's top (bottom)
Exits 1 with what it measured where the picture does not hold to it.
"""
import struct
import sys
import zlib

import numpy as np


def read_png(path):
    """The picture as an array of rows of RGB pixels (8-bit, not interlaced, as pngcairo)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour in (2, 6), (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = w * bpp
    out = np.zeros((h, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(h):
        f = raw[y * (stride + 1)]
        row = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        if f == 0:
            cur = row
        elif f == 2:
            cur = (row + prev) & 255
        else:
            cur = row.tolist()
            p = prev.tolist()
            for x in range(stride):
                a = cur[x - bpp] if x >= bpp else 0
                b = p[x]
                c = p[x - bpp] if x >= bpp else 0
                if f == 1:
                    pred = a
                elif f == 3:
                    pred = (a + b) >> 1
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (cur[x] + pred) & 255
            cur = np.array(cur, dtype=np.int32)
        out[y] = cur
        prev = cur
    return out.reshape(h, w, bpp)[:, :, :3]


def frames(img):
    """The two panels' frames, top first: (left, right, top, bottom) in pixels."""
    dark = (img.max(axis=2) < 80)
    rows = [y for y in range(img.shape[0]) if dark[y].sum() > img.shape[1] * 0.6]
    # Runs of such rows: each frame line may be a pixel or two thick.
    lines = []
    for y in rows:
        if lines and y - lines[-1][-1] <= 2:
            lines[-1].append(y)
        else:
            lines.append([y])
    ys = [sum(l) / len(l) for l in lines]
    assert len(ys) == 4, "frame lines at rows %s" % ys
    panels = []
    for top, bottom in ((ys[0], ys[1]), (ys[2], ys[3])):
        mid = int((top + bottom) / 2)
        band = dark[int(top) + 3:int(bottom) - 2]
        cols = [x for x in range(img.shape[1]) if band[:, x].mean() > 0.9]
        panels.append((min(cols), max(cols), top, bottom))
    return panels


def near(img, rgb, tolerance=45):
    return (np.abs(img - np.array(rgb)).max(axis=2) < tolerance)


def fail(what):
    print("FAIL: " + what)
    sys.exit(1)


def frequency(folder, shape):
    img = read_png(folder + "/sweep.png")
    left, right, top, bottom = frames(img)[1]
    h = bottom - top
    inside = np.zeros(img.shape[:2], dtype=bool)
    inside[int(top) + 2:int(bottom) - 1, left + 2:right - 1] = True
    spectral = np.argwhere(near(img, (184, 66, 15)) & inside)[:, 0]
    argument = np.argwhere(near(img, (42, 138, 62)) & inside)[:, 0]
    if len(spectral) == 0:
        fail("no spectral line in the frequency panel")
    hi, lo = (spectral.min() - top) / h, (spectral.max() - top) / h  # 0 at the top, 1 at the foot
    print("%s: the spectral line from %.1f %% to %.1f %% of the panel's height, from its top" %
          (folder, 100 * hi, 100 * lo))
    if shape == "rising" and (hi > 0.15 or lo < 0.85):
        fail("the rising line does not span the panel")
    if shape == "dwell" and (hi < 0.40 or lo > 0.60):
        fail("the dwell's line is not in the panel's middle")
    if len(argument) and (argument.max() - top) / h > max(lo, 0.5) + 0.03:
        fail("the argument frequency's line drops to %.1f %% of the panel" %
             (100 * (argument.max() - top) / h))


def band(folder, falling):
    img = read_png(folder + "/sweep.png")
    left, right, top, bottom = frames(img)[0]
    h = bottom - top
    rows = np.fromstring(open(folder + "/d.out").read(), sep=" ").reshape(-1, 2)
    t, v = rows[:, 0], rows[:, 1]
    T = t[-1]
    if falling:
        t = T - t
    a_lo, a_hi = v.min(), v.max()
    m = (a_hi - a_lo) / 20
    y_of = lambda value: bottom - (value - (a_lo - m)) / (a_hi - a_lo + 2 * m) * h
    blue = (img[:, :, 2] - img[:, :, 0] > 40)  # the band's colour, antialiased edges too
    width = right - left + 1
    column = np.floor((t / T) * width).astype(np.int64)
    within = ((t / T) * width) - column
    central = (within > 0.25) & (within < 0.75)  # inside whichever way the pixel edges fall
    worst = 0.0
    checked = 0
    for sign, edge in ((1, a_hi), (-1, a_lo)):
        peaks = np.unique(column[central & (sign * v >= 0.985 * sign * edge)])
        for c in peaks:
            x = left + c
            if x <= left or x >= right:
                continue
            col = np.nonzero(blue[int(top) + 1:int(bottom), x])[0]
            if len(col) == 0:
                fail("column %d holds a peak and no band" % x)
            drawn = top + 1 + (col.min() if sign > 0 else col.max())
            off = abs(drawn - y_of(edge)) / h
            worst = max(worst, off)
            checked += 1
            if off > 0.02:
                fail("column %d holds a peak, and the band's %s edge lies %.1f %% of the panel "
                     "from it" % (x, "upper" if sign > 0 else "lower", 100 * off))
    print("%s: %d columns that hold a peak, the band's edge within %.2f %% of the panel's height" %
          (folder, checked, 100 * worst))
    if checked == 0:
        fail("no column holds a peak: nothing measured")


if sys.argv[1] == "frequency":
    frequency(sys.argv[2], sys.argv[3])
else:
    band(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "falling")
