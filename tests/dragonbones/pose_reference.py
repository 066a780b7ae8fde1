#!/usr/bin/env python3
"""Expected bone poses of the DragonBones fixtures, computed straight from the skeleton JSON with the
rules of the DragonBones 5.x format (setup plus keyed pose, inherit rules, two-bone IK by the law of
cosines). Independent of the runtime: it prints the table DragonBonesPose_test.cpp holds.

    python3 tests/dragonbones/pose_reference.py > /tmp/table.inc
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RAD = math.pi / 180.0


def norm(a):
    r = math.fmod(a + math.pi, 2 * math.pi)
    return r - math.pi if r > 0 else r + math.pi


def matrix(t):
    x, y, rot, skew, sx, sy = t
    return [math.cos(rot) * sx, math.sin(rot) * sx, -math.sin(rot + skew) * sy, math.cos(rot + skew) * sy, x, y]


def concat(p, c):  # p ∘ c
    a = p[0] * c[0] + p[2] * c[1]
    b = p[1] * c[0] + p[3] * c[1]
    cc = p[0] * c[2] + p[2] * c[3]
    d = p[1] * c[2] + p[3] * c[3]
    return [a, b, cc, d, p[0] * c[4] + p[2] * c[5] + p[4], p[1] * c[4] + p[3] * c[5] + p[5]]


def decompose(m):
    a, b, c, d, tx, ty = m
    rot = math.atan2(b, a)
    q = math.atan2(-c, d)
    return [tx, ty, rot, norm(q - rot), math.hypot(a, b), math.hypot(c, d)]


def setup_transform(t):
    t = t or {}
    skx, sky = t.get('skX', 0) * RAD, t.get('skY', 0) * RAD
    return [t.get('x', 0), t.get('y', 0), norm(sky), norm(skx - sky), t.get('scX', 1), t.get('scY', 1)]


def eased(frame, p):
    if 'curve' in frame:
        raise SystemExit('curves are not used by the chosen animations')
    e = frame.get('tweenEasing')
    if e is None:
        return 0.0
    if e == 0:
        return p
    if e < 0:
        return p + (p * p - p) * (-e)
    if e <= 1:
        return p + (1 - (1 - p) ** 2 - p) * e
    return p + ((1 - math.cos(math.pi * p)) / 2 - p) * (e - 1)


def sample(frames, f, keys, rotate=False):
    """Value of a keyed timeline at frame f: the key at or before f toward the next one."""
    starts, t = [], 0
    for fr in frames:
        starts.append(t)
        t += fr.get('duration', 1)
    values = [[fr.get(k, dflt) for k, dflt in keys] for fr in frames]
    if rotate:  # unwrapped: the short way from key to key (clockwise 0 in the fixtures)
        values[0][0] = norm(values[0][0] * RAD)
        values[0][1] *= RAD
        for i in range(1, len(values)):
            prev = values[i - 1][0]
            values[i][0] = prev + norm(values[i][0] * RAD - math.fmod(prev, 2 * math.pi))
            values[i][1] *= RAD
    i = 0
    while i + 1 < len(frames) and starts[i + 1] <= f:
        i += 1
    if i + 1 >= len(frames) or starts[i + 1] == starts[i]:
        return values[i]
    p = eased(frames[i], (f - starts[i]) / (starts[i + 1] - starts[i]))
    return [a + (b - a) * p for a, b in zip(values[i], values[i + 1])]


def pose(armature, animation_name, seconds, frame_rate):
    bones = armature['bone']
    by_name = {b['name']: b for b in bones}
    anim = next(a for a in armature['animation'] if a['name'] == animation_name)
    f = seconds * frame_rate
    keyed = {b['name']: b for b in anim.get('bone', [])}
    local = {}
    for b in bones:
        x, y, rot, skew, sx, sy = setup_transform(b.get('transform'))
        k = keyed.get(b['name'], {})
        if 'translateFrame' in k:
            dx, dy = sample(k['translateFrame'], f, [('x', 0), ('y', 0)])
            x, y = x + dx, y + dy
        if 'rotateFrame' in k:
            dr, ds = sample(k['rotateFrame'], f, [('rotate', 0), ('skew', 0)], rotate=True)
            rot, skew = rot + dr, skew + ds
        if 'scaleFrame' in k:
            kx, ky = sample(k['scaleFrame'], f, [('x', 1), ('y', 1)])
            sx, sy = sx * kx, sy * ky
        local[b['name']] = [x, y, rot, skew, sx, sy]

    world, wt = {}, {}

    def update(name):
        b = by_name[name]
        l = local[name]
        parent = b.get('parent')
        if parent is None:
            world[name] = matrix(l)
            wt[name] = list(l)
            return
        P, PT = world[parent], wt[parent]
        if b.get('inheritScale', True):
            l2 = list(l)
            if not b.get('inheritRotation', True):
                l2[2] -= PT[2]
            m = concat(P, matrix(l2))
            if not b.get('inheritTranslation', True):
                m[4], m[5] = l[0], l[1]
            world[name] = m
            wt[name] = decompose(m)
        else:
            g = list(l)
            if b.get('inheritTranslation', True):
                g[0] = P[0] * l[0] + P[2] * l[1] + P[4]
                g[1] = P[1] * l[0] + P[3] * l[1] + P[5]
            if b.get('inheritRotation', True):
                g[2] = l[2] + PT[2]
            g[2], g[3] = norm(g[2]), norm(g[3])
            wt[name] = g
            world[name] = matrix(g)

    def set_global(name, g):
        wt[name] = g
        world[name] = matrix(g)

    def ancestors(name):
        while by_name[name].get('parent'):
            name = by_name[name]['parent']
            yield name

    order = [b['name'] for b in bones]  # parents first in the files
    for name in order:
        update(name)
    ik_keys = {k['name']: k for k in anim.get('ik', [])}
    for ik in armature.get('ik', []):
        bend, weight = ik.get('bendPositive', True), ik.get('weight', 1.0)
        if ik['name'] in ik_keys:
            bend_w = sample(ik_keys[ik['name']]['frame'], f, [('bendPositive', True), ('weight', 1.0)])
            bend, weight = bool(bend_w[0]), bend_w[1]
        bone, target = ik['bone'], ik['target']
        tx, ty = world[target][4], world[target][5]
        chain = ik.get('chain', 0)

        def aim(name):
            g = list(wt[name])
            angle = math.atan2(ty - g[1], tx - g[0])
            g[2] = norm(g[2] + norm(angle - g[2]) * weight)
            set_global(name, g)

        if chain == 0:
            aim(bone)
            first = bone
        else:
            root = by_name[bone]['parent']
            pg = list(wt[root])
            px, py = pg[0], pg[1]
            cx, cy = world[bone][4], world[bone][5]
            lp = math.hypot(cx - px, cy - py)
            lc = by_name[bone].get('length', 0) * wt[bone][4]
            d = math.hypot(tx - px, ty - py)
            angle = math.atan2(ty - py, tx - px)
            if lp > 1e-4 and lc > 1e-4 and d > 1e-4 and abs(lp - lc) < d < lp + lc:
                a = math.acos(max(-1.0, min(1.0, (lp * lp + d * d - lc * lc) / (2 * lp * d))))
                angle += -a if bend else a
            offset = math.atan2(cy - py, cx - px) - pg[2] if lp > 1e-4 else 0.0
            pg[2] = norm(pg[2] + norm(angle - offset - pg[2]) * weight)
            set_global(root, pg)
            update(bone)
            aim(bone)
            first = root
        for name in order:
            if name != bone and first in ancestors(name):
                update(name)
    return world


def main():
    cases = [
        ('mecha_1406_ske.json', 'mecha_1406', 'idle', [0.0, 0.625, 1.3], ['shouder_l', 'chest', 'calf_l', 'calf_r', 'thigh_1_l', 'weapon_1']),
        ('mecha_1406_ske.json', 'mecha_1406', 'walk', [0.2, 0.55], ['thigh_l', 'thigh_1_r', 'calf_l', 'calf_r', 'foot_l']),
        ('mecha_2903_ske.json', 'mecha_2903d', 'walk', [0.0, 0.36, 0.9], ['pelvis', 'chest', 'thigh_l_b', 'calf_r_b', 'tail']),
    ]
    print('// Generated by tests/dragonbones/pose_reference.py: armature, animation, seconds, bone, a, b, c, d, tx, ty')
    print('// (the files\' y-down space).')
    for file, armature_name, animation, times, names in cases:
        data = json.load(open(os.path.join(HERE, 'data', file)))
        armature = next(a for a in data['armature'] if a['name'] == armature_name)
        rate = armature.get('frameRate', data.get('frameRate', 24))
        for t in times:
            world = pose(armature, animation, t, rate)
            for name in names:
                m = world[name]
                print('{"%s", "%s", "%s", %.4ff, "%s", %s},' % (file, armature_name, animation, t, name,
                                                              ', '.join('%.5ff' % v for v in m)))


if __name__ == '__main__':
    sys.exit(main())
