#!/usr/bin/env python3
"""Draws the extension's toolbar and store icons (a white down arrow over a tray on a blue
rounded square) as PNG files, with the standard library only. Run it again after a change and
commit the PNGs: the build does not draw them."""
import os
import struct
import sys
import zlib

BLUE = (0x1F, 0x6F, 0xC5)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(size, x, y):
    """Which colour a pixel centre (in units of the icon side) falls in, or None outside."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    radius = 0.18
    cx = min(max(u, radius), 1 - radius)
    cy = min(max(v, radius), 1 - radius)
    if (u - cx) ** 2 + (v - cy) ** 2 > radius ** 2:
        return None
    shaft = 0.42 <= u <= 0.58 and 0.14 <= v <= 0.52
    head = 0.48 <= v <= 0.70 and abs(u - 0.5) <= (0.70 - v) * 1.25
    tray = 0.76 <= v <= 0.86 and 0.20 <= u <= 0.80
    return WHITE if (shaft or head or tray) else BLUE


def png(size):
    # 4x4 supersampling keeps the small sizes smooth.
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(4):
                for sx in range(4):
                    colour = coverage(size * 4, x * 4 + sx, y * 4 + sy)
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 255
            covered = acc[3] // 255
            if covered:
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // 16])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "extension", "icons")
    os.makedirs(folder, exist_ok=True)
    for size in (16, 32, 48, 128):
        with open(os.path.join(folder, f"icon-{size}.png"), "wb") as out:
            out.write(png(size))


if __name__ == "__main__":
    main()
