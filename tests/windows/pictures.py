#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the pictures tests/windows/run.sh hands to both programs, made
# here from bytes (zlib for PNG's data), none with a barcode in it; and
# tiff-grey.txt, what picture-grey must say of the TIFFs, which Qt does not
# read here to compare with.
# Usage: tests/windows/pictures.py FOLDER [JPEG]
#   JPEG, a JFIF file, is written again with each EXIF orientation.
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, rows=None, data=None):
    """8-bit grey; rows (bytes of width each) default to white; the IHDR
    says width x height whatever the rows hold; data, when given, is the
    IDAT's as it stands."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    if rows is None:
        rows = [b"\xff" * width] * height
    if data is None:
        data = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def bmp(width, height):
    """24-bit, white, rows padded to 4 bytes."""
    row = b"\xff" * (3 * width) + b"\0" * (-3 * width % 4)
    pixels = row * height
    dib = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(dib) + len(pixels), 0, 0, 14 + len(dib)) + dib + pixels


def tiff(width, height, pixels=None, orientation=None):
    """8-bit grey (black is zero), white unless pixels (row by row) are
    given, one uncompressed strip; with an orientation (tag 274) when one
    is given."""
    if pixels is None:
        pixels = b"\xff" * (width * height)
    short, long_ = 3, 4
    entries = [(256, long_, width), (257, long_, height), (258, short, 8), (259, short, 1),
               (262, short, 1), (273, long_, 8), (277, short, 1), (278, long_, height),
               (279, long_, len(pixels))]
    if orientation is not None:
        entries.insert(5, (274, short, orientation))
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1)
        ifd += struct.pack("<HH", value, 0) if kind == short else struct.pack("<I", value)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8 + len(pixels)) + pixels + ifd


def turned(jpeg, orientation):
    """The JPEG with an EXIF block (APP1, after JFIF's APP0) whose
    orientation (tag 274) is the one given."""
    ifd = struct.pack("<H", 1) + struct.pack("<HHIHH", 274, 3, 1, orientation, 0) + struct.pack("<I", 0)
    exif = b"Exif\0\0" + b"II*\0" + struct.pack("<I", 8) + ifd
    app0_end = 4 + struct.unpack(">H", jpeg[4:6])[0]
    return jpeg[:app0_end] + b"\xff\xe1" + struct.pack(">H", 2 + len(exif)) + exif + jpeg[app0_end:]


def stood(rows, orientation):
    """The rows as EXIF's orientation has them shown: which stored corner
    is the top left, and whether rows and columns swap."""
    h, w = len(rows), len(rows[0])
    at = {
        1: lambda x, y: rows[y][x],
        2: lambda x, y: rows[y][w - 1 - x],
        3: lambda x, y: rows[h - 1 - y][w - 1 - x],
        4: lambda x, y: rows[h - 1 - y][x],
        5: lambda x, y: rows[x][y],
        6: lambda x, y: rows[h - 1 - x][y],
        7: lambda x, y: rows[h - 1 - x][w - 1 - y],
        8: lambda x, y: rows[x][w - 1 - y],
    }[orientation]
    width, height = (w, h) if orientation <= 4 else (h, w)
    return width, height, bytes(at(x, y) for y in range(height) for x in range(width))


def digest(pixels):
    """FNV-1a, 64 bits, as picture-grey prints it."""
    h = 0xCBF29CE484222325
    for p in pixels:
        h = ((h ^ p) * 0x100000001B3) % 2**64
    return f"{h:016x}"


def noise(width, height):
    """Rows that do not compress, so that half the file is half the data."""
    return [bytes((x * 7 + y * 13 + x * y) % 251 for x in range(width)) for y in range(height)]


out = Path(sys.argv[1])
whole = png(200, 200, noise(200, 200))
noise_tif = b"".join(noise(200, 200))
pictures = {
    "white.png": png(64, 48),
    "noise.png": whole,
    "white.bmp": bmp(30, 20),
    "white.tif": tiff(16, 8),
    "noise.tif": tiff(200, 200, noise_tif),
    # One pixel past 8000 x 8000 either way.
    "wide.png": png(8001, 1),
    "high.bmp": bmp(1, 8001),
    "wide.tif": tiff(8001, 1),
    # A TIFF's size is the decoder's to find: past the bound, it is
    # refused before the pixels are asked for.
    "huge.tif": tiff(100000, 100000, b"\xff" * 1000),
    # The header claims 100000 x 100000 over a few rows: refused by its
    # header, not by running out of memory.
    "huge.png": png(100000, 100000, rows=[b"\xff" * 100000] * 2),
    # Broken: cut in half, the data spoilt (its checksum right), a
    # signature alone, nothing.
    "cut.png": whole[: len(whole) // 2],
    "spoilt.png": png(20, 20, data=b"\x78\x9c" + b"\xee" * 30),
    "signature.png": b"\x89PNG\r\n\x1a\n",
    "empty.png": b"",
}
# A photo stands as it was taken, whichever of EXIF's eight ways it was
# stored: the JPEG given (compared with Qt's reading of it), and a TIFF
# (with what it must read as).
if len(sys.argv) > 2:
    jpeg = Path(sys.argv[2]).read_bytes()
    for orientation in range(1, 9):
        pictures[f"turned-{orientation}.jpg"] = turned(jpeg, orientation)
small = noise(30, 20)
tiff_grey = []
for orientation in range(1, 9):
    name = f"turned-{orientation}.tif"
    pictures[name] = tiff(30, 20, b"".join(small), orientation)
    width, height, shown = stood(small, orientation)
    tiff_grey.append(f"{name}: a picture, {width} x {height}, grey {digest(shown)}\n")
tiff_grey += [
    f"noise.tif: a picture, 200 x 200, grey {digest(noise_tif)}\n",
    f"white.tif: a picture, 16 x 8, grey {digest(bytes([255]) * (16 * 8))}\n",
    "wide.tif: a picture, too large\n",
    "huge.tif: a picture, too large\n",
]
for name, data in pictures.items():
    (out / name).write_bytes(data)
(out / "tiff-grey.txt").write_text("".join(tiff_grey))
