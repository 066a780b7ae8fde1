#!/usr/bin/env python3
"""Writes property lists and zip archives for the file-utilities tests.

usage: make_fixtures.py OUTDIR
"""
import datetime
import os
import plistlib
import sys
import zipfile


# One dictionary as XML lists other writers make: with a byte-order mark, in UTF-16, in ISO-8859-1
# and with single-quoted attribute values holding '"' and '>'. plistlib must read each back as the
# dictionary itself.
ENCODED = {'name': 'Br\u00e6nnick \u20ac \U0001D11E', 'count': 42, 'list': [1, 'two'], 'sub': {'on': True}}
LATIN1 = {'name': 'Br\u00e6nnick \u00ff\u00a0\u00e9', 'count': 42, 'list': [1, 'two'], 'sub': {'on': True}}


def write_encoded_lists(out):
    text = plistlib.dumps(ENCODED).decode('utf-8')
    utf16 = text.replace('encoding="UTF-8"', 'encoding="UTF-16"')
    latin1 = plistlib.dumps(LATIN1).decode('utf-8').replace('encoding="UTF-8"', "encoding='ISO-8859-1'")
    quoted = (text.replace('<plist version="1.0">', '<plist version=\'1.0\' note=\'say "hi" > bye\'>')
              .replace('<dict>', '<dict a=\'"\' b="\'">', 1).replace('<true/>', '<true c=\'>"\'/>'))
    lists = {
        'bom-utf8.plist': (b'\xef\xbb\xbf' + text.encode('utf-8'), ENCODED),
        'utf16le.plist': (b'\xff\xfe' + utf16.encode('utf-16-le'), ENCODED),
        'utf16be.plist': (b'\xfe\xff' + utf16.encode('utf-16-be'), ENCODED),
        'latin1.plist': (latin1.encode('latin-1'), LATIN1),
        'single-quotes.plist': (quoted.encode('utf-8'), ENCODED),
    }
    for name, (data, expected) in lists.items():
        assert plistlib.loads(data) == expected, name
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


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
        plistlib.dump({'k': 'v\x00\u00e9', 'other': 1, 'list': ['\x00\u20ac', 'x']}, f, fmt=plistlib.FMT_BINARY)
    # UIDs read as null. plistlib writes one of 2^32 or more in 8 bytes, a smaller one in 1 to 4.
    uids = {'a': 1, 'wide': plistlib.UID(2**40), 'list': [plistlib.UID(2**32), plistlib.UID(5), 'x'], 'z': 'y'}
    data = plistlib.dumps(uids, fmt=plistlib.FMT_BINARY)
    assert b'\x87\x00\x00\x01\x00\x00\x00\x00\x00' in data and plistlib.loads(data) == uids
    with open(os.path.join(out, 'uid-wide.plist'), 'wb') as f:
        f.write(data)
    write_encoded_lists(out)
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
