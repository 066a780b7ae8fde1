#!/usr/bin/env python3
"""Writes the Spine 3.8 binary (.skel) twin of a skeleton JSON file.

Written from the binary format note alone, so tests can load a twin and its JSON and compare what
the two readers build. Refuses JSON the binary form cannot hold, naming the reason.

    skel_writer.py IN.json OUT.skel [--no-nonessential]
"""
import json
import math
import struct
import sys

TRANSFORM_MODES = ["normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"]
BLEND_MODES = ["normal", "additive", "multiply", "screen"]
ATTACHMENT_TYPES = ["region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"]
POSITION_MODES = ["fixed", "percent"]
SPACING_MODES = ["length", "fixed", "percent"]
ROTATE_MODES = ["tangent", "chain", "chainScale"]


class Refused(Exception):
    pass


def varint(value):
    """v+: 7-bit groups, lowest first; a negative value takes five bytes."""
    u = value & 0xFFFFFFFF
    out = bytearray()
    while True:
        b = u & 0x7F
        u >>= 7
        if u:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(value):
    return varint(((value << 1) ^ (value >> 31)) & 0xFFFFFFFF)


def f32(value):
    value = float(value)
    if not math.isfinite(value):
        raise Refused("a number that is not finite")
    return struct.pack(">f", value)


def i32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def s16(value):
    return struct.pack(">H", value & 0xFFFF)


def boolean(value):
    return b"\x01" if value else b"\x00"


def string(text):
    if text is None:
        return b"\x00"
    data = text.encode("utf-8")
    return varint(len(data) + 1) + data


def rgba(text):
    """'RRGGBBAA' to 0xRRGGBBAA."""
    return i32(int(text, 16))


def rgb(text):
    return i32(int(text[:6], 16))


def curve(key):
    c = key.get("curve")
    if c is None:
        return b"\x00"
    if c == "stepped":
        return b"\x01"
    if isinstance(c, list):
        if len(c) != 4:
            raise Refused("a curve array without four numbers")
        return b"\x02" + b"".join(f32(v) for v in c)
    if isinstance(c, (int, float)):
        return b"\x02" + f32(c) + f32(key.get("c2", 0)) + f32(key.get("c3", 1)) + f32(key.get("c4", 1))
    return b"\x00"


class Writer:
    def __init__(self, skeleton, nonessential):
        self.json = skeleton
        self.nonessential = nonessential
        self.strings = []
        self.string_index = {}
        self.bones = [b["name"] for b in skeleton.get("bones", [])]
        self.slots = [s["name"] for s in skeleton.get("slots", [])]
        self.ik = [c["name"] for c in skeleton.get("ik", [])]
        self.transform = [c["name"] for c in skeleton.get("transform", [])]
        self.path = skeleton.get("path", [])
        self.path_names = [c["name"] for c in self.path]
        self.event_list = list(skeleton.get("events", {}).items())
        self.event_names = [name for name, _ in self.event_list]
        self.skins = self.skin_list()

    def ref(self, text):
        if text is None:
            return b"\x00"
        if text not in self.string_index:
            self.strings.append(text)
            self.string_index[text] = len(self.strings)
        return varint(self.string_index[text])

    def skin_list(self):
        skins = self.json.get("skins")
        if skins is None:
            return []
        if isinstance(skins, dict):  # 3.7: name -> attachments
            return [{"name": name, "attachments": attachments} for name, attachments in skins.items()]
        return skins

    def write(self):
        body = bytearray()
        body += self.bones_section()
        body += self.slots_section()
        body += self.constraints_section()
        body += self.skins_section()
        body += self.events_section()
        body += self.animations_section()
        header = self.header()
        table = varint(len(self.strings)) + b"".join(string(s) for s in self.strings)
        return header + table + bytes(body)

    def header(self):
        sk = self.json.get("skeleton", {})
        version = sk.get("spine")
        if version is None or not version.startswith("3.8."):
            version = "3.8.99"
        out = string(sk.get("hash")) + string(version)
        out += f32(sk.get("x", 0)) + f32(sk.get("y", 0)) + f32(sk.get("width", 0)) + f32(sk.get("height", 0))
        out += boolean(self.nonessential)
        if self.nonessential:
            out += f32(sk.get("fps", 30)) + string(sk.get("images")) + string(sk.get("audio"))
        return out

    def bones_section(self):
        bones = self.json.get("bones", [])
        out = bytearray(varint(len(bones)))
        for i, b in enumerate(bones):
            out += string(b["name"])
            if i > 0:
                if "parent" not in b:
                    raise Refused("a second root bone: " + b["name"])
                out += varint(self.bones.index(b["parent"]))
            elif "parent" in b:
                raise Refused("a first bone with a parent")
            out += f32(b.get("rotation", 0)) + f32(b.get("x", 0)) + f32(b.get("y", 0))
            out += f32(b.get("scaleX", 1)) + f32(b.get("scaleY", 1))
            out += f32(b.get("shearX", 0)) + f32(b.get("shearY", 0)) + f32(b.get("length", 0))
            out += varint(TRANSFORM_MODES.index(b.get("transform", "normal")))
            out += boolean(b.get("skin", False))
            if self.nonessential:
                out += rgba(b.get("color", "989898FF"))
        return bytes(out)

    def slots_section(self):
        slots = self.json.get("slots", [])
        out = bytearray(varint(len(slots)))
        for s in slots:
            out += string(s["name"]) + varint(self.bones.index(s["bone"]))
            out += rgba(s.get("color", "FFFFFFFF"))
            out += rgb(s["dark"]) if "dark" in s else i32(0xFFFFFFFF)
            out += self.ref(s.get("attachment"))
            out += varint(BLEND_MODES.index(s.get("blend", "normal")))
        return bytes(out)

    def constraint_common(self, c):
        out = string(c["name"]) + varint(c.get("order", 0)) + boolean(c.get("skin", False))
        bones = c.get("bones", [])
        return out + varint(len(bones)) + b"".join(varint(self.bones.index(b)) for b in bones)

    def constraints_section(self):
        ik = self.json.get("ik", [])
        out = bytearray(varint(len(ik)))
        for c in ik:
            out += self.constraint_common(c) + varint(self.bones.index(c["target"]))
            out += f32(c.get("mix", 1)) + f32(c.get("softness", 0))
            out += b"\x01" if c.get("bendPositive", True) else b"\xff"
            out += boolean(c.get("compress", False)) + boolean(c.get("stretch", False))
            out += boolean(c.get("uniform", False))
        transform = self.json.get("transform", [])
        out += varint(len(transform))
        for c in transform:
            out += self.constraint_common(c) + varint(self.bones.index(c["target"]))
            out += boolean(c.get("local", False)) + boolean(c.get("relative", False))
            for key in ("rotation", "x", "y", "scaleX", "scaleY", "shearY"):
                out += f32(c.get(key, 0))
            for key in ("rotateMix", "translateMix", "scaleMix", "shearMix"):
                out += f32(c.get(key, 1))
        out += varint(len(self.path))
        for c in self.path:
            out += self.constraint_common(c) + varint(self.slots.index(c["target"]))
            out += varint(POSITION_MODES.index(c.get("positionMode", "percent")))
            out += varint(SPACING_MODES.index(c.get("spacingMode", "length")))
            out += varint(ROTATE_MODES.index(c.get("rotateMode", "tangent")))
            out += f32(c.get("rotation", 0)) + f32(c.get("position", 0)) + f32(c.get("spacing", 0))
            out += f32(c.get("rotateMix", 1)) + f32(c.get("translateMix", 1))
        return bytes(out)

    def skins_section(self):
        default = None
        others = []
        for skin in self.skins:
            if skin["name"] == "default":
                default = skin
            else:
                others.append(skin)
        if self.skins and self.skins[0]["name"] != "default" and default is not None:
            raise Refused("a default skin that is not listed first")
        out = bytearray()
        if default is None:
            out += b"\x00"
        else:
            for key in ("bones", "ik", "transform", "path"):
                if default.get(key):
                    raise Refused("a default skin with a %s list" % key)
            attachments = default.get("attachments", {})
            if not attachments:
                raise Refused("a default skin without attachments")
            out += self.slot_entries(attachments)
        out += varint(len(others))
        for skin in others:
            out += self.ref(skin["name"])
            for key, names in (("bones", self.bones), ("ik", self.ik), ("transform", self.transform),
                               ("path", self.path_names)):
                listed = skin.get(key, [])
                out += varint(len(listed)) + b"".join(varint(names.index(n)) for n in listed)
            out += self.slot_entries(skin.get("attachments", {}))
        return bytes(out)

    def slot_entries(self, attachments):
        out = bytearray(varint(len(attachments)))
        for slot, entries in attachments.items():
            out += varint(self.slots.index(slot)) + varint(len(entries))
            for key, a in entries.items():
                out += self.ref(key) + self.attachment(a)
        return bytes(out)

    def vertices(self, a, count):
        vertices = a.get("vertices", [])
        if len(vertices) == count * 2:
            return b"\x00" + b"".join(f32(v) for v in vertices)
        out = bytearray(b"\x01")
        i = 0
        for _ in range(count):
            groups = int(vertices[i])
            i += 1
            out += varint(groups)
            for _ in range(groups):
                out += varint(int(vertices[i])) + f32(vertices[i + 1]) + f32(vertices[i + 2]) + f32(vertices[i + 3])
                i += 4
        if i != len(vertices):
            raise Refused("weighted vertices that do not match the vertex count")
        return bytes(out)

    def attachment(self, a):
        kind = a.get("type", "region")
        out = bytearray(self.ref(a.get("name")) + bytes([ATTACHMENT_TYPES.index(kind)]))
        color = a.get("color", "FFFFFFFF")
        if kind == "region":
            out += self.ref(a.get("path")) + f32(a.get("rotation", 0)) + f32(a.get("x", 0)) + f32(a.get("y", 0))
            out += f32(a.get("scaleX", 1)) + f32(a.get("scaleY", 1))
            out += f32(a.get("width", 32)) + f32(a.get("height", 32)) + rgba(color)
        elif kind == "boundingbox":
            count = a.get("vertexCount", 0)
            out += varint(count) + self.vertices(a, count)
            if self.nonessential:
                out += rgba(color)
        elif kind == "mesh":
            uvs = a["uvs"]
            count = len(uvs) // 2
            out += self.ref(a.get("path")) + rgba(color) + varint(count) + b"".join(f32(v) for v in uvs)
            triangles = a["triangles"]
            out += varint(len(triangles)) + b"".join(s16(t) for t in triangles)
            out += self.vertices(a, count) + varint(a.get("hull", 0))
            if self.nonessential:
                edges = a.get("edges", [])
                out += varint(len(edges)) + b"".join(s16(e) for e in edges)
                out += f32(a.get("width", 0)) + f32(a.get("height", 0))
        elif kind == "linkedmesh":
            out += self.ref(a.get("path")) + rgba(color) + self.ref(a.get("skin")) + self.ref(a["parent"])
            out += boolean(a.get("deform", True))
            if self.nonessential:
                out += f32(a.get("width", 0)) + f32(a.get("height", 0))
        elif kind == "path":
            count = a.get("vertexCount", 0)
            out += boolean(a.get("closed", False)) + boolean(a.get("constantSpeed", True))
            out += varint(count) + self.vertices(a, count)
            out += b"".join(f32(v) for v in a.get("lengths", []))
            if self.nonessential:
                out += rgba(color)
        elif kind == "point":
            out += f32(a.get("rotation", 0)) + f32(a.get("x", 0)) + f32(a.get("y", 0))
            if self.nonessential:
                out += rgba(color)
        elif kind == "clipping":
            if "end" not in a:
                raise Refused("a clipping attachment without an end slot")
            count = a.get("vertexCount", 0)
            out += varint(self.slots.index(a["end"])) + varint(count) + self.vertices(a, count)
            if self.nonessential:
                out += rgba(color)
        return bytes(out)

    def events_section(self):
        out = bytearray(varint(len(self.event_list)))
        for name, e in self.event_list:
            out += self.ref(name) + zigzag(e.get("int", 0)) + f32(e.get("float", 0))
            out += string(e.get("string", "")) + string(e.get("audio"))
            if "audio" in e:
                out += f32(e.get("volume", 1)) + f32(e.get("balance", 0))
        return bytes(out)

    def animations_section(self):
        animations = self.json.get("animations", {})
        out = bytearray(varint(len(animations)))
        for name, a in animations.items():
            out += string(name) + self.animation(a)
        return bytes(out)

    @staticmethod
    def keyed(frames, write_frame, curved=True):
        """Frame count, then each frame with the curve after every frame but the last."""
        out = bytearray(varint(len(frames)))
        for i, key in enumerate(frames):
            out += f32(key.get("time", 0)) + write_frame(key)
            if curved and i + 1 < len(frames):
                out += curve(key)
        return bytes(out)

    def animation(self, a):
        out = bytearray()
        slot_kinds = {
            "attachment": (0, lambda k: self.ref(k.get("name")), False),
            "color": (1, lambda k: rgba(k.get("color", "FFFFFFFF")), True),
            "twoColor": (2, lambda k: rgba(k.get("light", "FFFFFFFF")) + rgb(k.get("dark", "FFFFFF")), True),
        }
        out += self.groups(a.get("slots", {}), self.slots, slot_kinds)
        bone_kinds = {
            "rotate": (0, lambda k: f32(k.get("angle", k.get("value", 0))), True),
            "translate": (1, lambda k: f32(k.get("x", 0)) + f32(k.get("y", 0)), True),
            "scale": (2, lambda k: f32(k.get("x", 1)) + f32(k.get("y", 1)), True),
            "shear": (3, lambda k: f32(k.get("x", 0)) + f32(k.get("y", 0)), True),
        }
        out += self.groups(a.get("bones", {}), self.bones, bone_kinds)

        def ik_frame(k):
            return (f32(k.get("mix", 1)) + f32(k.get("softness", 0)) +
                    (b"\x01" if k.get("bendPositive", True) else b"\xff") +
                    boolean(k.get("compress", False)) + boolean(k.get("stretch", False)))

        ik = [(n, keys) for n, keys in a.get("ik", {}).items() if keys]
        out += varint(len(ik))
        for n, keys in ik:
            out += varint(self.ik.index(n)) + self.keyed(keys, ik_frame)
        transform = [(n, keys) for n, keys in a.get("transform", {}).items() if keys]
        out += varint(len(transform))
        for n, keys in transform:
            out += varint(self.transform.index(n)) + self.keyed(
                keys, lambda k: b"".join(f32(k.get(m, 1)) for m in ("rotateMix", "translateMix", "scaleMix", "shearMix")))
        path_kinds = {
            "position": (0, lambda k: f32(k.get("position", 0)), True),
            "spacing": (1, lambda k: f32(k.get("spacing", 0)), True),
            "mix": (2, lambda k: f32(k.get("rotateMix", 1)) + f32(k.get("translateMix", 1)), True),
        }
        out += self.groups(a.get("path", {}), self.path_names, path_kinds)
        out += self.deform(a.get("deform", {}))
        draw_order = a.get("drawOrder", a.get("draworder", []))
        out += varint(len(draw_order))
        for key in draw_order:
            offsets = key.get("offsets", [])
            out += f32(key.get("time", 0)) + varint(len(offsets))
            for o in offsets:
                out += varint(self.slots.index(o["slot"])) + varint(o.get("offset", 0))
        events = a.get("events", [])
        out += varint(len(events))
        for key in events:
            index = self.event_names.index(key["name"])
            e = self.event_list[index][1]
            out += f32(key.get("time", 0)) + varint(index)
            out += zigzag(key.get("int", e.get("int", 0))) + f32(key.get("float", e.get("float", 0)))
            out += boolean("string" in key)
            if "string" in key:
                out += string(key["string"])
            if "audio" in e:
                out += f32(key.get("volume", e.get("volume", 1))) + f32(key.get("balance", e.get("balance", 0)))
        return bytes(out)

    def groups(self, owners, names, kinds):
        """Timelines grouped by their slot, bone or path constraint, each with a type byte."""
        entries = []
        for owner, timelines in owners.items():
            listed = [(kinds[kind], keys) for kind, keys in timelines.items() if kind in kinds and keys]
            if listed:
                entries.append((names.index(owner), listed))
        out = bytearray(varint(len(entries)))
        for index, listed in entries:
            out += varint(index) + varint(len(listed))
            for (type_byte, frame, curved), keys in listed:
                out += bytes([type_byte]) + self.keyed(keys, frame, curved)
        return bytes(out)

    def deform(self, deform):
        skin_names = [s["name"] for s in self.skins]
        skins = []
        for skin, slots in deform.items():
            slot_entries = []
            for slot, attachments in slots.items():
                listed = [(key, keys) for key, keys in attachments.items() if keys]
                if listed:
                    slot_entries.append((self.slots.index(slot), listed))
            if slot_entries:
                skins.append((skin_names.index(skin), slot_entries))
        out = bytearray(varint(len(skins)))

        def frame(k):
            vertices = k.get("vertices")
            if not vertices:
                return varint(0)
            return varint(len(vertices)) + varint(k.get("offset", 0)) + b"".join(f32(v) for v in vertices)

        for skin, slot_entries in skins:
            out += varint(skin) + varint(len(slot_entries))
            for slot, listed in slot_entries:
                out += varint(slot) + varint(len(listed))
                for key, keys in listed:
                    out += self.ref(key) + self.keyed(keys, frame)
        return bytes(out)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    nonessential = "--no-nonessential" not in argv[3:]
    with open(argv[1], encoding="utf-8") as f:
        skeleton = json.load(f)
    try:
        data = Writer(skeleton, nonessential).write()
    except Refused as e:
        sys.stderr.write("skel_writer: %s: cannot be written as binary: %s\n" % (argv[1], e))
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
