#!/usr/bin/env python3
"""Writes a sample box folder: text, pictures (JPEG photos with and without
an Exif thumbnail, a PNG), a short video with sound, a piece of music,
nested folders and one folder with a few thousand files. The media are made
with ffmpeg's test sources; without ffmpeg only the small PNGs are real."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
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


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def exif_app1(thumb):
    """An APP1 "Exif" segment whose IFD1 names `thumb` (a JPEG) as the
    thumbnail: little-endian TIFF header, IFD0 with the orientation, IFD1
    with compression, offset and length, then the thumbnail's bytes."""
    def entry(tag, typ, value):
        packed = struct.pack("<H", value) + b"\0\0" if typ == 3 else struct.pack("<I", value)
        return struct.pack("<HHI", tag, typ, 1) + packed

    ifd0 = struct.pack("<H", 1) + entry(0x0112, 3, 1) + struct.pack("<I", 26)
    ifd1 = (struct.pack("<H", 3) + entry(0x0103, 3, 6) + entry(0x0201, 4, 68) + entry(0x0202, 4, len(thumb))
            + struct.pack("<I", 0))
    tiff = b"II" + struct.pack("<HI", 42, 8) + ifd0 + ifd1 + thumb
    body = b"Exif\0\0" + tiff
    if len(body) + 2 > 0xFFFF:
        raise ValueError("thumbnail too large for one segment")
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def media(root):
    """Real photos, a PNG, a video with sound and music; False without ffmpeg."""
    if not shutil.which("ffmpeg"):
        return False
    pics, videos, music = (os.path.join(root, d) for d in ("pictures", "videos", "music"))
    os.makedirs(music, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, source, exif in (("holiday.jpg", "testsrc2=size=1600x1200", True),
                                   ("garden.jpg", "mandelbrot=size=1600x1200", True),
                                   ("scan.jpg", "smptehdbars=size=1280x720", False)):
            ffmpeg("-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "3", os.path.join(tmp, name))
            with open(os.path.join(tmp, name), "rb") as f:
                photo = f.read()
            if exif:
                small = os.path.join(tmp, "thumb-" + name)
                ffmpeg("-i", os.path.join(tmp, name), "-vf", "scale=160:120", "-q:v", "5", small)
                with open(small, "rb") as f:
                    photo = photo[:2] + exif_app1(f.read()) + photo[2:]
            with open(os.path.join(pics, name), "wb") as f:
                f.write(photo)
        ffmpeg("-f", "lavfi", "-i", "rgbtestsrc=size=800x600", "-frames:v", "1", os.path.join(pics, "chart.png"))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=duration=8:size=640x360:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:duration=8", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-movflags", "+faststart", "-shortest", os.path.join(videos, "clip.mp4"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=10", "-c:a", "libmp3lame", "-q:a", "5",
           os.path.join(music, "tone.mp3"))
    return True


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
    if not media(root):
        print("make-sample: no ffmpeg, the video is a placeholder that does not play", file=sys.stderr)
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
