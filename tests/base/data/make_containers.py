#!/usr/bin/env python3
"""Writes gzip, zlib and texture-container samples into a folder, for the inflate tests.

usage: make_containers.py OUTDIR KEY0 KEY1 KEY2 KEY3   (the KLZp key parts, as 0x numbers)
"""
import gzip
import os
import random
import struct
import sys
import zlib

DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def xxtea_encipher(v, k):
    n = len(v)
    rounds = 6 + 52 // n
    s = 0
    z = v[n - 1]
    for _ in range(rounds):
        s = (s + DELTA) & MASK
        e = (s >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            mx = ((((z >> 5) ^ ((y << 2) & MASK)) + ((y >> 3) ^ ((z << 4) & MASK))) ^
                  ((s ^ y) + (k[(p & 3) ^ e] ^ z))) & MASK
            v[p] = (v[p] + mx) & MASK
            z = v[p]
    return v


def key_stream(key):
    return xxtea_encipher([0] * 1024, key)


def encipher_words(data, key):
    stream = key_stream(key)
    count = len(data) // 4
    words = list(struct.unpack('<%dI' % count, data[:count * 4]))
    b = 0
    for i in range(min(count, 512)):
        words[i] ^= stream[b]
        b += 1
    for i in range(512, count, 64):
        words[i] ^= stream[b]
        b = (b + 1) % 1024
    return struct.pack('<%dI' % count, *words) + data[count * 4:]


def klz_header(magic, version, length):
    return magic + struct.pack('>HH', 0, version) + b'\0\0\0\0' + struct.pack('>I', length)


def write(out, name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


def main():
    out = sys.argv[1]
    key = [int(x, 16) for x in sys.argv[2:6]]
    rng = random.Random(7)

    write(out, 'small.gz', gzip.compress(b'hello gzip', mtime=0))
    write(out, 'plain.zlib', zlib.compress(b'zlib stream without a gzip header'))
    # 1.3 MiB: the 256 KiB block has to double three times.
    big = bytes(rng.getrandbits(8) for _ in range(64 * 1024)) * 21
    write(out, 'big.bin', big)
    big_gz = gzip.compress(big, mtime=0)
    write(out, 'big.gz', big_gz)
    write(out, 'cut.gz', big_gz[:len(big_gz) // 2])
    write(out, 'empty.gz', gzip.compress(b'', mtime=0))

    texture = bytes(rng.getrandbits(8) for _ in range(6000))
    write(out, 'texture.bin', texture)
    write(out, 'texture.klz', klz_header(b'KLZ!', 2, len(texture)) + zlib.compress(texture))
    # Incompressible data, so the enciphered part reaches past word 512 and its sparse tail.
    payload = zlib.compress(texture, 0)
    tail = struct.pack('>I', len(texture)) + payload
    write(out, 'texture.klzp', klz_header(b'KLZp', 0, 0)[:12] + encipher_words(tail, key))


if __name__ == '__main__':
    main()
