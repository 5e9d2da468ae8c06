#!/usr/bin/env python3
"""Draws the application icon (a film frame with a check mark) into icons/ at every size."""
import math
import struct
import sys
import zlib
from pathlib import Path


def coverage(x, y):
    """RGBA of the artwork at a point of the unit square."""
    # Rounded square, deep blue.
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r) + 0.02, 0)
    dy = max(abs(y - 0.5) - (0.5 - r) + 0.02, 0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    colour = (31, 42, 68, 255)
    # Film perforations along the top and bottom edges.
    for row in (0.16, 0.84):
        if abs(y - row) < 0.045:
            for i in range(5):
                if abs(x - (0.22 + i * 0.14)) < 0.04:
                    return (226, 232, 240, 255)
    # Check mark: two thick strokes.
    def seg(ax, ay, bx, by):
        px, py = x - ax, y - ay
        vx, vy = bx - ax, by - ay
        t = max(0, min(1, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - t * vx, py - t * vy)
    if min(seg(0.28, 0.52, 0.44, 0.68), seg(0.44, 0.68, 0.74, 0.34)) < 0.065:
        return (74, 222, 128, 255)
    return colour


def render(size):
    ss = 4
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(ss):
                for si in range(ss):
                    c = coverage((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    for k in range(3):
                        acc[k] += c[k] * c[3]
                    acc[3] += c[3]
            a = acc[3] / (ss * ss)
            if acc[3]:
                row += bytes(round(acc[k] / acc[3]) for k in range(3)) + bytes([round(a)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\0" + r for r in render(size))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out):
    out = Path(out)
    images = {s: png(s) for s in (16, 32, 128, 256, 512)}
    (out / "32x32.png").write_bytes(images[32])
    (out / "128x128.png").write_bytes(images[128])
    (out / "128x128@2x.png").write_bytes(images[256])
    # ICO and ICNS both hold PNG images as they are.
    ico_sizes = (16, 32, 256)
    header = struct.pack("<HHH", 0, 1, len(ico_sizes))
    offset = 6 + 16 * len(ico_sizes)
    entries, blobs = b"", b""
    for s in ico_sizes:
        data = images[s]
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    (out / "icon.ico").write_bytes(header + entries + blobs)
    icns = b""
    for tag, s in ((b"icp4", 16), (b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
        icns += tag + struct.pack(">I", 8 + len(images[s])) + images[s]
    (out / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(icns)) + icns)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "icons")
