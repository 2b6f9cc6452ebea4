#!/usr/bin/env python3
"""Writes the bitmap target's seed files into corpus/bitmap/: small good OS/2 bitmaps and icons
of every supported depth and header, and bad ones of the kinds a damaged or hostile file has
(truncated, zero and huge sizes, bad palette sizes and bit counts, offsets past the end, bitmap
arrays whose entries point outside them). Run it again after changing it; the output is fixed."""

import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "bitmap")


def row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def info1(cx, cy, bits, planes=1):
    return struct.pack("<IHHHH", 12, cx, cy, planes, bits)


def info2(cx, cy, bits, size=64, planes=1, compression=0, used=0, recording=0, encoding=0):
    full = struct.pack("<IIIHHIIIIII", size, cx, cy, planes, bits, compression,
                       row_bytes(cx, bits) * cy, 0, 0, used, 0)
    full += struct.pack("<HHHHIIII", 0, 0, recording, 0, 0, 0, encoding, 0)
    return full[:size]


def palette(n, version1):
    out = b""
    for i in range(n):
        c = (i * 37 & 0xFF, i * 91 & 0xFF, i * 53 & 0xFF)
        out += bytes(c) + (b"" if version1 else b"\0")
    return out


def pixels(cx, cy, bits):
    r = row_bytes(cx, bits)
    return bytes((x * 7 + y * 13) & 0xFF for y in range(cy) for x in range(r))


def file_header(kind, info, offbits, size=None):
    return struct.pack("<2sIhhI", kind, size if size is not None else 14 + len(info), 0, 0,
                       offbits)


def bitmap(cx, cy, bits, v1=False, kind=b"BM", colours=None, **kw):
    info = info1(cx, cy, bits) if v1 else info2(cx, cy, bits, **kw)
    n = (1 << bits if colours is None else colours) if bits <= 8 else 0
    table = palette(n, v1)
    off = 14 + len(info) + len(table)
    return file_header(kind, info, off) + info + table + pixels(cx, cy, bits)


def icon_entry(cx, cy, at, next_at=0, bits=24, v1=False):
    """A bitmap array entry at offset `at`: the array header, the mask and colour headers, then
    their pixels (mask first)."""
    mk = info1 if v1 else info2
    mask_info = mk(cx, 2 * cy, 1)
    color_info = mk(cx, cy, bits)
    entry = 3 if v1 else 4
    mask_table = palette(2, v1)
    color_table = palette(1 << bits, v1) if bits <= 8 else b""
    headers_len = 14 + (14 + len(mask_info) + len(mask_table)) + (14 + len(color_info)
                                                                     + len(color_table))
    mask_at = at + headers_len
    color_at = mask_at + row_bytes(cx, 1) * 2 * cy
    out = struct.pack("<2sIIHH", b"BA", 14 + 14 + len(mask_info), next_at, 0, 0)
    out += file_header(b"CI", mask_info, mask_at) + mask_info + mask_table
    out += file_header(b"CI", color_info, color_at) + color_info + color_table
    assert len(out) == headers_len and entry
    out += bytes([0] * (row_bytes(cx, 1) * cy))  # XOR mask
    out += bytes([0xF0] * (row_bytes(cx, 1) * cy))  # AND mask: left half of each byte clear
    out += pixels(cx, cy, bits)
    return out


def icon_array(sizes, v1=False):
    out = b""
    for i, (cx, cy, bits) in enumerate(sizes):
        at = len(out)
        probe = icon_entry(cx, cy, at, 0, bits, v1)
        nxt = at + len(probe) if i + 1 < len(sizes) else 0
        out += icon_entry(cx, cy, at, nxt, bits, v1)
    return out


def patch(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    # Good bitmaps: every depth, both header versions, a short 2.x header.
    for bits in (1, 4, 8, 24):
        seeds[f"good-v1-{bits}bit.bmp"] = bitmap(5, 3, bits, v1=True)
        seeds[f"good-v2-{bits}bit.bmp"] = bitmap(7, 2, bits)
    seeds["good-v2-short-header.bmp"] = bitmap(3, 3, 8, size=16)
    seeds["good-v2-used-colours.bmp"] = bitmap(4, 4, 8, colours=5, used=5)
    # Good icons: a bare entry, an array of two, a 1.x one, an 8-bit one.
    seeds["good-icon-array.ico"] = icon_array([(16, 16, 24), (32, 32, 24)])
    seeds["good-icon-v1.ico"] = icon_array([(8, 8, 4)], v1=True)
    seeds["good-icon-8bit.ico"] = icon_array([(8, 4, 8)])
    seeds["good-icon-bare.ico"] = icon_entry(8, 8, 0)[14:]

    good = bitmap(5, 3, 8)
    seeds["bad-empty.bmp"] = b""
    seeds["bad-type-only.bmp"] = b"BM"
    seeds["bad-truncated-header.bmp"] = good[:20]
    seeds["bad-truncated-palette.bmp"] = good[:14 + 64 + 100]
    seeds["bad-truncated-pixels.bmp"] = good[:-3]
    seeds["bad-zero-width.bmp"] = bitmap(0, 3, 8)
    seeds["bad-zero-height.bmp"] = bitmap(3, 0, 8)
    seeds["bad-huge-size.bmp"] = patch(patch(good, 14 + 4, "<I", 0xFFFFFFFF), 14 + 8, "<I",
                                       0xFFFFFFFF)
    seeds["bad-65m-pixels.bmp"] = patch(patch(good, 14 + 4, "<I", 65 * 1024), 14 + 8, "<I", 1024)
    seeds["bad-v1-huge-size.bmp"] = patch(patch(bitmap(5, 3, 1, v1=True), 14 + 4, "<H", 0xFFFF),
                                          14 + 6, "<H", 0xFFFF)
    seeds["bad-palette-too-large.bmp"] = bitmap(4, 4, 4, colours=16, used=17)
    seeds["bad-palette-huge.bmp"] = bitmap(4, 4, 8, used=0xFFFFFFFF)
    for bits in (0, 2, 16, 32, 65535):
        seeds[f"bad-bit-count-{bits}.bmp"] = patch(good, 14 + 14, "<H", bits)
    seeds["bad-planes-2.bmp"] = patch(good, 14 + 12, "<H", 2)
    seeds["bad-info-size-40-cut.bmp"] = patch(good, 14, "<I", 40)[:14 + 30]
    seeds["bad-info-size-65.bmp"] = patch(good, 14, "<I", 65)
    seeds["bad-info-size-13.bmp"] = patch(good, 14, "<I", 13)
    seeds["bad-compression.bmp"] = bitmap(4, 4, 8, compression=1)
    seeds["bad-recording.bmp"] = bitmap(4, 4, 8, recording=1)
    seeds["bad-encoding.bmp"] = bitmap(4, 4, 8, encoding=1)
    seeds["bad-offset-past-end.bmp"] = patch(good, 10, "<I", len(good) + 1)
    seeds["bad-offset-huge.bmp"] = patch(good, 10, "<I", 0xFFFFFFF0)
    seeds["bad-offset-in-headers.bmp"] = patch(good, 10, "<I", 20)
    seeds["bad-not-bm.bmp"] = b"XY" + good[2:]

    icons = icon_array([(16, 16, 24), (8, 8, 24)])
    first_len = len(icon_entry(16, 16, 0, 1, 24))
    seeds["bad-array-next-outside.ico"] = patch(icons, 6, "<I", len(icons) + 100)
    seeds["bad-array-next-huge.ico"] = patch(icons, 6, "<I", 0xFFFFFFFF)
    seeds["bad-array-self-link.ico"] = patch(icons, first_len + 6, "<I", first_len)
    seeds["bad-array-mask-outside.ico"] = patch(icons, 14 + 10, "<I", len(icons) - 4)
    seeds["bad-array-color-outside.ico"] = patch(icons, 14 + 14 + 64 + 8 + 10, "<I",
                                                 0x7FFFFFFF)
    seeds["bad-array-truncated.ico"] = icons[: len(icons) // 2]
    seeds["bad-array-header-cut.ico"] = icons[:10]
    seeds["bad-array-wrong-type.ico"] = b"XX" + icons[2:]
    seeds["bad-icon-mask-odd-height.ico"] = patch(icons, 14 + 14 + 8, "<I", 31)
    seeds["bad-icon-mask-4bit.ico"] = patch(icons, 14 + 14 + 14, "<H", 4)
    seeds["bad-icon-size-mismatch.ico"] = patch(icons, 14 + 14 + 64 + 8 + 14 + 4, "<I", 15)
    seeds["bad-icon-color-type.ico"] = patch(icons, 14 + 14 + 64 + 8, "<2s", b"BM")
    seeds["bad-icon-monochrome-only.ico"] = patch(icon_array([(8, 8, 24)]), 14, "<2s", b"IC")
    seeds["bad-icon-huge-mask.ico"] = patch(patch(icons, 14 + 14 + 4, "<I", 0x10000),
                                            14 + 14 + 8, "<I", 0x20000)

    for name in sorted(os.listdir(OUT)):
        if name.startswith(("good-", "bad-")):
            os.remove(os.path.join(OUT, name))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seed files written")


if __name__ == "__main__":
    main()
