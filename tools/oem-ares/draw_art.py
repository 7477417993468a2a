#!/usr/bin/python3
"""Draws the toolbar pictures and the partner's icon of the two editions as small PNG
files (art/norv, art/quor). Run by hand when the pictures change; the PNG files are
checked in and packed into the edition archives at build time (oem-ares).

Each picture is 54 x 32: a chip body in the edition's colour with pins and a white mark
for its job on a background of one key colour (the maker's: opaque magenta; the
partner's: fully transparent), with a half-transparent shadow under the chip."""
import math
import os
import struct
import sys
import zlib

W, H = 54, 32


def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


# The job marks: functions of (x, y) relative to the chip centre, true where white.
def mark(job):
    def f(x, y):
        r = math.hypot(x, y)
        if job == "blank":      # ring
            return 4 <= r <= 6
        if job == "erase":      # cross
            return abs(abs(x) - abs(y)) <= 1 and r <= 7
        if job == "program":    # arrow down
            return (abs(x) <= 1 and -6 <= y <= 2) or (y >= 1 and abs(x) <= 6 - y and y <= 6)
        if job == "read":       # arrow up
            return (abs(x) <= 1 and -2 <= y <= 6) or (y <= -1 and abs(x) <= 6 + y and y >= -6)
        if job == "select":     # square frame
            return max(abs(x), abs(y)) in (5, 6)
        if job == "options":    # three bars
            return abs(x) <= 6 and y in (-5, -4, 0, 1, 5, 6)
        if job == "verify":     # check mark
            return (x <= -1 and abs(y - (x + 5) + 2) <= 1 and x >= -6) or (x >= -1 and abs(y + x - 1) <= 1 and x <= 6)
        if job == "edit":       # diagonal pencil
            return abs(x + y) <= 1 and r <= 7
        if job == "illegal":    # filled disc with a slash
            return r <= 6 and abs(x - y) > 1
        if job == "secure":     # lock: body and shackle
            return (abs(x) <= 5 and 0 <= y <= 6) or (3 <= math.hypot(x, y + 1) <= 4.5 and y < 0)
        if job == "config":     # plus
            return (abs(x) <= 1 or abs(y) <= 1) and max(abs(x), abs(y)) <= 6
        return False
    return f


def picture(job, body, background):
    px = []
    m = mark(job)
    for y in range(H):
        for x in range(W):
            cx, cy = x - 27, y - 15
            if abs(cx) <= 11 and abs(cy) <= 11:
                c = (255, 255, 255, 255) if m(cx, cy) else body
            elif 13 <= abs(cx) <= 15 and abs(cy) <= 10 and cy % 4 < 2:
                c = (190, 190, 190, 255)                     # pins
            elif 12 <= cx <= 14 and 12 <= cy <= 13:
                c = (0, 0, 0, 96)                            # shadow
            else:
                c = background
            px.extend(c)
    return px


JOBS = ["blank", "erase", "program", "read", "select", "options", "verify", "edit",
        "illegal", "secure", "config"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    editions = {"norv": ((32, 96, 168, 255), (255, 0, 255, 255)),
                "quor": ((176, 64, 32, 255), (0, 0, 0, 0))}
    for name, (body, background) in editions.items():
        folder = os.path.join(here, "art", name)
        os.makedirs(folder, exist_ok=True)
        for job in JOBS:
            png(os.path.join(folder, job + ".png"), W, H, picture(job, body, background))
    # the partner's window icon: 32 x 32, the chip alone
    icon = []
    for y in range(32):
        for x in range(32):
            cx, cy = x - 16, y - 16
            inside = abs(cx) <= 12 and abs(cy) <= 12
            icon.extend((176, 64, 32, 255) if inside else (0, 0, 0, 0))
    png(os.path.join(here, "art", "quor", "icon.png"), 32, 32, icon)
    return 0


if __name__ == "__main__":
    sys.exit(main())
