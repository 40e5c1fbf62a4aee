#!/usr/bin/env python3
"""Writes a sample box folder: text, pictures, a short video, nested folders
and one folder with a few thousand files."""
import os
import struct
import sys
import zlib


def png(path, w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def main():
    root = sys.argv[1]
    many = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    for d in ("docs", "pictures", "videos", "nested/a/b/c", "many"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "docs", "readme.txt"), "w") as f:
        f.write("Welcome to your Zelvik box.\n" * 40)
    with open(os.path.join(root, "docs", "notes 'quoted' é.txt"), "w") as f:
        f.write("a name with quotes, spaces and non-ASCII characters\n")
    for i, rgb in enumerate([(200, 40, 40), (40, 200, 40), (40, 40, 200)]):
        png(os.path.join(root, "pictures", f"photo{i + 1}.png"), 64, 48, rgb)
    # A tiny MPEG-TS-like blob is enough for listing and transfer; real
    # playback samples are made by the media tests with their own tools.
    with open(os.path.join(root, "videos", "clip.mp4"), "wb") as f:
        f.write(os.urandom(256 * 1024))
    with open(os.path.join(root, "nested", "a", "b", "c", "deep.txt"), "w") as f:
        f.write("deep\n")
    for i in range(many):
        with open(os.path.join(root, "many", f"file{i:05d}.txt"), "w") as f:
            f.write(f"file {i}\n")
    print(root)


if __name__ == "__main__":
    main()
