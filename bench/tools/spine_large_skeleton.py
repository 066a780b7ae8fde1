#!/usr/bin/env python3
"""Writes a large Spine 3.8 skeleton JSON and its atlas for the loading benchmark: 200 bones,
150 slots, ten weighted meshes of 300 vertices, and 20 animations keying every timeline kind.

    spine_large_skeleton.py OUT.json OUT.atlas
"""
import json
import sys

BONES, SLOTS, MESHES, MESH_VERTICES, ANIMATIONS, KEYS = 200, 150, 10, 300, 20, 6


def curve(i):
    return {"curve": 0.25, "c2": 0.1 * (i % 5), "c3": 0.75} if i % 3 == 0 else ({"curve": "stepped"} if i % 3 == 1 else {})


def skeleton():
    bones = [{"name": "root"}]
    for i in range(1, BONES):
        bones.append({"name": "b%d" % i, "parent": bones[(i - 1) // 2]["name"], "x": 4 + i % 7, "y": i % 3,
                      "rotation": (i * 13) % 90, "length": 6 + i % 5, "scaleX": 1 + (i % 4) * 0.125})
    slots = [{"name": "s%d" % i, "bone": "b%d" % (1 + i), "attachment": "a%d" % i,
              "color": "ff%02x%02xff" % (i % 256, (i * 7) % 256)} for i in range(SLOTS)]
    slots[3]["dark"] = "102030"
    attachments = {}
    for i in range(SLOTS):
        attachments["s%d" % i] = {"a%d" % i: {"path": "r", "x": i % 5, "width": 16, "height": 16, "rotation": i % 30}}
    for m in range(MESHES):
        uvs, vertices, triangles = [], [], []
        for v in range(MESH_VERTICES):
            x, y = v % 20, v // 20
            uvs += [x / 19, y / 14]
            vertices += [2, 1 + (m * 7) % (BONES - 2), x * 2, y * 2, 0.75, 2 + (m * 7) % (BONES - 2), x, y, 0.25]
        for y in range(14):
            for x in range(19):
                a = y * 20 + x
                triangles += [a, a + 1, a + 20, a + 1, a + 21, a + 20]
        attachments["s%d" % m]["a%d" % m] = {"type": "mesh", "path": "r", "uvs": uvs, "triangles": triangles,
                                              "vertices": vertices, "hull": 4}
    attachments["s%d" % (SLOTS - 1)]["a%d" % (SLOTS - 1)] = {
        "type": "path", "vertexCount": 6, "lengths": [50, 100], "color": "ff00ffff",
        "vertices": [0, 0, 10, 0, 20, 0, 30, 0, 40, 0, 50, 0]}
    ik = [{"name": "ik%d" % i, "bones": ["b%d" % (20 + i * 2), "b%d" % (41 + i * 4)], "target": "b%d" % (100 + i),
           "mix": 0.5} for i in range(2)]
    transform = [{"name": "t%d" % i, "bones": ["b%d" % (150 + i)], "target": "b%d" % (160 + i), "rotateMix": 0.5,
                  "translateMix": 0.5, "scaleMix": 0.5, "shearMix": 0.5} for i in range(2)]
    path = [{"name": "p0", "bones": ["b190", "b191"], "target": "s%d" % (SLOTS - 1), "positionMode": "fixed",
             "spacingMode": "length", "position": 5, "spacing": 10, "rotateMix": 0.5, "translateMix": 0.5}]
    events = {"e%d" % i: {"int": i, "float": i * 0.5, "string": "ev%d" % i} for i in range(3)}
    animations = {}
    for a in range(ANIMATIONS):
        def keys(make):
            return [dict(time=k * 0.25, **make(k), **curve(k + a)) for k in range(KEYS)]
        bone_timelines = {}
        for b in range(1, BONES, 10):
            bone_timelines["b%d" % b] = {
                "rotate": keys(lambda k: {"angle": (k * 17 + a) % 60}),
                "translate": keys(lambda k: {"x": k, "y": -k}),
                "scale": keys(lambda k: {"x": 1 + k * 0.1, "y": 1}),
                "shear": keys(lambda k: {"x": k, "y": 0}),
            }
        slot_timelines = {}
        for s in range(MESHES, SLOTS - 1, 10):
            slot_timelines["s%d" % s] = {
                "attachment": [{"time": k * 0.25, "name": None if k % 2 else "a%d" % s} for k in range(KEYS)],
                "color": keys(lambda k: {"color": "ff%02x00ff" % (k * 40)}),
                "twoColor": keys(lambda k: {"light": "ffffffff", "dark": "%02x0000" % (k * 40)}),
            }
        animations["anim%d" % a] = {
            "bones": bone_timelines,
            "slots": slot_timelines,
            "ik": {"ik0": keys(lambda k: {"mix": k / KEYS, "bendPositive": k % 2 == 0})},
            "transform": {"t0": keys(lambda k: {"rotateMix": k / KEYS})},
            "path": {"p0": {"position": keys(lambda k: {"position": k}), "spacing": keys(lambda k: {"spacing": k}),
                            "mix": keys(lambda k: {"rotateMix": 1, "translateMix": k / KEYS})}},
            "deform": {"default": {"s%d" % (a % MESHES): {"a%d" % (a % MESHES): keys(
                lambda k: {"offset": 4, "vertices": [k * 0.5] * 40})}}},
            "drawOrder": [{"time": k * 0.5, "offsets": [{"slot": "s%d" % (20 + k), "offset": 3}]} for k in range(3)],
            "events": [{"time": k * 0.5, "name": "e%d" % (k % 3)} for k in range(3)],
        }
    return {"skeleton": {"hash": "large", "spine": "3.8.99", "width": 400, "height": 400}, "bones": bones,
            "slots": slots, "ik": ik, "transform": transform, "path": path,
            "skins": [{"name": "default", "attachments": attachments}], "events": events, "animations": animations}


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "w", encoding="utf-8") as f:
        json.dump(skeleton(), f)
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write("large.png\nsize: 64,64\nr\n  xy: 0, 0\n  size: 32, 32\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
