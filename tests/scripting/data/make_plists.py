#!/usr/bin/env python3
"""Writes property lists whose keys and strings a script must get whole.

usage: make_plists.py OUTDIR

proto.plist and proto.bplist: a "__proto__" key (XML and binary), read by plistlib as a key.
nul.bplist: a binary list whose UTF-16 string holds U+0000, beside other keys.
"""
import os
import plistlib
import sys

PROTO = {'__proto__': {'polluted': True}, 'name': '\u00e6\u00f8\u00e5'}


def main():
    out = sys.argv[1]
    for name, fmt in (('proto.plist', plistlib.FMT_XML), ('proto.bplist', plistlib.FMT_BINARY)):
        data = plistlib.dumps(PROTO, fmt=fmt)
        assert plistlib.loads(data) == PROTO, name
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    nul = {'text': 'a\x00\u00e9', 'other': 2}
    data = plistlib.dumps(nul, fmt=plistlib.FMT_BINARY)
    assert plistlib.loads(data) == nul
    with open(os.path.join(out, 'nul.bplist'), 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
