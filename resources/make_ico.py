#!/usr/bin/env python3
"""Writes the Windows icon file from the icon's PNG renderings: for each size, one image at
8 bits per pixel (a fixed 256-colour palette, transparency in the AND mask) and one at 32 bits
per pixel (alpha channel), all as uncompressed DIBs (no PNG inside).

Usage: make_ico.py OUT.ico IN-16.png IN-24.png ...   (each PNG square, 8-bit RGBA or RGB)
Only the standard library: the PNGs are decoded here with zlib.
"""
import struct
import sys
import zlib


def read_png(path):
    """Returns (width, height, rows of RGBA tuples)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {6: 4, 2: 3}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise SystemExit(f"{path}: only 8-bit RGB(A), non-interlaced PNGs are read")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        pixels = [tuple(line[x * channels:(x + 1) * channels]) for x in range(width)]
        rows.append([p if channels == 4 else p + (255,) for p in pixels])
    return width, height, rows


# The 8-bit palette: a 6x6x6 colour cube and a ramp of 40 greys, 256 entries in all.
LEVELS = [0, 51, 102, 153, 204, 255]
PALETTE = [(r, g, b) for r in LEVELS for g in LEVELS for b in LEVELS]
PALETTE += [(v, v, v) for v in (round(i * 255 / 41) for i in range(1, 41))]
assert len(PALETTE) == 256


def nearest(rgb, cache={}):
    if rgb not in cache:
        cache[rgb] = min(range(256), key=lambda i: sum((a - b) ** 2 for a, b in zip(PALETTE[i], rgb)))
    return cache[rgb]


def mask_rows(width, rows):
    """The AND mask, bottom-up: 1 where the pixel is transparent, rows padded to 32 bits."""
    stride = (width + 31) // 32 * 4
    out = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bytes(bits)
    return out


def dib(width, height, rows, bpp):
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bpp, 0, 0, 0, 0,
                         256 if bpp == 8 else 0, 0)
    pixels = b""
    if bpp == 32:
        for row in reversed(rows):
            pixels += b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in row)
        palette = b""
    else:
        stride = (width + 3) // 4 * 4
        for row in reversed(rows):
            line = bytes(nearest((r, g, b)) if a >= 128 else 0 for r, g, b, a in row)
            pixels += line + b"\0" * (stride - width)
        palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + pixels + mask_rows(width, rows)


def main(out, pngs):
    images = []
    for path in pngs:
        width, height, rows = read_png(path)
        for bpp in (8, 32):
            images.append((width, height, bpp, dib(width, height, rows, bpp)))
    offset = 6 + 16 * len(images)
    directory, blobs = struct.pack("<HHH", 0, 1, len(images)), b""
    for width, height, bpp, blob in images:
        # Colour count 0: 256 colours or more.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
        blobs += blob
    with open(out, "wb") as f:
        f.write(directory + blobs)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
