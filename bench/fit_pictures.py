#!/usr/bin/env python3
"""Writes the pictures of bench/fit_compare.sh into a folder (with Pillow, python3-pil), all
smooth colours with noise, like a photo: photo-4000x3000.jpg, photo-12000x9000.jpg
(baseline, quality 90), photo-1000x1000.png, photo-4000x3000.tif (RGB, LZW, Pillow's strips),
photo-1000x750.gif (GIF89a of 255 colours and a transparent one that no pixel uses, as
animations' frames often have), photo-4000x3000.webp (lossy, quality 80); and
huge-50000x50000.png (1-bit grey, every row zero: 297 KB that declare 2.5 gigapixels).
Each is made once."""

import os
import random
import struct
import sys
import zlib

from PIL import Image


def photo(w, h):
    random.seed(1)
    small = Image.new("RGB", (w // 50 + 1, h // 50 + 1))
    small.putdata([(random.randrange(256), random.randrange(256), random.randrange(256))
                   for _ in range(small.size[0] * small.size[1])])
    noise = Image.effect_noise((w, h), 20).convert("RGB")
    return Image.blend(small.resize((w, h), Image.BICUBIC), noise, 0.15)


def huge_png(path, side):
    row = b"\0" * (1 + (side + 7) // 8)
    z = zlib.compressobj(9)
    data = b"".join(z.compress(row) for _ in range(side)) + z.flush()

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0,
                                                                  0, 0, 0))
                + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    made = {
        "photo-4000x3000.jpg": lambda p: photo(4000, 3000).save(p, quality=90),
        "photo-1000x1000.png": lambda p: photo(1000, 1000).save(p),
        "photo-12000x9000.jpg": lambda p: photo(12000, 9000).save(p, quality=90),
        "photo-4000x3000.tif": lambda p: photo(4000, 3000).save(p, compression="tiff_lzw"),
        "photo-1000x750.gif": lambda p: photo(1000, 750).quantize(255).save(
            p, transparency=255),
        "photo-4000x3000.webp": lambda p: photo(4000, 3000).save(p, quality=80),
        "huge-50000x50000.png": lambda p: huge_png(p, 50000),
    }
    for name, make in made.items():
        path = os.path.join(out, name)
        if not os.path.exists(path):
            make(path)


if __name__ == "__main__":
    main()
