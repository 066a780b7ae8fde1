/*
 * Rotates one or two bones so that the chain's tip moves towards a target bone's world position.
 * Each solver brings the target into the space of the first bone's parent, finds the needed turn
 * as a difference from the applied rotation, scales it by the mix and rebuilds the matrices
 * through updateWorldTransform. Only applied poses and matrices change, never the local pose. The
 * target and the bones' parents need current matrices beforehand, and any descendants need
 * updating afterwards.
 */
#include "kelvo/editor-support/spine/IkConstraint.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MathUtil.h"
#include "kelvo/editor-support/spine/Skeleton.h"

#include <algorithm>
#include <cmath>

namespace spine {

namespace {

// World matrix a bone's local values are relative to: its parent's, or for the root the
// skeleton's scale and position.
struct ParentMatrix {
    float a, b, c, d, x, y;
};

ParentMatrix parentMatrix(Bone &bone) {
    // Copies the values, so later changes to the parent don't alter a matrix already fetched.
    if (Bone *p = bone.getParent()) return {p->getA(), p->getB(), p->getC(), p->getD(), p->getWorldX(), p->getWorldY()};
    Skeleton &s = bone.getSkeleton();
    return {s.getScaleX(), 0, 0, s.getScaleY() * (Bone::isYDown() ? -1.0f : 1.0f), s.getX(), s.getY()};
}

// Corrects by one turn at most: 270 becomes -90, but 600 only becomes 240. Wrapping makes a
// partial mix turn the short way round.
float wrap180(float deg) {
    if (deg > 180)
        deg -= 360;
    else if (deg < -180)
        deg += 360;
    return deg;
}

} // namespace

// These settings are copied so they can differ per skeleton, while the uniform flag is still read
// from the data at each apply.
IkConstraint::IkConstraint(IkConstraintData &data, Skeleton &skeleton)
    : _data(data), _bendDirection(data.getBendDirection()), _compress(data.getCompress()),
      _stretch(data.getStretch()), _mix(data.getMix()), _softness(data.getSoftness()) {
    // The data names shared bone definitions; their index finds this skeleton's own bones, which
    // therefore have to exist already.
    for (size_t i = 0; i < data.getBones().size(); ++i) _bones.add(skeleton.getBones()[data.getBones()[i]->getIndex()]);
    if (data.getTarget()) _target = skeleton.getBones()[data.getTarget()->getIndex()];
}

void IkConstraint::update() { apply(); }

void IkConstraint::apply() {
    if (!_target) return;
    switch (_bones.size()) {
    case 1:
        apply(*_bones[0], _target->getWorldX(), _target->getWorldY(), _compress, _stretch, _data.getUniform(), _mix);
        break;
    case 2:
        apply(*_bones[0], *_bones[1], _target->getWorldX(), _target->getWorldY(), _bendDirection, _stretch, _softness,
              _mix);
        break;
    // Any other number of bones is left alone.
    default:
        break;
    }
}

void IkConstraint::apply(Bone &bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                         float alpha) {
    // The matrix may have been changed since the last update; solving from outdated values would
    // undo that change.
    if (!bone._appliedValid) bone.updateAppliedTransform();
    ParentMatrix p = parentMatrix(bone);
    float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    // Starts from minus the current angle, so adding the target's angle gives the turn still
    // needed.
    float rotationIK = -bone._ashearX - bone._arotation, tx, ty;
    Skeleton &skeleton = bone.getSkeleton();
    TransformMode mode = bone.getData().getTransformMode();
    if (mode == TransformMode_OnlyTranslation) {
        // This mode ignores the parent's axes, so the world offset can be used directly.
        tx = targetX - bone._worldX;
        ty = targetY - bone._worldY;
    } else {
        if (mode == TransformMode_NoRotationOrReflection) {
            float len = pa * pa + pc * pc;
            float s = len == 0 ? 0 : MathUtil::abs(pa * pd - pb * pc) / len;
            float sy = skeleton.getScaleY() * (Bone::isYDown() ? -1.0f : 1.0f);
            float sa = pa / skeleton.getScaleX(), sc = pc / sy;
            // Rebuilds the parent's Y axis perpendicular to X, as updateWorldTransform does for
            // this mode, so both work in the same space.
            pb = -sc * s * skeleton.getScaleX();
            pd = sa * s * sy;
            rotationIK += MathUtil::atan2Deg(sc, sa);
        }
        float x = targetX - p.x, y = targetY - p.y;
        float d = pa * pd - pb * pc;
        // A flattened parent can't be inverted, so the bone is left as it is.
        if (d == 0) return;
        tx = (x * pd - y * pb) / d - bone._ax;
        ty = (y * pa - x * pc) / d - bone._ay;
    }
    rotationIK += MathUtil::atan2Deg(ty, tx);
    // A negative X scale makes the bone point backwards, so it needs half a turn more.
    if (bone._ascaleX < 0) rotationIK += 180;
    rotationIK = wrap180(rotationIK);
    float sx = bone._ascaleX, sy = bone._ascaleY;
    if (compress || stretch) {
        // The parent's scale doesn't reach the bone in these modes, so its length is compared with
        // the world distance.
        if (mode == TransformMode_NoScale || mode == TransformMode_NoScaleOrReflection) {
            tx = targetX - bone._worldX;
            ty = targetY - bone._worldY;
        }
        float b = bone.getData().getLength() * sx, dd = std::sqrt(tx * tx + ty * ty);
        if ((compress && dd < b) || (stretch && dd > b && b > 0.0001f)) {
            // Mixes the length change too: length 100, distance 50 and alpha 0.5 give (0.5 - 1) *
            // 0.5 + 1 = 0.75.
            float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone.updateWorldTransform(bone._ax, bone._ay, bone._arotation + rotationIK * alpha, sx, sy, bone._ashearX,
                              bone._ashearY);
}

void IkConstraint::apply(Bone &parent, Bone &child, float targetX, float targetY, int bendDir, bool stretch,
                         float softness, float alpha) {
    // With no influence the parent is untouched, but the child is still rebuilt from its local
    // pose.
    if (alpha == 0) {
        child.updateWorldTransform();
        return;
    }
    if (!parent._appliedValid) parent.updateAppliedTransform();
    if (!child._appliedValid) child.updateAppliedTransform();
    float px = parent._ax, py = parent._ay, psx = parent._ascaleX, sx = psx, psy = parent._ascaleY,
          csx = child._ascaleX;
    int os1, os2, s2;
    // The solver works with positive scales. Signs are kept as half turns in os1 and os2 and as
    // the turning direction s2: scales -2 and 1 give psx = 2, os1 = 180, s2 = -1, while two
    // negatives bring s2 back to 1.
    if (psx < 0) {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    } else {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0) {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0) {
        csx = -csx;
        os2 = 180;
    } else {
        os2 = 0;
    }
    float cx = child._ax, cy, cwx, cwy, a = parent._a, b = parent._b, c = parent._c, d = parent._d;
    bool u = MathUtil::abs(psx - psy) <= 0.0001f;
    if (!u) {
        // With unequal parent scales the solver needs the child on the parent's X axis, so its y
        // offset is taken as 0, also in the final update.
        cy = 0;
        cwx = a * cx + parent._worldX;
        cwy = c * cx + parent._worldY;
    } else {
        cy = child._ay;
        cwx = a * cx + b * cy + parent._worldX;
        cwy = c * cx + d * cy + parent._worldY;
    }
    ParentMatrix pp = parentMatrix(parent);
    // From here a to d hold the matrix above the parent; the child's origin was computed with the
    // parent's own.
    a = pp.a, b = pp.b, c = pp.c, d = pp.d;
    float det = a * d - b * c;
    if (det == 0) return;
    float id = 1 / det, x = cwx - pp.x, y = cwy - pp.y;
    // Offset from the parent's origin to the child's, whose length l1 is the first arm of the
    // triangle.
    float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    float l1 = std::sqrt(dx * dx + dy * dy), l2 = child.getData().getLength() * csx, a1, a2;
    // Both joints coincide, so there is no triangle to solve and l1 can't be a divisor. Only the
    // parent is aimed, and the child gets rotation 0.
    if (l1 < 0.0001f) {
        apply(parent, targetX, targetY, false, stretch, false, alpha);
        child.updateWorldTransform(cx, cy, 0, child._ascaleX, child._ascaleY, child._ashearX, child._ashearY);
        return;
    }
    x = targetX - pp.x;
    y = targetY - pp.y;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;
    if (softness != 0) {
        softness *= psx * (csx + 1) / 2;
        // sd is how far the target has entered the soft zone before full reach. Arms of 50 and 50,
        // softness 10 and distance 100 give sd = 10, then p = 0.025, so the solver aims at 97.5
        // and the chain straightens gradually.
        float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0) {
            float p = std::min(1.0f, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u) {
        l2 *= psx;
        // Law of cosines for the bend. Arms 3 and 4 with distance 5 give 0, a bend of 90 degrees.
        float cosA = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (cosA < -1) {
            // Too close to reach: acos would return NaN outside -1 to 1, so the chain folds fully.
            cosA = -1;
        } else if (cosA > 1) {
            cosA = 1;
            // Out of reach: the parent's X scale makes up the gap. Arms of 50 and 50, distance 120
            // and full mix give a factor of 1.2.
            if (stretch) sx *= (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
        }
        a2 = std::acos(cosA) * bendDir;
        a = l1 + l2 * cosA;
        b = l2 * std::sin(a2);
        // Target angle minus the angle of the bent chain's tip. For arms 3 and 4 and target (5, 0)
        // it is atan2(-20, 15), about -53 degrees with a positive bend.
        a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
    } else {
        // Unequal scales make the child's tip trace an ellipse with half axes a and b around (l1,
        // 0). Setting its distance from the origin to the target's gives the quadratic c2 * r * r
        // + c1 * r + c = 0 for the tip's x. Stretch isn't applied in this branch.
        a = psx * l2;
        b = psy * l2;
        float aa = a * a, bb = b * b, ll = l1 * l1, ta = std::atan2(ty, tx);
        c = bb * ll + aa * dd - aa * bb;
        float c1 = -2 * bb * l1, c2 = bb - aa;
        d = c1 * c1 - 4 * c2 * c;
        bool solved = false;
        if (d >= 0) {
            float q = std::sqrt(d);
            // Giving q the sign of c1 avoids subtracting nearly equal numbers, which would lose
            // precision.
            if (c1 < 0) q = -q;
            q = -(c1 + q) / 2;
            float r0 = q / c2, r1 = c / q;
            float r = MathUtil::abs(r0) < MathUtil::abs(r1) ? r0 : r1;
            // The tip's x can't exceed its distance; beyond that the square root below would have
            // no real result.
            if (r * r <= dd) {
                y = std::sqrt(dd - r * r) * bendDir;
                a1 = ta - std::atan2(y, r);
                a2 = std::atan2(y / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            // No exact pose exists, so the nearest and farthest points of the ellipse are sought,
            // starting with its two ends on the X axis.
            float minAngle = MathUtil::Pi, minX = l1 - a, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
            // Cosine of the angle where the distance has another extreme off the axis; outside -1
            // to 1 there is none.
            c = -a * l1 / (aa - bb);
            if (c >= -1 && c <= 1) {
                c = std::acos(c);
                x = a * std::cos(c) + l1;
                y = b * std::sin(c);
                d = x * x + y * y;
                if (d < minDist) {
                    minAngle = c;
                    minDist = d;
                    minX = x;
                    minY = y;
                }
                if (d > maxDist) {
                    maxAngle = c;
                    maxDist = d;
                    maxX = x;
                    maxY = y;
                }
            }
            // Uses the nearest point if the target's squared distance lies in the lower half of
            // the range, otherwise the farthest.
            if (dd <= (minDist + maxDist) / 2) {
                a1 = ta - std::atan2(minY * bendDir, minX);
                a2 = minAngle * bendDir;
            } else {
                a1 = ta - std::atan2(maxY * bendDir, maxX);
                a2 = maxAngle * bendDir;
            }
        }
    }
    // The child's origin may lie off the parent's X axis; this angle is taken from the parent's
    // turn and given back to the child's.
    float os = std::atan2(cy, cx) * s2;
    float rotation = parent._arotation;
    a1 = wrap180((a1 - os) * MathUtil::Rad_Deg + os1 - rotation);
    // The parent goes first because the child's update reads its new matrix. Its shear is set to
    // 0, as the triangle was solved without it.
    parent.updateWorldTransform(px, py, rotation + a1 * alpha, sx, parent._ascaleY, 0, 0);
    rotation = child._arotation;
    a2 = wrap180(((a2 + os) * MathUtil::Rad_Deg - child._ashearX) * s2 + os2 - rotation);
    child.updateWorldTransform(cx, cy, rotation + a2 * alpha, child._ascaleX, child._ascaleY, child._ashearX,
                               child._ashearY);
}

} // namespace spine
