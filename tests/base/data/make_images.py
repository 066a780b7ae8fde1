#!/usr/bin/env python3
"""Writes image fixtures for the image decoder tests into a folder.

usage: make_images.py OUTDIR

PNG, PVR, PKM (ETC2), DDS and TGA headers are written here byte by byte; JPEG, TIFF, WebP, TGA and
DDS files are made by ImageMagick, ETC1 files by etc1tool. Next to each decodable file NAME an
expected-pixels file NAME.raw holds the pixels as the writing tool (or its own decoder) sees them,
rows top to bottom.
"""
import os
import struct
import subprocess
import sys
import zlib

OUT = sys.argv[1]
W, H = 37, 23  # odd sides catch row-padding mistakes


def path(name):
    return os.path.join(OUT, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def pixel(x, y):
    return ((x * 7) & 255, (y * 11) & 255, ((x + y) * 5) & 255, (40 + x * 3 + y * 5) & 255)


def rgba_rows(w=W, h=H):
    return [bytes(c for x in range(w) for c in pixel(x, y)) for y in range(h)]


def rgb_rows(w=W, h=H):
    return [bytes(c for x in range(w) for c in pixel(x, y)[:3]) for y in range(h)]


def grey_rows(w=W, h=H):
    return [bytes(pixel(x, y)[0] for x in range(w)) for y in range(h)]


# ---- PNG by hand ----

def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)


def png(name, w, h, colour_type, depth, rows, plte=None, trns=None):
    raw = b"".join(b"\x00" + r for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0))
    if plte is not None:
        data += chunk(b"PLTE", plte)
    if trns is not None:
        data += chunk(b"tRNS", trns)
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    write(name, data)
    return data


def make_pngs():
    png("rgba.png", W, H, 6, 8, rgba_rows())
    write("rgba.png.raw", b"".join(rgba_rows()))
    png("rgb.png", W, H, 2, 8, rgb_rows())
    write("rgb.png.raw", b"".join(rgb_rows()))
    png("grey.png", W, H, 0, 8, grey_rows())
    write("grey.png.raw", b"".join(grey_rows()))
    # 16-bit samples keep their high byte.
    grey16 = [bytes(b for v in r for b in (v, 0x5A)) for r in grey_rows()]
    png("grey16.png", W, H, 0, 16, grey16)
    write("grey16.png.raw", b"".join(grey_rows()))
    grey_alpha = [bytes(c for x in range(W) for c in (pixel(x, y)[0], pixel(x, y)[3])) for y in range(H)]
    png("greyalpha.png", W, H, 4, 8, grey_alpha)
    write("greyalpha.png.raw", b"".join(grey_alpha))
    # 1-bit grey: samples 0 and 1 expand to 0 and 255.
    bits = [[(x + y) % 3 == 0 for x in range(W)] for y in range(H)]
    packed = []
    for r in bits:
        row = bytearray((W + 7) // 8)
        for x, on in enumerate(r):
            if on:
                row[x // 8] |= 0x80 >> (x % 8)
        packed.append(bytes(row))
    png("grey1.png", W, H, 0, 1, packed)
    write("grey1.png.raw", bytes(255 if on else 0 for r in bits for on in r))
    # Palette of 16 colours; the transparency chunk covers the first 10 entries.
    palette = [(i * 16, 255 - i * 16, (i * 37) & 255) for i in range(16)]
    trns = bytes(i * 25 for i in range(10))
    index_rows = [bytes((x + 2 * y) % 16 for x in range(W)) for y in range(H)]
    plte = bytes(c for p in palette for c in p)
    png("palette_trns.png", W, H, 3, 8, index_rows, plte=plte, trns=trns)
    alpha = lambda i: trns[i] if i < len(trns) else 255
    write("palette_trns.png.raw", bytes(c for r in index_rows for i in r for c in palette[i] + (alpha(i),)))
    png("palette.png", W, H, 3, 8, index_rows, plte=plte)
    write("palette.png.raw", bytes(c for r in index_rows for i in r for c in palette[i]))
    # More rows than 16 bits can count.
    tall_rows = [bytes([y & 255]) for y in range(70000)]
    png("tall.png", 1, 70000, 0, 8, tall_rows)
    write("tall.png.raw", b"".join(tall_rows))
    # Hostile: a header of 100000 x 100000 pixels with almost no data.
    write("huge.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)) +
          chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
    # Truncated: the IDAT stream stops half way.
    whole = open(path("rgb.png"), "rb").read()
    write("truncated.png", whole[: len(whole) // 2])


# ---- Files made by ImageMagick and etc1tool ----
# ImageMagick keeps TGA rows in stored order and records the origin as orientation, so its
# expected pixels are taken after -auto-orient (rows top to bottom).

def ppm(name, rows, w=W, h=H):
    write(name, b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))


def pgm(name, rows, w=W, h=H):
    write(name, b"P5\n%d %d\n255\n" % (w, h) + b"".join(rows))


def make_tool_files():
    ppm("src.ppm", rgb_rows())
    pgm("src.pgm", grey_rows())
    run("convert", path("src.ppm"), "-quality", "90", path("rgb.jpg"))
    run("convert", path("rgb.jpg"), "rgb:" + path("rgb.jpg.raw"))
    # Hostile: the frame header of a real JPEG claims 65535 x 65535 pixels.
    jpeg = bytearray(open(path("rgb.jpg"), "rb").read())
    sof = next(i for i in range(len(jpeg) - 1) if jpeg[i] == 0xFF and jpeg[i + 1] in (0xC0, 0xC1, 0xC2))
    jpeg[sof + 5:sof + 9] = b"\xff\xff\xff\xff"
    write("huge.jpg", bytes(jpeg))
    whole = open(path("rgb.jpg"), "rb").read()
    write("cut.jpg", whole[: whole.index(b"\xff\xda") + 40])  # 26 bytes into the scan
    run("convert", path("src.pgm"), "-quality", "90", path("grey.jpg"))
    run("convert", path("grey.jpg"), "gray:" + path("grey.jpg.raw"))
    # Progressive, and the same with its shortest scan repeated until the file has 500 scans (read
    # whole) or 501 (refused): each scan is another pass over every block of the picture.
    run("convert", path("src.pgm"), "-quality", "90", "-interlace", "JPEG", path("progressive.jpg"))
    run("convert", path("progressive.jpg"), "gray:" + path("progressive.jpg.raw"))
    progressive = open(path("progressive.jpg"), "rb").read()
    starts = [i for i in range(len(progressive) - 1) if progressive[i:i + 2] == b"\xff\xda"]
    end = progressive.rindex(b"\xff\xd9")
    shortest = min((progressive[a:b] for a, b in zip(starts, starts[1:] + [end])), key=len)
    for total in (500, 501):
        name = "scans%d.jpg" % total
        write(name, progressive[:end] + shortest * (total - len(starts)) + progressive[end:])
    run("convert", path("scans500.jpg"), "gray:" + path("scans500.jpg.raw"))
    # Opaque TIFF: libtiff's RGBA reader gives alpha 255 everywhere.
    run("convert", path("src.ppm"), "-compress", "lzw", path("rgb.tif"))
    run("convert", path("rgb.tif"), "-alpha", "on", "rgba:" + path("rgb.tif.raw"))
    run("convert", path("rgba.png"), "-define", "webp:lossless=true", path("rgba.webp"))
    run("convert", path("src.ppm"), "-quality", "80", path("rgb.webp"))
    run("convert", path("rgb.webp"), "rgb:" + path("rgb.webp.raw"))
    for name, extra in (("rgb.tga", []), ("rgb_rle.tga", ["-compress", "RLE"])):
        run("convert", path("src.ppm"), *extra, path(name))
        run("convert", path(name), "-auto-orient", "rgb:" + path(name + ".raw"))
    for name, extra in (("rgba.tga", []), ("rgba_rle.tga", ["-compress", "RLE"])):
        run("convert", path("rgba.png"), *extra, path(name))
        run("convert", path(name), "-auto-orient", "rgba:" + path(name + ".raw"))
    run("convert", path("src.pgm"), path("grey.tga"))
    run("convert", path("grey.tga"), "-auto-orient", "gray:" + path("grey.tga.raw"))
    run("convert", path("src.ppm"), "-resize", "64x32!", "-define", "dds:compression=dxt1", "-define",
        "dds:mipmaps=0", path("dxt1.dds"))
    run("convert", path("rgba.png"), "-resize", "64x32!", "-define", "dds:compression=dxt5", path("dxt5.dds"))
    png("etc_src.png", 16, 8, 2, 8, rgb_rows(16, 8))
    run("etc1tool", path("etc_src.png"), "--encode", "-o", path("etc1.pkm"))


# ---- Containers by hand ----

def tga_header(image_type, w, h, depth, descriptor):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, w, h, depth, descriptor)


def make_tga():
    # Top-to-bottom true colour: the decoder turns it bottom-up and BGR into RGB.
    bgr_rows = [bytes(c for x in range(W) for c in reversed(pixel(x, y)[:3])) for y in range(H)]
    write("topdown.tga", tga_header(2, W, H, 24, 0x20) + b"".join(bgr_rows))
    write("topdown.tga.raw", b"".join(rgb_rows()))
    # Run-length data that stops after one packet of 4 pixels.
    write("short_rle.tga", tga_header(10, 8, 8, 32, 0) + bytes([0x83, 1, 2, 3, 4]))
    # A repeat packet longer than the picture.
    write("overlong_rle.tga", tga_header(10, 2, 1, 24, 0) + bytes([0xFF, 9, 8, 7]))
    write("huge.tga", tga_header(2, 65535, 65535, 32, 0) + b"\x00" * 64)
    write("huge_rle.tga", tga_header(10, 65534, 4344, 24, 0) + bytes([0x83, 1, 2, 3]))
    write("indexed.tga", tga_header(1, 2, 2, 8, 0) + b"\x00" * 4)
    write("rle_grey.tga", tga_header(11, 2, 2, 8, 0) + b"\x00" * 4)


def pvr2(name, w, h, pixel_type, bpp, payload, data_length=None, mipmaps=0):
    if data_length is None:
        data_length = len(payload)
    header = struct.pack("<IIIIIIIIIIII", 52, h, w, mipmaps, pixel_type, data_length, bpp, 0, 0, 0, 0, 0x21525650)
    write(name, header + struct.pack("<I", 1) + payload)


def pvr3(name, w, h, pixel_format, payload, mipmaps=1, flags=0, metadata=b"", metadata_length=None):
    if metadata_length is None:
        metadata_length = len(metadata)
    header = struct.pack("<IIQIIIIIIIII", 0x03525650, flags, pixel_format, 0, 0, h, w, 1, 1, 1, mipmaps,
                         metadata_length)
    write(name, header + metadata + payload)


RGBA8888_V3 = 0x0808080861626772


def mip_chain_rgba(w, h):
    levels = []
    while True:
        levels.append(b"".join(rgba_rows(w, h)))
        if w == 1 and h == 1:
            break
        w, h = max(w // 2, 1), max(h // 2, 1)
    return levels


def ktx_level0(name):
    data = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "rb").read()
    fields = struct.unpack("<13I", data[12:64])
    kv = fields[12]
    offset = 64 + kv
    size = struct.unpack("<I", data[offset:offset + 4])[0]
    return fields[6], fields[7], data[offset + 4:offset + 4 + size]


def make_bad_tiff():
    # Opens fine, but its only strip lies far past the end of the file.
    entries = [(256, 3, 1, 4), (257, 3, 1, 4), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 100000), (277, 3, 1, 1), (278, 3, 1, 4), (279, 4, 1, 16)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHII", tag, kind, count, value)
    write("bad_strip.tif", b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0))


def make_containers():
    levels = mip_chain_rgba(8, 4)
    pvr2("rgba_v2.pvr", 8, 4, 18, 32, b"".join(levels))
    write("rgba_v2.pvr.raw", b"".join(levels))
    pvr2("grey_v2.pvr", W, H, 22, 8, b"".join(grey_rows()))
    pvr2("rgb565_v2.pvr", 4, 2, 19, 16, bytes(range(16)))
    pvr2("past_end_v2.pvr", 8, 4, 18, 32, b"".join(levels), data_length=1 << 30)
    pvr2("unknown_type_v2.pvr", 8, 4, 99, 32, b"".join(levels))
    pvr3("rgba_v3.pvr", 8, 4, RGBA8888_V3, b"".join(levels), mipmaps=len(levels), flags=2, metadata=b"\x01" * 12)
    write("rgba_v3.pvr.raw", b"".join(levels))
    pvr3("mip1000_v3.pvr", 8, 4, RGBA8888_V3, b"".join(levels), mipmaps=1000)
    pvr3("metadata_past_end_v3.pvr", 8, 4, RGBA8888_V3, b"".join(levels), metadata_length=0xFFFFFFF0)
    pvr3("levels_past_end_v3.pvr", 8, 4, RGBA8888_V3, levels[0], mipmaps=4)
    pvr3("huge_v3.pvr", 0x7FFFFFFF, 0x7FFFFFFF, RGBA8888_V3, levels[0])
    w, h, pvrtc = ktx_level0("example-pvrtc4BPPA.ktx")
    pvr3("pvrtc4.pvr", w, h, 3, pvrtc)

    w, h, etc2 = ktx_level0("example-etc2.ktx")
    write("etc2.pkm", b"PKM 20" + struct.pack(">HHHHH", 1, w, h, w, h) + etc2)
    write("etc2.pkm.raw", etc2)
    write("etc2_short.pkm", b"PKM 20" + struct.pack(">HHHHH", 1, w, h, w, h) + etc2[:100])

    def dds(name, w, h, mipmaps, fourcc, payload):
        header = bytearray(128)
        header[0:4] = b"DDS "
        struct.pack_into("<IIIIII", header, 4, 124, 0x1007, h, w, 0, 0)
        struct.pack_into("<I", header, 28, mipmaps)
        struct.pack_into("<I", header, 76, 32)
        header[84:88] = fourcc
        write(name, bytes(header) + payload)

    dds("dxt1_4x4.dds", 4, 4, 0, b"DXT1", bytes(range(8)))
    dds("ati2.dds", 4, 4, 1, b"ATI2", bytes(16))
    dds("mip1000.dds", 16, 16, 1000, b"DXT5", bytes(16 * 16 + 64 + 16 + 16 + 16))
    dds("mip1000_short.dds", 1024, 1024, 1000, b"DXT5", bytes(64))
    dds("huge.dds", 0x7FFFFFFF, 0x7FFFFFFF, 1, b"DXT1", bytes(64))


def main():
    os.makedirs(OUT, exist_ok=True)
    make_pngs()
    make_tool_files()
    make_tga()
    make_bad_tiff()
    make_containers()


main()
