/*
 * Places a chain of bones along the Bezier path in the target slot. apply checks the path, turns
 * the spacing mode into one gap per point in _spaces, and lets computeWorldPositions turn the gaps
 * into x, y, angle triples. It then moves, scales and rotates the bones in list order, each start
 * depending on the bone before. The work buffers are members reused by each solve, so the
 * positions hold only until the next one. World transforms of bones and target are read as they
 * stand and must be current.
 */
#include "kelvo/editor-support/spine/PathConstraint.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MathUtil.h"
#include "kelvo/editor-support/spine/PathAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"

#include <cmath>

namespace spine {

namespace {
// Lengths below this are not divided by, and gaps below it are too short to give a direction.
constexpr float kEpsilon = 0.00001f;
// Negative, so they cannot equal a curve index; prevCurve uses them to remember which points
// _world holds.
constexpr int kNone = -1, kBefore = -2, kAfter = -3;
} // namespace

PathConstraint::PathConstraint(PathConstraintData &data, Skeleton &skeleton)
    : _data(data), _position(data.getPosition()), _spacing(data.getSpacing()), _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()) {
    // Setup records are matched to posed bones by index, so the skeleton must have its bones and
    // slots before this runs.
    for (size_t i = 0; i < data.getBones().size(); ++i) _bones.add(skeleton.getBones()[data.getBones()[i]->getIndex()]);
    if (data.getTarget()) _target = skeleton.getSlots()[data.getTarget()->getIndex()];
    // One running length for each of the ten pieces a curve is cut into.
    _segments.setSize(10, 0);
}

void PathConstraint::update() { apply(); }

void PathConstraint::apply() {
    if (!_target || _bones.size() == 0) return;
    // Looked up on each solve because the slot's attachment may change; another kind of attachment
    // leaves the bones as they are.
    auto *attachment = dynamic_cast<PathAttachment *>(_target->getAttachment());
    if (!attachment) return;
    // An open path needs two curves' worth of points, a closed one one curve; the lengths list
    // must cover the curves when speed is not constant.
    size_t verticesLength = attachment->getWorldVerticesLength();
    // Three points of two floats make six per curve. An open path of 18 floats counts 3 here but
    // has 2 curves, as its outermost handles belong to none.
    size_t curveCount = verticesLength / 6;
    if (verticesLength > attachment->getVertexCapacity() * 2) return;
    if (attachment->isClosed() ? curveCount < 1 : curveCount < 2) return;
    // Constant speed also reads this list, to rescale a position that is not a percentage.
    if (attachment->getLengths().size() < curveCount - (attachment->isClosed() ? 0 : 1)) return;

    float rotateMix = _rotateMix, translateMix = _translateMix;
    bool translate = translateMix > 0, rotate = rotateMix > 0;
    if (!translate && !rotate) return;

    bool percentSpacing = _data.getSpacingMode() == SpacingMode_Percent;
    RotateMode rotateMode = _data.getRotateMode();
    bool tangents = rotateMode == RotateMode_Tangent, scale = rotateMode == RotateMode_ChainScale;
    // Tangent mode takes the angle at each bone's own point. The other modes aim at the next
    // point, so 3 bones need 4 points.
    size_t boneCount = _bones.size(), spacesCount = tangents ? boneCount : boneCount + 1;
    _spaces.setSize(spacesCount, 0);
    float spacing = _spacing;
    if (scale || !percentSpacing) {
        if (scale) _lengths.setSize(boneCount, 0);
        bool lengthSpacing = _data.getSpacingMode() == SpacingMode_Length;
        // The index advances inside the body: the gap after bone i goes to _spaces[i + 1]. Entry 0
        // gets no gap, so the first bone sits at the position itself.
        for (size_t i = 0, n = spacesCount - 1; i < n;) {
            Bone &bone = *_bones[i];
            float setupLength = bone.getData().getLength();
            // A bone without length puts the next point on the same spot, and the division by
            // setupLength below is avoided.
            if (setupLength < kEpsilon) {
                if (scale) _lengths[i] = 0;
                _spaces[++i] = 0;
            } else if (percentSpacing) {
                if (scale) {
                    float x = setupLength * bone._a, y = setupLength * bone._c;
                    _lengths[i] = std::sqrt(x * x + y * y);
                }
                // Still a fraction here; computeWorldPositions multiplies it by the path length.
                _spaces[++i] = spacing;
            } else {
                float x = setupLength * bone._a, y = setupLength * bone._c;
                float length = std::sqrt(x * x + y * y);
                if (scale) _lengths[i] = length;
                // length / setupLength is the bone's world scale. Setup length 50 at scale 2 with
                // spacing 10 gives (50 + 10) * 100 / 50 = 120 in length mode and 20 otherwise.
                _spaces[++i] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
            }
        }
    } else {
        for (size_t i = 1; i < spacesCount; ++i) _spaces[i] = spacing;
    }

    Vector<float> &positions = computeWorldPositions(*attachment, static_cast<int>(spacesCount), tangents,
                                                     _data.getPositionMode() == PositionMode_Percent, percentSpacing);
    float boneX = positions[0], boneY = positions[1], offsetRotation = _data.getOffsetRotation();
    bool tip;
    // Bones are joined tip to start only in chain mode without an offset, since an offset turns
    // them away from the next point.
    if (offsetRotation == 0) {
        tip = rotateMode == RotateMode_Chain;
    } else {
        tip = false;
        Bone &p = _target->getBone();
        // A mirrored target has a negative determinant and turns the other way, so the offset
        // changes sign along with the conversion to radians.
        offsetRotation *= p.getA() * p.getD() - p.getB() * p.getC() > 0 ? MathUtil::Deg_Rad : -MathUtil::Deg_Rad;
    }
    // p points at the triple of the next point, so positions[p - 1] is the angle at the current
    // one.
    for (size_t i = 0, p = 3; i < boneCount; i++, p += 3) {
        Bone &bone = *_bones[i];
        bone._worldX += (boneX - bone._worldX) * translateMix;
        bone._worldY += (boneY - bone._worldY) * translateMix;
        float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            float length = _lengths[i];
            if (length >= kEpsilon) {
                // Stretches the x axis to reach the next point: a gap of 120 over length 100 gives
                // 1.2, and a mix of 0.5 makes it 1.1.
                float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone._a *= s;
                bone._c *= s;
            }
        }
        // The next bone starts at the path point unless the tip correction below moves it. dx and
        // dy were taken from the old start and stay valid.
        boneX = x;
        boneY = y;
        if (rotate) {
            float a = bone._a, b = bone._b, c = bone._c, d = bone._d, r;
            if (tangents)
                r = positions[p - 1];
            else if (_spaces[i + 1] < kEpsilon)
                r = positions[p + 2];
            else
                r = std::atan2(dy, dx);
            // Leaves the turn still needed from the bone's present x axis, read after scaling.
            r -= std::atan2(c, a);
            if (tip) {
                float cosR = std::cos(r), sinR = std::sin(r);
                float length = bone.getData().getLength();
                // Moves the next start from the path point towards this bone's real tip. At full
                // mix it lands exactly there, so the chain shows no gaps.
                boneX += (length * (cosR * a - sinR * c) - dx) * rotateMix;
                boneY += (length * (sinR * a + cosR * c) - dy) * rotateMix;
            } else {
                r += offsetRotation;
            }
            // Picks the short way round before mixing: 270 degrees becomes -90, so a mix of 0.5
            // turns -45 and not 135.
            if (r > MathUtil::Pi)
                r -= MathUtil::Pi_2;
            else if (r < -MathUtil::Pi)
                r += MathUtil::Pi_2;
            r *= rotateMix;
            float cosR = std::cos(r), sinR = std::sin(r);
            // The products need the matrix from before the turn, hence the copies a to d.
            bone._a = cosR * a - sinR * c;
            bone._b = cosR * b - sinR * d;
            bone._c = sinR * a + cosR * c;
            bone._d = sinR * b + cosR * d;
        }
        // The world matrix was written directly, so the applied local values no longer describe
        // it.
        bone._appliedValid = false;
    }
}

// Adds up the gaps and turns each running distance into a curve and a fraction on it. Without
// constant speed it trusts the stored lengths and loads one curve at a time; otherwise it measures
// the whole posed path first. Percent gaps are scaled inside _spaces, so apply must refill them
// before each call. The checks in apply are a precondition for the indexing here.
Vector<float> &PathConstraint::computeWorldPositions(PathAttachment &path, int spacesCount, bool tangents,
                                                     bool percentPosition, bool percentSpacing) {
    Slot &target = *_target;
    float position = _position;
    // The two spare floats cover apply's read of the next x and y after the last bone in tangent
    // mode.
    _positions.setSize(static_cast<size_t>(spacesCount) * 3 + 2, 0);
    Vector<float> &out = _positions;
    bool closed = path.isClosed();
    int verticesLength = static_cast<int>(path.getWorldVerticesLength());
    int curveCount = verticesLength / 6;
    int prevCurve = kNone;

    if (!path.isConstantSpeed()) {
        Vector<float> &lengths = path.getLengths();
        // From here on this is the index of the last curve, not a count: 18 floats give 1 for an
        // open path and 2 for a closed one.
        curveCount -= closed ? 1 : 2;
        float pathLength = lengths[static_cast<size_t>(curveCount)];
        if (percentPosition) position *= pathLength;
        if (percentSpacing)
            for (int i = 1; i < spacesCount; ++i) _spaces[i] *= pathLength;
        _world.setSize(8, 0);
        for (int i = 0, o = 0, curve = 0; i < spacesCount; i++, o += 3) {
            float space = _spaces[i];
            position += space;
            float p = position;
            if (closed) {
                p = pathLength == 0 ? 0 : std::fmod(p, pathLength);
                // fmod keeps the sign, so -30 on a path of 100 stays -30 and becomes 70 here.
                if (p < 0) p += pathLength;
                // Wrapping can jump back to an earlier curve, so the search starts over.
                curve = 0;
            } else if (p < 0) {
                if (prevCurve != kBefore) {
                    prevCurve = kBefore;
                    // Loads the first point and its out-handle, which give the line that extends
                    // the path backwards.
                    path.computeWorldVertices(target, 2, 4, _world, 0, 2);
                }
                addBeforePosition(p, _world, 0, out, o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != kAfter) {
                    prevCurve = kAfter;
                    // Loads the last in-handle and the last point, skipping the unused out-handle.
                    path.computeWorldVertices(target, static_cast<size_t>(verticesLength - 6), 4, _world, 0, 2);
                }
                addAfterPosition(p - pathLength, _world, 0, out, o);
                continue;
            }
            for (;; curve++) {
                float length = lengths[static_cast<size_t>(curve)];
                // The index bound stops the search at the last curve even if rounding leaves p
                // slightly above its length.
                if (p > length && curve < curveCount) continue;
                if (curve == 0) {
                    p = length == 0 ? 0 : p / length;
                } else {
                    float prev = lengths[static_cast<size_t>(curve - 1)];
                    // Becomes a fraction of this curve: with totals 10 and 30, a distance of 25
                    // gives 15 / 20 = 0.75.
                    p = length == prev ? 0 : (p - prev) / (length - prev);
                }
                break;
            }
            if (curve != prevCurve) {
                prevCurve = curve;
                // The closing curve wraps round the array: last point and out-handle from its end,
                // then first in-handle and first point from its start.
                if (closed && curve == curveCount) {
                    path.computeWorldVertices(target, static_cast<size_t>(verticesLength - 4), 4, _world, 0, 2);
                    path.computeWorldVertices(target, 0, 4, _world, 4, 2);
                } else {
                    path.computeWorldVertices(target, static_cast<size_t>(curve * 6 + 2), 8, _world, 0, 2);
                }
            }
            // The angle is requested for tangent mode and for tiny gaps, the two cases where apply
            // reads it.
            addCurvePosition(p, _world[0], _world[1], _world[2], _world[3], _world[4], _world[5], _world[6], _world[7],
                             out, o, tangents || (i > 0 && space < kEpsilon));
        }
        return out;
    }

    // Reorders the points to start at the first point and end on a repeat of it, so curve i begins
    // at i * 6. A path of 12 floats becomes 14: ten from offset 2, the first in-handle, then the
    // repeated point.
    if (closed) {
        verticesLength += 2;
        _world.setSize(static_cast<size_t>(verticesLength), 0);
        path.computeWorldVertices(target, 2, static_cast<size_t>(verticesLength - 4), _world, 0, 2);
        path.computeWorldVertices(target, 0, 2, _world, static_cast<size_t>(verticesLength - 4), 2);
        _world[static_cast<size_t>(verticesLength - 2)] = _world[0];
        _world[static_cast<size_t>(verticesLength - 1)] = _world[1];
    } else {
        // Drops the first in-handle and the last out-handle, which shape no curve; curveCount is
        // now the true count.
        curveCount--;
        verticesLength -= 4;
        _world.setSize(static_cast<size_t>(verticesLength), 0);
        path.computeWorldVertices(target, 2, static_cast<size_t>(verticesLength), _world, 0, 2);
    }

    _curves.setSize(static_cast<size_t>(curveCount), 0);
    float pathLength = 0;
    float x1 = _world[0], y1 = _world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    float tmpx, tmpy, dddfx, dddfy, ddfx, ddfy, dfx, dfy;
    for (int i = 0, w = 2; i < curveCount; i++, w += 6) {
        cx1 = _world[w];
        cy1 = _world[w + 1];
        cx2 = _world[w + 2];
        cy2 = _world[w + 3];
        x2 = _world[w + 4];
        y2 = _world[w + 5];
        // Forward differences walk the cubic in steps of a quarter, so four chords are found by
        // additions alone. Their sum approximates the curve length.
        tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f;
        tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f;
        dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        ddfx = tmpx * 2 + dddfx;
        ddfy = tmpy * 2 + dddfy;
        dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f;
        dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        // Order matters: the first difference takes the old second difference before that one is
        // advanced.
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx;
        dfy += ddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx + dddfx;
        dfy += ddfy + dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        _curves[i] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (percentPosition) {
        position *= pathLength;
    } else {
        float setupLength = path.getLengths()[static_cast<size_t>(curveCount - 1)];
        // A fixed position refers to the stored length and follows the posed one: 40 on a stored
        // 100 becomes 60 when the path now measures 150.
        position *= setupLength == 0 ? 0 : pathLength / setupLength;
    }
    if (percentSpacing)
        for (int i = 1; i < spacesCount; ++i) _spaces[i] *= pathLength;

    float curveLength = 0;
    for (int i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; i++, o += 3) {
        float space = _spaces[i];
        position += space;
        float p = position;
        if (closed) {
            p = pathLength == 0 ? 0 : std::fmod(p, pathLength);
            if (p < 0) p += pathLength;
            curve = 0;
        } else if (p < 0) {
            addBeforePosition(p, _world, 0, out, o);
            continue;
        } else if (p > pathLength) {
            // The last four floats in _world are the final in-handle and the end point.
            addAfterPosition(p - pathLength, _world, verticesLength - 4, out, o);
            continue;
        }
        for (;; curve++) {
            float length = _curves[curve];
            if (p > length && curve < curveCount - 1) continue;
            if (curve == 0) {
                p = length == 0 ? 0 : p / length;
            } else {
                float prev = _curves[curve - 1];
                p = length == prev ? 0 : (p - prev) / (length - prev);
            }
            break;
        }
        // Bones on the same curve reuse its points and segment table, so it is measured once per
        // change of curve.
        if (curve != prevCurve) {
            prevCurve = curve;
            int ii = curve * 6;
            x1 = _world[ii];
            y1 = _world[ii + 1];
            cx1 = _world[ii + 2];
            cy1 = _world[ii + 3];
            cx2 = _world[ii + 4];
            cy2 = _world[ii + 5];
            x2 = _world[ii + 6];
            y2 = _world[ii + 7];
            // The same stepping at a tenth of the curve, fine enough to map distance to curve
            // parameter.
            tmpx = (x1 - cx1 * 2 + cx2) * 0.03f;
            tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
            dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f;
            dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
            ddfx = tmpx * 2 + dddfx;
            ddfy = tmpy * 2 + dddfy;
            dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f;
            dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
            curveLength = std::sqrt(dfx * dfx + dfy * dfy);
            _segments[0] = curveLength;
            for (ii = 1; ii < 8; ii++) {
                dfx += ddfx;
                dfy += ddfy;
                ddfx += dddfx;
                ddfy += dddfy;
                curveLength += std::sqrt(dfx * dfx + dfy * dfy);
                _segments[ii] = curveLength;
            }
            dfx += ddfx;
            dfy += ddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            _segments[8] = curveLength;
            dfx += ddfx + dddfx;
            dfy += ddfy + dddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            _segments[9] = curveLength;
            segment = 0;
        }
        // Back to a distance, now on the finer ten-piece measure, because the curve parameter does
        // not grow evenly with length.
        p *= curveLength;
        for (;; segment++) {
            float length = _segments[segment];
            if (p > length && segment < 9) continue;
            if (segment == 0) {
                p = length == 0 ? 0 : p / length;
            } else {
                float prev = _segments[segment - 1];
                // Counts in tenths: a quarter into segment 3 gives 3.25, which the call below
                // scales to 0.325.
                p = segment + (length == prev ? 0 : (p - prev) / (length - prev));
            }
            break;
        }
        addCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o, tangents || (i > 0 && space < kEpsilon));
    }
    return out;
}

// p is negative here, so adding it along the starting direction steps back from the first point in
// a straight line.
void PathConstraint::addBeforePosition(float p, Vector<float> &temp, int i, Vector<float> &output, int o) {
    float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1, r = std::atan2(dy, dx);
    output[o] = x1 + p * std::cos(r);
    output[o + 1] = y1 + p * std::sin(r);
    output[o + 2] = r;
}

// Continues straight past the end, in the direction from the last handle to the last point; p is
// the distance beyond it.
void PathConstraint::addAfterPosition(float p, Vector<float> &temp, int i, Vector<float> &output, int o) {
    float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1], r = std::atan2(dy, dx);
    output[o] = x1 + p * std::cos(r);
    output[o + 1] = y1 + p * std::sin(r);
    output[o + 2] = r;
}

void PathConstraint::addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2,
                                      float x2, float y2, Vector<float> &output, int o, bool tangents) {
    // Uses the curve's start for tiny or NaN fractions and writes the angle even when it was not
    // asked for.
    if (p < kEpsilon || std::isnan(p)) {
        output[o] = x1;
        output[o + 1] = y1;
        output[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    // Weights of the four control points, which add up to 1: p = 0.5 gives 0.125, 0.375, 0.375,
    // 0.125.
    float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt, y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    output[o] = x;
    output[o + 1] = y;
    if (tangents) {
        // The general formula subtracts a point on the curve of the first three control points.
        // Near the start the two almost coincide, so the handle direction is used instead.
        if (p < 0.001f)
            output[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        else
            output[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

} // namespace spine
