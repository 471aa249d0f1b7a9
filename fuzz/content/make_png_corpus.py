#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of content_png_preview_fuzz: small PNGs of every colour
type and bit depth, plain and interlaced, with transparency and colour tags, and
a truncated one. Run from anywhere; writes to fuzz/corpus/content_png_preview_fuzz.
"""
import os, struct, zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "content_png_preview_fuzz")
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def sample(x, y, c, depth):
    return ((x * 7 + y * 13 + c * 5) * 37) % (1 << depth)


def pack_row(xs, y, channels, depth, filter_type):
    values = [sample(x, y, c, depth) for x in xs for c in range(channels)]
    if depth == 16:
        data = b"".join(struct.pack(">H", v) for v in values)
    elif depth == 8:
        data = bytes(values)
    else:
        bits = "".join(format(v, "0%db" % depth) for v in values)
        bits += "0" * (-len(bits) % 8)
        data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    # Sub filter on whole-byte samples shows the decoder's unfiltering; others stay unfiltered.
    bpp = max(1, channels * depth // 8)
    if filter_type == 1:
        data = bytes((data[i] - (data[i - bpp] if i >= bpp else 0)) % 256 for i in range(len(data)))
    return bytes([filter_type]) + data


def png(width, height, colour, depth, interlaced=False, extra=b"", cut=None):
    channels = CHANNELS[colour]
    raw = b""
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            raw += pack_row(xs, y, channels, depth, 1 if y % 2 else 0)
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlaced else 0))
    if colour == 3:
        body += chunk(b"PLTE", bytes((i * 50 + c * 80) % 256 for i in range(1 << depth) for c in range(3)))
    body += extra
    idat = zlib.compress(raw, 9)
    half = len(idat) // 2
    body += chunk(b"IDAT", idat[:half]) + chunk(b"IDAT", idat[half:]) + chunk(b"IEND", b"")
    data = b"\x89PNG\r\n\x1a\n" + body
    return data[:cut] if cut else data


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {}
    for colour, depths in DEPTHS.items():
        for depth in depths:
            for interlaced in (False, True):
                name = "c%d-d%d%s.png" % (colour, depth, "-adam7" if interlaced else "")
                files[name] = png(13, 9, colour, depth, interlaced)
    files["c3-d2-trns.png"] = png(11, 7, 3, 2, extra=chunk(b"tRNS", b"\x00\x80"))
    files["c2-d8-trns.png"] = png(11, 7, 2, 8, extra=chunk(b"tRNS", b"\x00\x07\x00\x08\x00\x09"))
    files["c0-d4-trns.png"] = png(11, 7, 0, 4, extra=chunk(b"tRNS", b"\x00\x03"))
    files["c2-d8-gama.png"] = png(9, 5, 2, 8, extra=chunk(b"gAMA", struct.pack(">I", 55556)))
    chrm = struct.pack(">8I", 31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000)
    files["c6-d8-gama-chrm.png"] = png(9, 5, 6, 8, extra=chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"cHRM", chrm))
    files["c2-d8-srgb.png"] = png(9, 5, 2, 8, extra=chunk(b"sRGB", b"\x00"))
    p3 = os.path.join(os.path.dirname(OUT), "..", "..", "tests", "content", "data", "p3.png")
    with open(p3, "rb") as f:
        files["c2-d8-iccp.png"] = f.read()
    files["c6-d8-truncated.png"] = png(13, 9, 6, 8, cut=60)
    files["c2-d8-tall.png"] = png(3, 400, 2, 8)
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
