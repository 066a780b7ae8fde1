/*
 * Proves that the offsets and counts stored in the shared arrays stay inside them, and offers the
 * mesh and curve arithmetic that relies on this. meshWeightOffset must accept a mesh before
 * weightEntryCount, deformCount or scaleMesh walks it, since those index without checks.
 * checkAnimation runs one check over the timelines of an animation: header, key frames, then the
 * values the type needs. The first failure writes the error text and ends the walk.
 */
#include "kelvo/editor-support/dragonbones/DataValidator.h"

#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

namespace dragonBones::validator {

namespace {

// The arrays hold signed 16-bit values, but counts and offsets use the full unsigned range: a
// stored -25536 reads as 40000.
unsigned u16(std::int16_t value) {
    return static_cast<std::uint16_t>(value);
}

// The message must hold exactly one %s, for the name. The result is false so that callers can
// return it directly, and text beyond 255 characters is cut.
bool fail(std::string &error, const char *message, const std::string &name) {
    char line[256];
    std::snprintf(line, sizeof line, message, name.c_str());
    error = line;
    return false;
}

std::set<std::pair<const DragonBonesData *, unsigned>> &scaledMeshes() {
    static std::set<std::pair<const DragonBonesData *, unsigned>> instance;
    return instance;
}

} // namespace

int meshWeightOffset(const DragonBonesData &data, unsigned o) {
    const auto &I = data.intArray;
    const auto &F = data.floatArray;
    if (static_cast<std::size_t>(o) + 4 > I.size())
        return -2;
    // Header: vertex count, triangle count, float offset, weight offset. The last stays signed
    // because -1 marks an unweighted mesh.
    const unsigned n = u16(I[o]), t = u16(I[o + 1]), f = u16(I[o + 2]);
    const int w = I[o + 3];
    if (static_cast<std::size_t>(o) + 4 + 3ull * t > I.size())
        return -2;
    // Three indices per triangle follow the header, and each must name one of the n vertices.
    // Negative values are refused here rather than read as large unsigned ones.
    for (unsigned i = 0; i < 3 * t; ++i)
        if (I[o + 4 + i] < 0 || u16(I[o + 4 + i]) >= n)
            return -2;
    // Four floats per vertex: scaleMesh treats the first 2n as positions, and the rest are left
    // unscaled.
    if (static_cast<std::size_t>(f) + 4ull * n > F.size())
        return -2;
    if (w == -1)
        return -1;
    if (w < 0 || static_cast<std::size_t>(w) + 2 > I.size())
        return -2;
    // Weight header: bone count b, float offset g, then b values for the bones. After them comes
    // one record per vertex, an entry count followed by that many bone indices. With w = 100 and b
    // = 2 the records start at 104; two vertices with 1 and 2 entries fill 104 to 108.
    const unsigned b = u16(I[w]), g = u16(I[w + 1]);
    std::size_t at = static_cast<std::size_t>(w) + 2 + b;
    if (at > I.size())
        return -2;
    std::size_t entries = 0;
    for (unsigned v = 0; v < n; ++v) {
        if (at >= I.size())
            return -2;
        const unsigned c = u16(I[at++]);
        if (at + c > I.size())
            return -2;
        // These indices select from the mesh's own list of b bones, not from the armature's bones.
        for (unsigned e = 0; e < c; ++e)
            if (I[at + e] < 0 || u16(I[at + e]) >= b)
                return -2;
        at += c;
        entries += c;
    }
    // An entry takes three floats, so the 3 entries of the example need 9 floats from g on.
    if (static_cast<std::size_t>(g) + 3 * entries > F.size())
        return -2;
    return w;
}

unsigned weightEntryCount(const DragonBonesData &data, unsigned o) {
    const auto &I = data.intArray;
    const unsigned n = u16(I[o]);
    const int w = I[o + 3];
    if (w < 0)
        return 0;
    // The same walk as in meshWeightOffset, without its bounds checks: skip the bone list, then
    // add up the counts.
    std::size_t at = static_cast<std::size_t>(w) + 2 + u16(I[w]);
    unsigned entries = 0;
    for (unsigned v = 0; v < n; ++v) {
        const unsigned c = u16(I[at++]);
        at += c;
        entries += c;
    }
    return entries;
}

unsigned deformCount(const DragonBonesData &data, unsigned o) {
    // A weighted vertex needs an x, y pair for each of its entries, not just one. Four unweighted
    // vertices give 8 floats; a weighted mesh with 3 entries gives 6.
    return data.intArray[o + 3] < 0 ? 2 * u16(data.intArray[o]) : 2 * weightEntryCount(data, o);
}

void scaleMesh(DragonBonesData &data, unsigned o, float scale) {
    if (!scaledMeshes().insert({&data, o}).second)
        return;
    auto &I = data.intArray;
    auto &F = data.floatArray;
    const unsigned n = u16(I[o]), f = u16(I[o + 2]);
    for (unsigned i = 0; i < 2 * n; ++i)
        F[f + i] *= scale;
    if (I[o + 3] >= 0) {
        const unsigned g = u16(I[I[o + 3] + 1]);
        const unsigned entries = weightEntryCount(data, o);
        for (unsigned e = 0; e < entries; ++e) {
            // The float at 3e is the weight and must keep its value; the two after it are the bind
            // position.
            F[g + 3 * e + 1] *= scale;
            F[g + 3 * e + 2] *= scale;
        }
    }
}

double bezierY(const std::vector<double> &p, double x) {
    // Segments of four points sharing their ends: (0,1,2,3), (3,4,5,6), ...
    const std::size_t points = p.size() / 2;
    for (std::size_t s = 0; s + 3 < points; s += 3) {
        const double x0 = p[2 * s], x3 = p[2 * (s + 3)];
        // A segment that ends before x is passed over only if another full one follows. With 7
        // points, x past the first end moves on to points 3 to 6, while x past the very end stays
        // in the last segment and gives about its end value.
        if (x > x3 && s + 6 < points)
            continue;
        const double x1 = p[2 * (s + 1)], x2 = p[2 * (s + 2)];
        const double y0 = p[2 * s + 1], y1 = p[2 * (s + 1) + 1], y2 = p[2 * (s + 2) + 1], y3 = p[2 * (s + 3) + 1];
        auto at = [](double a, double b, double c, double d, double t) {
            const double u = 1.0 - t;
            return u * u * u * a + 3.0 * u * u * t * b + 3.0 * u * t * t * c + t * t * t * d;
        };
        // x(t) rises for the curves editors make. The search stops once t is known to 1e-4 (14
        // halvings), as the official runtime's does: the y at that t is what its samples hold. In
        // double precision, as there: where x(t) lands almost on x, single precision can end the
        // search on the other side, a whole sample step away on a steep curve.
        double low = 0.0, high = 1.0, t = 0.5;
        while (high - low > 1e-4) {
            t = 0.5 * (low + high);
            if (at(x0, x1, x2, x3, t) < x)
                low = t;
            else
                high = t;
        }
        return at(y0, y1, y2, y3, t);
    }
    // Fewer than four points form no segment, so the curve is the straight line y = x.
    return x;
}

bool checkAnimation(const DragonBonesData &data, const ArmatureData &armature, const AnimationData &animation,
                    std::string &error) {
    const auto &T = data.timelineArray;
    const auto &FA = data.frameArray;
    const auto &FI = data.frameIntArray;
    const auto &FF = data.frameFloatArray;
    const auto &I = data.intArray;
    const std::string &name = animation.name;
    auto check = [&](const TimelineData *timeline) -> bool {
        const std::size_t h = timeline->offset;
        if (h + 5 > T.size())
            return fail(error, "a timeline of \"%s\" leaves the timeline array", name);
        // Five header values, of which the last three are key count, values per key and value
        // offset, then one frame offset per key. The header must be known to fit before k is read,
        // and k before the offsets are.
        const unsigned k = T[h + 2], valueCount = T[h + 3], valueOffset = T[h + 4];
        if (h + 5 + k > T.size())
            return fail(error, "a timeline of \"%s\" leaves the timeline array", name);
        const TimelineType type = timeline->type;
        // Action and z-order frames hold a count in their second value, so it must not be tested
        // as a tween there.
        const bool tweened =
            type != TimelineType::Action && type != TimelineType::ZOrder && type != TimelineType::SlotDisplay;
        int previous = 0;
        for (unsigned i = 0; i < k; ++i) {
            const std::size_t fo = static_cast<std::size_t>(animation.frameOffset) + T[h + 5 + i];
            if (fo + 2 > FA.size())
                return fail(error, "a key frame of \"%s\" leaves the frame array", name);
            const int position = FA[fo];
            // Starting previous at 0 also refuses negative positions. Equal neighbours pass, and
            // so does a key exactly at frameCount.
            if (position < previous || position > static_cast<int>(animation.frameCount))
                return fail(error, "key frames of \"%s\" run backwards or past the animation", name);
            previous = position;
            if (tweened) {
                const int tween = FA[fo + 1];
                if (tween < 0 || tween > 5)
                    return fail(error, "a key frame of \"%s\" has an unknown tween", name);
                // Tween 2 is followed by a sample count and its samples: with fo = 10 and a count
                // of 9 they fill 13 to 21, so the array needs 22 values. Tweens 3 to 5 need one
                // further value, 0 and 1 none.
                if (tween == 2) {
                    if (fo + 3 > FA.size() || FA[fo + 2] < 1 || fo + 3 + FA[fo + 2] > FA.size())
                        return fail(error, "a curve of \"%s\" leaves the frame array", name);
                } else if (tween >= 3 && fo + 3 > FA.size()) {
                    return fail(error, "a key frame of \"%s\" leaves the frame array", name);
                }
            } else if (type == TimelineType::Action || type == TimelineType::ZOrder) {
                const int count = FA[fo + 1];
                if (count < 0 || fo + 2 + count > FA.size())
                    return fail(error, "a key frame of \"%s\" leaves the frame array", name);
                if (type == TimelineType::Action) {
                    // Action keys store indices into the armature's action list.
                    for (int a = 0; a < count; ++a)
                        if (FA[fo + 2 + a] < 0 || static_cast<std::size_t>(FA[fo + 2 + a]) >= armature.actions.size())
                            return fail(error, "an action key of \"%s\" names no action", name);
                } else if (count != 0) {
                    // A count of zero lists no order and passes; any other must cover all slots.
                    if (static_cast<std::size_t>(count) != armature.sortedSlots.size())
                        return fail(error, "a z-order key of \"%s\" has an index out of range", name);
                    // With as many entries as slots, in range and without repeats, the list is a
                    // full permutation: 2, 0, 1 passes and 2, 0, 0 fails.
                    std::vector<bool> seen(count, false);
                    for (int a = 0; a < count; ++a) {
                        const int slot = FA[fo + 2 + a];
                        if (slot < 0 || slot >= count || seen[slot])
                            return fail(error, "a z-order key of \"%s\" has an index out of range", name);
                        seen[slot] = true;
                    }
                }
            }
        }
        switch (type) {
        case TimelineType::BoneAll:
        case TimelineType::BoneTranslate:
        case TimelineType::BoneRotate:
        case TimelineType::BoneScale: {
            // Five BoneAll keys need 30 floats, five keys of another bone type 10. valueOffset
            // counts from the animation's own float offset.
            const unsigned need = type == TimelineType::BoneAll ? 6 : 2;
            if (valueCount != need || static_cast<std::size_t>(animation.frameFloatOffset) + valueOffset +
                                              static_cast<std::size_t>(k) * need >
                                          FF.size())
                return fail(error, "bone values of \"%s\" leave the float frame array", name);
            break;
        }
        case TimelineType::SlotColor: {
            const std::size_t at = static_cast<std::size_t>(animation.frameIntOffset) + valueOffset;
            if (at + k > FI.size())
                return fail(error, "colour values of \"%s\" leave the int frame array", name);
            // A key holds the index of a colour in the int array, where eight values must follow.
            // Different keys may name the same one.
            for (unsigned i = 0; i < k; ++i)
                if (static_cast<std::size_t>(u16(FI[at + i])) + 8 > I.size())
                    return fail(error, "colour values of \"%s\" leave the int array", name);
            break;
        }
        case TimelineType::SlotDeform: {
            const std::size_t at = static_cast<std::size_t>(animation.frameIntOffset) + valueOffset;
            if (at + 5 > FI.size())
                return fail(error, "deform header of \"%s\" leaves the int frame array", name);
            // The deform header holds mesh offset, deform count, values per key, first value and
            // float offset. The mesh is checked first because deformCount below would otherwise
            // read outside the arrays.
            const unsigned mesh = u16(FI[at]);
            if (meshWeightOffset(data, mesh) == -2)
                return fail(error, "a deform timeline of \"%s\" names no mesh", name);
            const int count = FI[at + 1], values = FI[at + 2], first = FI[at + 3];
            const unsigned floats = u16(FI[at + 4]);
            // Signs are tested before the casts, which would turn a negative number into a huge
            // one. The stored part must fit the mesh: of 8 values, 4 from index 2 cover 2 to 5.
            if (count < 0 || values < 0 || first < 0 || first + values > count ||
                static_cast<unsigned>(count) != deformCount(data, mesh) ||
                static_cast<std::size_t>(animation.frameFloatOffset) + floats + static_cast<std::size_t>(k) * values >
                    FF.size())
                return fail(error, "deform values of \"%s\" leave their arrays", name);
            break;
        }
        case TimelineType::IKConstraint:
            // Each IK key reads two ints.
            if (static_cast<std::size_t>(animation.frameIntOffset) + valueOffset + 2ull * k > FI.size())
                return fail(error, "IK values of \"%s\" leave the int frame array", name);
            break;
        default:
            break;
        }
        return true;
    };
    for (const auto *map : {&animation.boneTimelines, &animation.slotTimelines, &animation.constraintTimelines})
        for (const auto &[key, list] : *map)
            for (const TimelineData *timeline : list)
                if (!check(timeline))
                    return false;
    // The action and z-order timelines are optional, so null counts as valid.
    if (animation.actionTimeline && !check(animation.actionTimeline))
        return false;
    if (animation.zOrderTimeline && !check(animation.zOrderTimeline))
        return false;
    return true;
}

} // namespace dragonBones::validator
