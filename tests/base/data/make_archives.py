#!/usr/bin/env python3
"""Writes zip archives as other tools write them, and beside each NAME.zip the file
NAME.zip.entries: what Python's zipfile reads from it, entry by entry (name length, 4 bytes
little-endian; name; data length, 8 bytes; data).

usage: make_archives.py OUTDIR

zip64-fz.zip beside this script was made once by Info-ZIP zip 3.0, which with -fz gives even small
entries zip64 size fields and the archive a zip64 end record:
    printf 'hello\\n' > a.txt; mkdir dir
    python3 -c "open('dir/b.txt','w').write(''.join('line %d of a file zip -fz wrote\\n' % i for i in range(1, 401)))"
    zip -X -fz -r zip64-fz.zip a.txt dir
unzip -p reads the same bytes from it as zipfile does.
"""
import os
import shutil
import struct
import sys
import zipfile


def entries_of(path):
    out = b''
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            name = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
            data = z.read(info)
            out += struct.pack('<I', len(name)) + name + struct.pack('<Q', len(data)) + data
    return out


def plain(entries):
    """A zipfile archive in memory: (name, bytes, method) in order, fixed dates."""
    import io
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w') as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, method)
    return buffer.getvalue()


CENTRAL = '<IHHHHHHIIIHHHHHII'


def central_directory(archive):
    """The count of entries and the offset of the central directory (of an archive without zip64
    records), and each central header as (its fixed fields, its name, its extra field and comment)."""
    end = archive.rindex(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', archive[end + 10:end + 20])
    headers = []
    at = offset
    for _ in range(count):
        fixed = list(struct.unpack(CENTRAL, archive[at:at + 46]))
        name_length, extra_length, comment_length = fixed[10], fixed[11], fixed[12]
        name = archive[at + 46:at + 46 + name_length]
        rest = archive[at + 46 + name_length:at + 46 + name_length + extra_length + comment_length]
        headers.append((fixed, name, rest))
        at += 46 + name_length + extra_length + comment_length
    return count, offset, headers


def with_zip64_offsets(archive):
    """The archive with every central size and offset moved into a zip64 field, and a zip64 end
    record: the shape an archive past 4 GiB has, on small entries."""
    count, offset, headers = central_directory(archive)
    directory = b''
    for fixed, name, rest in headers:
        compressed, uncompressed, local = fixed[8], fixed[9], fixed[16]
        zip64 = struct.pack('<HHQQQ', 1, 24, uncompressed, compressed, local)
        fixed[2] = 45
        fixed[8] = fixed[9] = fixed[16] = 0xFFFFFFFF
        fixed[11] += len(zip64)
        directory += struct.pack(CENTRAL, *fixed) + name + zip64 + rest
    record_at = offset + len(directory)
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(directory), offset)
    locator = struct.pack('<IIQI', 0x07064b50, 0, record_at, 1)
    tail = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return archive[:offset] + directory + record + locator + tail


def described(entries):
    """Stored entries whose local headers leave the CRC and sizes to a data descriptor after the data:
    (name, bytes, signed, wide) for a descriptor with or without its signature, with 8-byte sizes
    (and a zip64 field in the local header) or 4-byte ones. Back to back, so a reader that counts a
    descriptor too long sees the next entry overlap it."""
    import zlib
    body = b''
    directory = b''
    for name, data, signed, wide in entries:
        name = name.encode()
        crc = zlib.crc32(data)
        extra = struct.pack('<HHQQ', 1, 16, 0, 0) if wide else b''
        local_sizes = 0xFFFFFFFF if wide else 0
        offset = len(body)
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45 if wide else 20, 8, 0, 0, 0x2821, 0, local_sizes,
                            local_sizes, len(name), len(extra)) + name + extra + data
        body += (struct.pack('<I', 0x08074b50) if signed else b'') + struct.pack(
            '<IQQ' if wide else '<III', crc, len(data), len(data))
        directory += struct.pack(CENTRAL, 0x02014b50, 20, 20, 8, 0, 0, 0x2821, crc, len(data),
                                 len(data), len(name), 0, 0, 0, 0, 0, offset) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    return body + directory + end


def reordered(archive):
    """The archive with its central directory listing the entries last first: the files' order and
    the directory's need not agree."""
    count, offset, headers = central_directory(archive)
    directory = b''.join(struct.pack(CENTRAL, *fixed) + name + rest for fixed, name, rest in reversed(headers))
    return archive[:offset] + directory + archive[offset + len(directory):]


def overlapping(count, size):
    """A zip bomb: `count` central entries that all name one local file of `size` zero bytes. Their
    names are those of the local file but for the number, which keeps their length."""
    honest = plain([('bomb/%03d.bin' % i, bytes(size), zipfile.ZIP_DEFLATED) for i in range(count)])
    first_local = honest[:honest.index(b'PK\x03\x04', 4)]
    directory = b''
    for fixed, name, rest in central_directory(honest)[2]:
        fixed[16] = 0
        directory += struct.pack(CENTRAL, *fixed) + name + rest
    end_record = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(directory), len(first_local), 0)
    return honest, first_local + directory + end_record


def main():
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    shutil.copy(os.path.join(here, 'zip64-fz.zip'), os.path.join(out, 'zip64-fz.zip'))
    with zipfile.ZipFile(os.path.join(out, 'empty.zip'), 'w'):
        pass
    entries = [('first.txt', b'first entry\n', zipfile.ZIP_STORED),
               ('second/', b'', zipfile.ZIP_STORED),
               ('second/third.bin', bytes(range(256)) * 64, zipfile.ZIP_DEFLATED)]
    with open(os.path.join(out, 'zip64-offsets.zip'), 'wb') as f:
        f.write(with_zip64_offsets(plain(entries)))
    # What a self-extracting archive has in front: bytes its offsets do not count.
    with open(os.path.join(out, 'stub.zip'), 'wb') as f:
        f.write(b'#!/bin/sh\nexit 0\n' + plain(entries))
    with open(os.path.join(out, 'reordered.zip'), 'wb') as f:
        f.write(reordered(plain(entries)))
    # A stored entry of ten bytes, for the damaged copies the tests make.
    with open(os.path.join(out, 'stored.zip'), 'wb') as f:
        f.write(plain([('ten.txt', b'0123456789', zipfile.ZIP_STORED)]))
    # Every form of data descriptor, and what Python writes to a stream it cannot seek back in.
    with open(os.path.join(out, 'descriptors.zip'), 'wb') as f:
        f.write(described([('signed.txt', b'signed\n', True, False), ('unsigned.txt', b'unsigned\n', False, False),
                           ('wide-signed.txt', b'wide signed\n', True, True),
                           ('wide-unsigned.txt', b'wide unsigned\n', False, True),
                           ('last.txt', b'last\n', False, False)]))

    class Unseekable:
        def __init__(self, f):
            self.f = f

        def write(self, data):
            return self.f.write(data)

        def flush(self):
            self.f.flush()

    with open(os.path.join(out, 'streamed.zip'), 'wb') as f:
        with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo('a.txt', (2020, 1, 1, 0, 0, 0)), b'streamed ' * 100, zipfile.ZIP_DEFLATED)
            wide = zipfile.ZipInfo('wide.txt', (2020, 1, 1, 0, 0, 0))
            wide.compress_type = zipfile.ZIP_DEFLATED
            with z.open(wide, 'w', force_zip64=True) as member:
                member.write(b'zip64 descriptor ' * 100)
            z.writestr(zipfile.ZipInfo('b.txt', (2020, 1, 1, 0, 0, 0)), b'')
    # 180 entries of 16 KiB zeros, and the same entries all pointing at the first one's bytes.
    honest, bomb = overlapping(180, 16 * 1024)
    with open(os.path.join(out, 'overlap-honest.zip'), 'wb') as f:
        f.write(honest)
    with open(os.path.join(out, 'overlap.bomb'), 'wb') as f:
        f.write(bomb)
    for name in os.listdir(out):
        if name.endswith('.zip'):
            with open(os.path.join(out, name + '.entries'), 'wb') as f:
                f.write(entries_of(os.path.join(out, name)))


if __name__ == '__main__':
    main()
