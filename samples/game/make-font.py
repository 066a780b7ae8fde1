#!/usr/bin/python3
"""Writes the sample game's title font, Resources/fonts/brannick-sans.ttf (run once; the output is
committed with its licence): DejaVu Sans Bold (Debian's fonts-dejavu-core) cut down to printable
ASCII and renamed "Brannick Sans", as the font's licence asks of a changed copy. Needs python3's
fontTools (Debian's python3-fonttools).
"""
import os

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "Resources", "fonts", "brannick-sans.ttf")
FAMILY, STYLE = "Brannick Sans", "Bold"


def main():
    font = TTFont(SOURCE)
    options = subset.Options()
    options.layout_features = ["kern", "liga"]
    options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14]
    options.hinting = False
    cutter = subset.Subsetter(options)
    cutter.populate(unicodes=range(0x20, 0x7F))
    cutter.subset(font)
    names = {1: FAMILY, 2: STYLE, 3: FAMILY + " " + STYLE, 4: FAMILY + " " + STYLE,
             6: FAMILY.replace(" ", "") + "-" + STYLE}
    for record in font["name"].names:
        if record.nameID in names:
            record.string = names[record.nameID]
    # Typographic family names would name the original family again.
    font["name"].names = [r for r in font["name"].names if r.nameID not in (16, 17)]
    os.makedirs(os.path.dirname(TARGET), exist_ok=True)
    font.save(TARGET)
    print("%s: %d bytes" % (TARGET, os.path.getsize(TARGET)))


if __name__ == "__main__":
    main()
