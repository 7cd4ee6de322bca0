#!/usr/bin/python3
"""Reads a Universal File Format dataset 58 (ASCII or 58b binary) as a reader written from the
published description does: every record's fields taken by the widths its Fortran format gives,
not split on blanks. Prints the header's fields as name=value lines, then each ordinate value
printed with "%f" (C's "%lf"), one a line.

    uff58_read.py FILE
"""
import struct
import sys


def fields(line, widths, kinds):
    """Cuts line into fields of the given widths, converted by kind (i, e, a)."""
    out, at = [], 0
    line = line.ljust(sum(widths))
    for width, kind in zip(widths, kinds):
        text = line[at:at + width]
        at += width
        if kind == "i":
            out.append(int(text))
        elif kind == "e":
            out.append(float(text.replace("D", "E")))
        else:
            out.append(text)
    if len(line.rstrip("\n")) > sum(widths) and line[sum(widths):].strip():
        raise SystemExit("record longer than its format: %r" % line)
    return out


def main(path):
    data = open(path, "rb").read()
    at = 0

    def line():
        nonlocal at
        end = data.index(b"\n", at)
        text = data[at:end].decode("ascii")
        at = end + 1
        return text

    if line() != "    -1":
        raise SystemExit("no opening -1")
    head = line()
    binary = len(head) > 6 and head[6] == "b"
    if binary:
        # (I6,1A1,I6,I6,I12,I12,I6,I6,I12,I12)
        n, b, order, fmt, lines, nbytes, *_ = fields(
            head, [6, 1, 6, 6, 12, 12, 6, 6, 12, 12], "iaiiiiiiii")
        assert (n, order, fmt, lines) == (58, 1, 2, 11), head
    else:
        assert fields(head, [6], "i") == [58], head
    ids = [line() for _ in range(5)]
    for text in ids:
        assert len(text) <= 80, text
    # Record 6: 2(I5,I10),2(1X,10A1,I10,I4)
    r6 = fields(line(), [5, 10, 5, 10, 1, 10, 10, 4, 1, 10, 10, 4], "iiiiaaiiaaii")
    # Record 7: 3I10,3E13.5
    kind, count, even, xmin, dx, z = fields(line(), [10, 10, 10, 13, 13, 13], "iiieee")
    axes = []
    for _ in range(4):  # records 8 to 11: I10,3I5,2(1X,20A1)
        r = fields(line(), [10, 5, 5, 5, 1, 20, 1, 20], "iiiiaaaa")
        axes.append((r[0], r[5].strip(), r[7].strip()))
    values = []
    if binary:
        block = data[at:at + nbytes]
        assert len(block) == nbytes == 8 * count, (len(block), nbytes, count)
        values = list(struct.unpack("<%dd" % count, block))
        at += nbytes
        rest = data[at:].decode("ascii")
        assert rest in ("\n    -1\n", "    -1\n"), repr(rest[:20])
    else:
        while len(values) < count:
            text = line()
            k = 0
            while k < len(text):
                values.append(float(text[k:k + 20]))
                k += 20
            assert len(text) <= 80, text
        assert line() == "    -1"
        assert at == len(data), "bytes after the closing -1"
    assert len(values) == count
    print("function_type=%d" % r6[0])
    print("ordinate_type=%d" % kind)
    print("values=%d" % count)
    print("even=%d" % even)
    print("xmin=%r" % xmin)
    print("dx=%r" % dx)
    for k, (t, label, units) in enumerate(axes[:2]):
        print("axis%d=%d,%s,%s" % (k, t, label, units))
    for k, text in enumerate(ids):
        print("id%d=%s" % (k + 1, text.rstrip()))
    print("data:")
    sys.stdout.write("".join("%f\n" % v for v in values))


main(sys.argv[1])
