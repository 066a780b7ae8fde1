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


def with_zip64_offsets(archive):
    """The archive with every central size and offset moved into a zip64 field, and a zip64 end
    record: the shape an archive past 4 GiB has, on small entries."""
    end = archive.rindex(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', archive[end + 10:end + 20])
    directory = b''
    at = offset
    for _ in range(count):
        fixed = list(struct.unpack('<IHHHHHHIIIHHHHHII', archive[at:at + 46]))
        name_length, extra_length, comment_length = fixed[10], fixed[11], fixed[12]
        name = archive[at + 46:at + 46 + name_length]
        rest = archive[at + 46 + name_length:at + 46 + name_length + extra_length + comment_length]
        compressed, uncompressed, local = fixed[8], fixed[9], fixed[16]
        zip64 = struct.pack('<HHQQQ', 1, 24, uncompressed, compressed, local)
        fixed[2] = 45
        fixed[8] = fixed[9] = fixed[16] = 0xFFFFFFFF
        fixed[11] = extra_length + len(zip64)
        directory += struct.pack('<IHHHHHHIIIHHHHHII', *fixed) + name + zip64 + rest
        at += 46 + name_length + extra_length + comment_length
    record_at = offset + len(directory)
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(directory), offset)
    locator = struct.pack('<IIQI', 0x07064b50, 0, record_at, 1)
    tail = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return archive[:offset] + directory + record + locator + tail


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
    # A stored entry of ten bytes, for the damaged copies the tests make.
    with open(os.path.join(out, 'stored.zip'), 'wb') as f:
        f.write(plain([('ten.txt', b'0123456789', zipfile.ZIP_STORED)]))
    for name in os.listdir(out):
        if name.endswith('.zip'):
            with open(os.path.join(out, name + '.entries'), 'wb') as f:
                f.write(entries_of(os.path.join(out, name)))


if __name__ == '__main__':
    main()
