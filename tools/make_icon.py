#!/usr/bin/env python3
"""Draws Ferrotone's application icon and writes res/ferrotone.ico, or one size of it as a PNG.

The picture is drawn here, in code, so this script is its source: a round teal badge with a
white sound wave passing from left to right through it, the relay of one signal to another.
The icon holds the eight images a Windows icon of a dialog program carries:
  32x32 and 16x16 at 4 bits per pixel (the 16 standard colours),
  48x48, 32x32 and 16x16 at 8 bits per pixel (a palette made for the picture),
  48x48, 32x32 and 16x16 at 32 bits per pixel (with alpha).
Each image is stored as a DIB (BITMAPINFOHEADER, double height, colour bits then an AND mask).

The desktop's icon theme takes the same picture as PNGs (RGBA, 8 bits a channel), which the
build writes with --png; their pixels are those of the icon's 32-bit images.

Run: python3 tools/make_icon.py [output]              (standard library only)
     python3 tools/make_icon.py --png SIZE output.png (SIZE: 16, 32 or 48)
"""
import math
import struct
import sys
import zlib

SUPER = 4  # supersampling per axis for antialiasing

TEAL = (0x16, 0x7a, 0x8a)
TEAL_DARK = (0x0c, 0x4f, 0x5a)
WHITE = (0xff, 0xff, 0xff)


def render(size):
    """Returns rows of (r, g, b, a) for a size x size picture, top row first."""
    img = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    u = (x + (sx + 0.5) / SUPER) / size  # 0..1
                    v = (y + (sy + 0.5) / SUPER) / size
                    c = sample(u, v, size)
                    if c is None:
                        continue
                    for i in range(3):
                        acc[i] += c[i]
                    acc[3] += 1.0
            n = SUPER * SUPER
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(acc[i] / acc[3])) for i in range(3))
                           + (int(round(255 * acc[3] / n)),))
        img.append(row)
    return img


def sample(u, v, size):
    cx, cy = 0.5, 0.5
    r = math.hypot(u - cx, v - cy)
    if r > 0.47:
        return None
    # The wave: one and a half periods, its amplitude swelling towards the middle.
    wave_y = 0.5 - 0.22 * math.sin((u - 0.12) / 0.76 * 3 * math.pi) * math.sin(
        max(0.0, min(1.0, (u - 0.12) / 0.76)) * math.pi)
    thickness = max(0.055, 1.6 / size)
    if 0.12 <= u <= 0.88 and abs(v - wave_y) < thickness:
        return WHITE
    if r > 0.47 - max(0.04, 1.2 / size):
        return TEAL_DARK
    return TEAL


VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette256():
    pal = []
    # A ramp between the picture's colours, then a plain grey ramp for the rest.
    stops = [(0, 0, 0), TEAL_DARK, TEAL, WHITE]
    for a, b in zip(stops, stops[1:]):
        for i in range(48):
            t = i / 47
            pal.append(tuple(int(round(a[k] + (b[k] - a[k]) * t)) for k in range(3)))
    while len(pal) < 256:
        g = int(255 * (len(pal) - 144) / 111)
        pal.append((g, g, g))
    return pal[:256]


def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((pal[i][k] - c[k]) ** 2 for k in range(3)))


def row_bytes(bits_per_row):
    return ((bits_per_row + 31) // 32) * 4


def dib(img, bpp):
    size = len(img)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    data = bytearray()
    pal = None
    if bpp == 4:
        pal = VGA16
    elif bpp == 8:
        pal = palette256()
    if pal:
        for (r, g, b) in pal:
            data += bytes((b, g, r, 0))
    # Colour bits, bottom row first.
    for row in reversed(img):
        line = bytearray()
        if bpp == 32:
            for (r, g, b, a) in row:
                line += bytes((b, g, r, a))
        else:
            idx = [nearest(pal, (r, g, b)) if a >= 128 else 0 for (r, g, b, a) in row]
            if bpp == 8:
                line += bytes(idx)
            else:
                for i in range(0, len(idx), 2):
                    hi = idx[i]
                    lo = idx[i + 1] if i + 1 < len(idx) else 0
                    line.append((hi << 4) | lo)
        line += bytes(row_bytes(size * bpp) - len(line))
        data += line
    # AND mask: 1 = transparent.
    for row in reversed(img):
        bits = 0
        line = bytearray()
        for i, (_, _, _, a) in enumerate(row):
            bits = (bits << 1) | (1 if a < 128 else 0)
            if i % 8 == 7:
                line.append(bits)
                bits = 0
        if size % 8:
            line.append(bits << (8 - size % 8))
        line += bytes(row_bytes(size) - len(line))
        data += line
    return header + bytes(data), (16 if bpp == 4 else 0)


def png_chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack(
        '>I', zlib.crc32(kind + body) & 0xffffffff)


def png(img):
    """Returns the picture as PNG bytes: RGBA, 8 bits a channel, no filtering, one IDAT."""
    size = len(img)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    raw = bytearray()
    for row in img:
        raw.append(0)  # filter type None
        for pixel in row:
            raw += bytes(pixel)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', header)
            + png_chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + png_chunk(b'IEND', b''))


ICON_SIZES = (16, 32, 48)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--png':
        if len(sys.argv) != 4 or not sys.argv[2].isdigit() or int(sys.argv[2]) not in ICON_SIZES:
            sys.exit('usage: make_icon.py --png {16|32|48} output.png')
        with open(sys.argv[3], 'wb') as f:
            f.write(png(render(int(sys.argv[2]))))
        return
    out = sys.argv[1] if len(sys.argv) > 1 else 'res/ferrotone.ico'
    entries = [(32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (48, 32), (32, 32), (16, 32)]
    pictures = {s: render(s) for s in ICON_SIZES}
    blobs = []
    for size, bpp in entries:
        blob, colours = dib(pictures[size], bpp)
        blobs.append((size, bpp, colours, blob))
    ico = bytearray(struct.pack('<HHH', 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for size, bpp, colours, blob in blobs:
        ico += struct.pack('<BBBBHHII', size, size, colours, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    for *_, blob in blobs:
        ico += blob
    with open(out, 'wb') as f:
        f.write(ico)


if __name__ == '__main__':
    main()
