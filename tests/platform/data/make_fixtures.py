#!/usr/bin/env python3
"""Writes property lists and zip archives for the file-utilities tests.

usage: make_fixtures.py OUTDIR
"""
import datetime
import os
import plistlib
import sys
import zipfile


def main():
    out = sys.argv[1]
    binary = {
        'name': 'Brannick \u00e6\u00f8\u00e5',
        'count': 42,
        'negative': -7,
        'big': 2**32 + 5,          # cut to its low 32 bits: 5
        'ratio': 0.25,
        'on': True,
        'list': [1, 'two', False],
        'nested': {'inner': 'x'},
        'when': datetime.datetime(2020, 1, 2, 3, 4, 5),
        'blob': b'\x00\x01',
    }
    with open(os.path.join(out, 'binary.plist'), 'wb') as f:
        plistlib.dump(binary, f, fmt=plistlib.FMT_BINARY)
    with open(os.path.join(out, 'array.plist'), 'wb') as f:
        plistlib.dump(['a', 3, {'k': 'v'}], f, fmt=plistlib.FMT_XML)
    # UTF-16 strings (the non-ASCII letter makes them so) holding a NUL character, as key and as value.
    with open(os.path.join(out, 'nul-key.plist'), 'wb') as f:
        plistlib.dump({'k\x00\u00e9': 'v'}, f, fmt=plistlib.FMT_BINARY)
    with open(os.path.join(out, 'nul-string.plist'), 'wb') as f:
        plistlib.dump({'k': 'v\x00\u00e9'}, f, fmt=plistlib.FMT_BINARY)
    # Binary lists nested 100 and 300 levels deep.
    for name, levels in (('nested-100.plist', 100), ('nested-300.plist', 300)):
        value = 'leaf'
        for _ in range(levels):
            value = [value]
        with open(os.path.join(out, name), 'wb') as f:
            plistlib.dump({'k': value}, f, fmt=plistlib.FMT_BINARY)
    lookup = {'metadata': {'version': 1}, 'filenames': {'logical.png': 'real.png'}}
    with open(os.path.join(out, 'lookup-v1.plist'), 'wb') as f:
        plistlib.dump(lookup, f)
    lookup['metadata']['version'] = 2
    with open(os.path.join(out, 'lookup-v2.plist'), 'wb') as f:
        plistlib.dump(lookup, f)

    with zipfile.ZipFile(os.path.join(out, 'sample.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('good.txt', 'good entry')
        z.writestr('dir/inner.txt', 'inner entry ' * 100)
        z.writestr('empty.txt', '')
        z.writestr(zipfile.ZipInfo('../evil.txt'), 'climbs out')
        z.writestr(zipfile.ZipInfo('/abs.txt'), 'absolute')
    # A stored entry whose bytes no longer match its CRC.
    with zipfile.ZipFile(os.path.join(out, 'damaged.zip'), 'w', zipfile.ZIP_STORED) as z:
        z.writestr('data.txt', 'original content')
    with open(os.path.join(out, 'damaged.zip'), 'r+b') as f:
        data = f.read()
        at = data.index(b'original content')
        f.seek(at)
        f.write(b'ORIGINAL')


if __name__ == '__main__':
    main()
