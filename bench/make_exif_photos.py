#!/usr/bin/env python3
"""Writes N photos of SIZE bytes with Exif thumbnails into FOLDER, cheaply:
one of eight real JPEGs (ffmpeg's test sources, 1600x1200) with an APP1
"Exif" segment holding the same picture at 160x120, then the file is made
SIZE long with a hole (sparse: a few hundred KiB of disk whatever SIZE is;
SIZE 0 keeps the real length).
Usage: make_exif_photos.py FOLDER N SIZE [PREFIX]"""
import os
import struct
import subprocess
import sys
import tempfile


SOURCES = ["testsrc", "testsrc2", "mandelbrot", "smptehdbars", "rgbtestsrc", "gradients", "yuvtestsrc",
           "cellauto=rule=110"]


def jpeg(src, size):
    sep = ":" if "=" in src else "="
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "p.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"{src}{sep}size={size}",
                        "-frames:v", "1", "-q:v", "4", out], check=True)
        return open(out, "rb").read()


def exif_app1(thumb):
    # TIFF (little endian): IFD0 with one entry, IFD1 naming the thumbnail.
    t = bytearray(b"II*\x00" + struct.pack("<I", 8))
    t += struct.pack("<H", 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 1, 0) + struct.pack("<I", 26)
    t += struct.pack("<H", 3)
    t += struct.pack("<HHIHH", 0x0103, 3, 1, 6, 0)
    t += struct.pack("<HHII", 0x0201, 4, 1, 68)
    t += struct.pack("<HHII", 0x0202, 4, 1, len(thumb))
    t += struct.pack("<I", 0)
    assert len(t) == 68
    body = b"Exif\x00\x00" + bytes(t) + thumb
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def main():
    folder, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    prefix = sys.argv[4] if len(sys.argv) > 4 else "photo"
    os.makedirs(folder, exist_ok=True)
    pairs = [(jpeg(s, "1600x1200"), jpeg(s, "160x120")) for s in SOURCES]
    for i in range(n):
        base, thumb = pairs[i % len(pairs)]
        data = base[:2] + exif_app1(thumb) + base[2:]
        path = os.path.join(folder, f"{prefix}-{i:04d}.jpg")
        with open(path, "wb") as f:
            f.write(data)
            if size > len(data):
                f.truncate(size)


if __name__ == "__main__":
    main()
