"""Readers of the two image formats the install tests compare: PNG and the Windows icon format.

Both return a picture as rows of (r, g, b, a) tuples, top row first, so that the icon theme's
PNGs can be compared pixel for pixel with the images of res/ferrotone.ico.
"""
import struct
import zlib

PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'


class ImageError(Exception):
    pass


def png_chunks(data):
    """Yields (kind, body) for each chunk, checking each one's length and CRC."""
    if not data.startswith(PNG_SIGNATURE):
        raise ImageError('no PNG signature')
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        if pos + 12 > len(data):
            raise ImageError(f'chunk header cut short at byte {pos}')
        (length,) = struct.unpack_from('>I', data, pos)
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise ImageError(f'{kind!r} chunk cut short')
        (crc,) = struct.unpack_from('>I', data, pos + 8 + length)
        if zlib.crc32(kind + body) & 0xffffffff != crc:
            raise ImageError(f'{kind!r} chunk has a wrong CRC')
        yield kind, body
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    """Undoes the per-row filters of non-interlaced 8-bit image data."""
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise ImageError(f'{len(raw)} bytes of image data for {width}x{height}')
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        if kind > 4:
            raise ImageError(f'row {y} has filter type {kind}')
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if kind else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            predictor = (a, b, (a + b) // 2, paeth(a, b, c))[kind - 1]
            line[i] = (line[i] + predictor) & 0xff
        rows.append(line)
        prev = line
    return rows


def read_png(data):
    """Returns (width, height, rows) of an 8-bit RGBA or RGB PNG without interlacing."""
    chunks = list(png_chunks(data))
    if not chunks or chunks[0][0] != b'IHDR' or len(chunks[0][1]) != 13:
        raise ImageError('the first chunk is not a header')
    if chunks[-1][0] != b'IEND':
        raise ImageError('no IEND chunk at the end')
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(
        '>IIBBBBB', chunks[0][1])
    if depth != 8 or colour not in (2, 6) or compression or filtering or interlace:
        raise ImageError(f'depth {depth}, colour type {colour}, interlace {interlace}: '
                         'not read here')
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b''.join(body for kind, body in chunks if kind == b'IDAT'))
    rows = []
    for line in unfilter(raw, width, height, bpp):
        pixels = [tuple(line[i:i + bpp]) for i in range(0, len(line), bpp)]
        rows.append([p if bpp == 4 else p + (255,) for p in pixels])
    return width, height, rows


def read_ico_32bit(data):
    """Returns {size: rows} of the 32-bit images of a Windows icon file."""
    reserved, kind, count = struct.unpack_from('<HHH', data, 0)
    if reserved != 0 or kind != 1:
        raise ImageError('not an icon file')
    images = {}
    for n in range(count):
        w, h, _, _, _, bpp, length, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * n)
        w, h = w or 256, h or 256
        if bpp != 32:
            continue
        header_size, dib_w, dib_h = struct.unpack_from('<Iii', data, offset)
        if (dib_w, dib_h) != (w, 2 * h):
            raise ImageError(f'entry {n}: directory says {w}x{h}, image {dib_w}x{dib_h // 2}')
        bits = data[offset + header_size:offset + length]
        if len(bits) < w * h * 4:
            raise ImageError(f'entry {n}: {len(bits)} bytes for a {w}x{h} 32-bit image')
        rows = []
        for y in range(h):  # bottom row first, BGRA
            line = bits[y * w * 4:(y + 1) * w * 4]
            rows.append([(line[i + 2], line[i + 1], line[i], line[i + 3])
                         for i in range(0, len(line), 4)])
        rows.reverse()
        images[w] = rows
    return images
