/*
 * Poses a skeleton from keyed data at a given time. Setters fill flat _frames arrays in which a
 * key begins with its time, some with parallel arrays beside them. An apply call typically looks
 * up its target, finds the keys around the time, eases between them through the CurveTimeline
 * curve and mixes the result into the target by alpha and blend. Attachment, event and draw order
 * keys take effect at their time without interpolation. Key times must not decrease, since lookups
 * use a binary search and compare against the first and last key.
 */
#include "kelvo/editor-support/spine/Timelines.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/IkConstraint.h"
#include "kelvo/editor-support/spine/MathUtil.h"
#include "kelvo/editor-support/spine/PathConstraint.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/TransformConstraint.h"
#include "kelvo/editor-support/spine/VertexAttachment.h"

#include <cfloat>
#include <cstring>

namespace spine {

namespace {

// A zero or negative count gives no slots, so the cast cannot turn -1 into a huge size.
size_t frameSlots(int frameCount) { return frameCount > 0 ? static_cast<size_t>(frameCount) : 0; }

// A key takes entries floats, so 12 floats with 3 entries make 4 keys and accept indices 0 to 3.
// Setters use this to ignore writes outside the array.
bool validFrame(int frameIndex, const Vector<float> &frames, int entries) {
    return frameIndex >= 0 && static_cast<size_t>(frameIndex) < frames.size() / static_cast<size_t>(entries);
}

// Turns a negative or too large index into null, which callers take as nothing to pose. The sign
// is tested before the cast, because a negative value would become a huge size_t.
template <typename T> T *at(Vector<T *> &items, long index) {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
    return items[static_cast<size_t>(index)];
}

// Shortest signed angle, in [-180, 180).
float wrapRotation(float r) { return MathUtil::wrapDeg(r); }

// Percent between the frame before `frame` and `frame` (an index into frames, entries floats wide).
float framePercent(CurveTimeline &timeline, Vector<float> &frames, int frame, int entries, float time) {
    // The index must be at least entries, or the previous key would lie before the array. Callers
    // ensure this by handling times before the first key themselves.
    float frameTime = frames[static_cast<size_t>(frame)];
    float prevTime = frames[static_cast<size_t>(frame - entries)];
    float span = frameTime - prevTime;
    // With 3 entries, frame 6 is the third key and the gap before it is curve 6 / 3 - 1 = 1. Two
    // keys at the same time have a span of 0, and passing 1 then avoids a division by zero.
    return timeline.getCurvePercent(static_cast<size_t>(frame / entries - 1),
                                    span == 0 ? 1 : (time - prevTime) / span);
}

// The two bone values a translate, scale or shear timeline drives.
struct BonePair {
    // Pointers to members let the helpers below run the same arithmetic on whichever pair they are
    // given, reading the live pose from Bone and the setup pose from BoneData.
    float (Bone::*getX)() const;
    float (Bone::*getY)() const;
    void (Bone::*setX)(float);
    void (Bone::*setY)(float);
    float (BoneData::*setupX)() const;
    float (BoneData::*setupY)() const;
};

const BonePair kTranslate = {&Bone::getX, &Bone::getY, &Bone::setX, &Bone::setY, &BoneData::getX, &BoneData::getY};
// Serves only the return to setup, since keyed scales multiply the setup value and
// ScaleTimeline::apply mixes them itself.
const BonePair kScale = {&Bone::getScaleX, &Bone::getScaleY, &Bone::setScaleX,
                         &Bone::setScaleY, &BoneData::getScaleX, &BoneData::getScaleY};
const BonePair kShear = {&Bone::getShearX, &Bone::getShearY, &Bone::setShearX,
                         &Bone::setShearY, &BoneData::getShearX, &BoneData::getShearY};

// Before the first key: setup returns to the setup values, first moves toward them.
void restoreSetup(Bone &bone, const BonePair &f, float alpha, MixBlend blend) {
    // Replace and add match neither branch and leave the bone as it is. With a current value of
    // 10, a setup value of 4 and alpha 0.5, first gives 10 + (4 - 10) * 0.5 = 7, while setup gives
    // 4 whatever the alpha.
    BoneData &data = bone.getData();
    if (blend == MixBlend_Setup) {
        (bone.*f.setX)((data.*f.setupX)());
        (bone.*f.setY)((data.*f.setupY)());
    } else if (blend == MixBlend_First) {
        (bone.*f.setX)((bone.*f.getX)() + ((data.*f.setupX)() - (bone.*f.getX)()) * alpha);
        (bone.*f.setY)((bone.*f.getY)() + ((data.*f.setupY)() - (bone.*f.getY)()) * alpha);
    }
}

// Keyed values that add to the setup values (translate, shear).
void applyOffsets(Bone &bone, const BonePair &f, float x, float y, float alpha, MixBlend blend) {
    BoneData &data = bone.getData();
    float bx = (bone.*f.getX)(), by = (bone.*f.getY)(), sx = (data.*f.setupX)(), sy = (data.*f.setupY)();
    // With current 10, setup 4, key 8 and alpha 0.5, setup gives 4 + 4 = 8, add gives 10 + 4 = 14
    // and the default gives 10 + (12 - 10) * 0.5 = 11. Setup ignores the current pose, so its
    // result does not depend on what was applied before.
    switch (blend) {
    case MixBlend_Setup:
        (bone.*f.setX)(sx + x * alpha);
        (bone.*f.setY)(sy + y * alpha);
        break;
    case MixBlend_Add:
        (bone.*f.setX)(bx + x * alpha);
        (bone.*f.setY)(by + y * alpha);
        break;
    // First, replace and unknown values head for setup plus key, and alpha 1 lands on that sum.
    default:
        (bone.*f.setX)(bx + (sx + x - bx) * alpha);
        (bone.*f.setY)(by + (sy + y - by) * alpha);
        break;
    }
}

} // namespace

// ---- rotate

RotateTimeline::RotateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

// The rotate kind is 0, so the id is just the bone index.
int RotateTimeline::getPropertyId() { return (TimelineType_Rotate << 24) + _boneIndex; }

void RotateTimeline::setFrame(int frameIndex, float time, float degrees) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = degrees;
}

void RotateTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                           MixDirection) {
    Bone *bone = at(skeleton.getBones(), _boneIndex);
    // An empty timeline has to leave here, because the code below reads the first and last key
    // without checking.
    if (!bone || !bone->isActive() || _frames.size() == 0) return;
    float setup = bone->getData().getRotation();
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            bone->setRotation(setup);
        } else if (blend == MixBlend_First) {
            // The difference is wrapped so the bone returns the short way: from -170 to a setup of
            // 170 it is 340, which wraps to -20, and alpha 0.5 gives -180.
            float r = setup - bone->getRotation();
            bone->setRotation(bone->getRotation() + wrapRotation(r) * alpha);
        }
        return;
    }
    float r;
    // From the last key on, its value is held. This test also keeps the search below from being
    // asked for a key after the last one.
    if (time >= _frames[_frames.size() - ENTRIES]) {
        r = _frames[_frames.size() - 1];
    } else {
        // The result is used as the index of the first key later than time, so frame - 1 is the
        // previous key's angle and frame + 1 the next key's.
        int frame = Animation::binarySearch(_frames, time, ENTRIES);
        float prev = _frames[static_cast<size_t>(frame - 1)];
        float percent = framePercent(*this, _frames, frame, ENTRIES, time);
        // Keys of 170 and -170 differ by -340, which wraps to 20, so halfway the angle is 180
        // rather than 0.
        r = prev + wrapRotation(_frames[static_cast<size_t>(frame + 1)] - prev) * percent;
        // Between keys the change is taken the short way before alpha scales it, so keys past
        // +-180 do not turn a partly mixed bone the long way round.
        if (blend == MixBlend_Setup || blend == MixBlend_Add) r = wrapRotation(r);
    }
    switch (blend) {
    case MixBlend_Setup:
        // Keyed angles are offsets from the setup rotation, so a key of 0 leaves the bone at its
        // setup angle.
        bone->setRotation(setup + r * alpha);
        break;
    case MixBlend_Add:
        bone->setRotation(bone->getRotation() + r * alpha);
        break;
    default: // first, replace, and unknown values
        // The whole distance from the current to the target angle is wrapped here, which is why r
        // needs no wrapping of its own for this case. A bone at -160 with setup 10 and r 180 is
        // 350 away, wrapped to -10, so alpha 0.5 gives -165.
        bone->setRotation(bone->getRotation() + wrapRotation(r + setup - bone->getRotation()) * alpha);
        break;
    }
}

// ---- translate, scale, shear

TranslateTimeline::TranslateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

// The kind sits above the low 24 bits, so ids of different kinds stay apart as long as the index
// fits below them.
int TranslateTimeline::getPropertyId() { return (TimelineType_Translate << 24) + _boneIndex; }

void TranslateTimeline::setFrame(int frameIndex, float time, float x, float y) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = x;
    _frames[i + 2] = y;
}

// Returns false, with x and y untouched, when there are no keys or time lies before the first one;
// the apply methods then fall back to restoreSetup. Scale and shear read their keys through sample
// too.
bool TranslateTimeline::sample(float time, float &x, float &y) {
    if (_frames.size() == 0 || time < _frames[0]) return false;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // A key is time, x, y, so the last pair sits at the very end of the array.
        x = _frames[_frames.size() - 2];
        y = _frames[_frames.size() - 1];
        return true;
    }
    int frame = Animation::binarySearch(_frames, time, ENTRIES);
    // Since frame points at the next key's time, the two floats before it are the previous key's
    // pair. They serve as the start from which percent moves x and y toward the next pair.
    x = _frames[static_cast<size_t>(frame - 2)];
    y = _frames[static_cast<size_t>(frame - 1)];
    float percent = framePercent(*this, _frames, frame, ENTRIES, time);
    x += (_frames[static_cast<size_t>(frame + 1)] - x) * percent;
    y += (_frames[static_cast<size_t>(frame + 2)] - y) * percent;
    return true;
}

void TranslateTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                              MixDirection) {
    Bone *bone = at(skeleton.getBones(), _boneIndex);
    if (!bone || !bone->isActive()) return;
    // Both stay unset unless sample returns true, so they may be read only in that branch. A
    // timeline without keys takes the other branch, as if time were before its first key.
    float x, y;
    if (sample(time, x, y))
        applyOffsets(*bone, kTranslate, x, y, alpha, blend);
    else
        restoreSetup(*bone, kTranslate, alpha, blend);
}

// The scale kind is 2, so bone 5 gives 2 * 16777216 + 5 = 33554437.
int ScaleTimeline::getPropertyId() { return (TimelineType_Scale << 24) + _boneIndex; }

void ScaleTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                          MixDirection direction) {
    Bone *bone = at(skeleton.getBones(), _boneIndex);
    if (!bone || !bone->isActive()) return;
    BoneData &data = bone->getData();
    float x, y;
    if (!sample(time, x, y)) {
        restoreSetup(*bone, kScale, alpha, blend);
        return;
    }
    // Keys are factors of the setup scale: setup 2 and key 1.5 give 3. From here on x and y are
    // target scales, no longer factors.
    x *= data.getScaleX();
    y *= data.getScaleY();
    // At full alpha the target is written with its own sign, so the sign matching of the partial
    // mixes is not needed.
    if (alpha == 1) {
        if (blend == MixBlend_Add) {
            // Adds just the change from setup: a bone at 2.5 with setup 2 and target 3 ends at
            // 3.5.
            bone->setScaleX(bone->getScaleX() + x - data.getScaleX());
            bone->setScaleY(bone->getScaleY() + y - data.getScaleY());
        } else {
            bone->setScaleX(x);
            bone->setScaleY(y);
        }
        return;
    }
    float bx, by;
    // A plain mix of 1 and -1 would pass through 0 and collapse the bone, so the two sides are
    // usually given one sign first. Mixing out keeps the sign of the base scale, and mixing in
    // takes the sign of the target.
    if (direction == MixDirection_Out) {
        switch (blend) {
        case MixBlend_Setup:
            bx = data.getScaleX();
            by = data.getScaleY();
            // With setup 1, target -2 and alpha 0.5, the target counts as 2 and the result is 1 +
            // (2 - 1) * 0.5 = 1.5, so the bone is not mirrored while the animation fades out.
            bone->setScaleX(bx + (MathUtil::abs(x) * MathUtil::sign(bx) - bx) * alpha);
            bone->setScaleY(by + (MathUtil::abs(y) * MathUtil::sign(by) - by) * alpha);
            break;
        case MixBlend_Add:
            bx = bone->getScaleX();
            by = bone->getScaleY();
            // No sign is matched in this case: the signed change from setup is scaled by alpha and
            // added to the current scale.
            bone->setScaleX(bx + (x - data.getScaleX()) * alpha);
            bone->setScaleY(by + (y - data.getScaleY()) * alpha);
            break;
        default:
            bx = bone->getScaleX();
            by = bone->getScaleY();
            // As for setup, but the base is the current scale: a bone at -2 with target 4 and
            // alpha 0.5 goes to -2 + (-4 + 2) * 0.5 = -3.
            bone->setScaleX(bx + (MathUtil::abs(x) * MathUtil::sign(bx) - bx) * alpha);
            bone->setScaleY(by + (MathUtil::abs(y) * MathUtil::sign(by) - by) * alpha);
            break;
        }
        return;
    }
    switch (blend) {
    case MixBlend_Setup:
        // The setup size takes the target's sign, so the flip happens at once and only the size is
        // mixed. Setup 1, target -2 and alpha 0.5 give -1 + (-2 + 1) * 0.5 = -1.5.
        bx = MathUtil::abs(data.getScaleX()) * MathUtil::sign(x);
        by = MathUtil::abs(data.getScaleY()) * MathUtil::sign(y);
        bone->setScaleX(bx + (x - bx) * alpha);
        bone->setScaleY(by + (y - by) * alpha);
        break;
    case MixBlend_Add:
        // Here bx and by hold bare signs, not base scales. With the bone at 1.5, setup 1, target
        // -2 and alpha 0.5, the result is -1.5 + (-2 + 1) * 0.5 = -2.
        bx = MathUtil::sign(x);
        by = MathUtil::sign(y);
        bone->setScaleX(MathUtil::abs(bone->getScaleX()) * bx + (x - MathUtil::abs(data.getScaleX()) * bx) * alpha);
        bone->setScaleY(MathUtil::abs(bone->getScaleY()) * by + (y - MathUtil::abs(data.getScaleY()) * by) * alpha);
        break;
    default:
        // The current size takes the target's sign: a bone at 3 with target -1 and alpha 0.5
        // starts from -3 and ends at -2.
        bx = MathUtil::abs(bone->getScaleX()) * MathUtil::sign(x);
        by = MathUtil::abs(bone->getScaleY()) * MathUtil::sign(y);
        bone->setScaleX(bx + (x - bx) * alpha);
        bone->setScaleY(by + (y - by) * alpha);
        break;
    }
}

int ShearTimeline::getPropertyId() { return (TimelineType_Shear << 24) + _boneIndex; }

void ShearTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                          MixDirection) {
    // Shear keys are offsets from setup like translate keys, and they are mixed as plain numbers
    // without the wrapping that rotation gets.
    Bone *bone = at(skeleton.getBones(), _boneIndex);
    if (!bone || !bone->isActive()) return;
    float x, y;
    if (sample(time, x, y))
        applyOffsets(*bone, kShear, x, y, alpha, blend);
    else
        restoreSetup(*bone, kShear, alpha, blend);
}

// ---- attachment

AttachmentTimeline::AttachmentTimeline(int frameCount) {
    // Both arrays share the key index, so they must keep the same length.
    _frames.setSize(frameSlots(frameCount), 0);
    _attachmentNames.setSize(frameSlots(frameCount), String());
}

int AttachmentTimeline::getPropertyId() { return (TimelineType_Attachment << 24) + static_cast<int>(_slotIndex); }

// An empty name is a valid key: it makes apply clear the slot.
void AttachmentTimeline::setFrame(int frameIndex, float time, const String &attachmentName) {
    if (!validFrame(frameIndex, _frames, 1)) return;
    _frames[static_cast<size_t>(frameIndex)] = time;
    _attachmentNames[static_cast<size_t>(frameIndex)] = attachmentName;
}

// Alpha has no effect, as an attachment cannot be partly shown; the slot switches at the key.
void AttachmentTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float, MixBlend blend,
                               MixDirection direction) {
    if (_slotIndex >= skeleton.getSlots().size() || _frames.size() == 0) return;
    Slot *slot = skeleton.getSlots()[_slotIndex];
    if (!slot->getBone().isActive()) return;
    const String *name;
    // While mixing out the keys are not consulted. Setup blend puts the setup attachment back, and
    // other blends leave the slot alone.
    if (direction == MixDirection_Out) {
        if (blend != MixBlend_Setup) return;
        name = &slot->getData().getAttachmentName();
    } else if (time < _frames[0]) {
        // Replace and add wait for the first key before they touch the slot.
        if (blend != MixBlend_Setup && blend != MixBlend_First) return;
        name = &slot->getData().getAttachmentName();
    } else {
        // Picks the last key at or before time. With keys at 0, 1 and 2, a time of 1.5 makes the
        // search return 2, and 2 - 1 selects the second key.
        size_t frameIndex = time >= _frames[_frames.size() - 1]
                                ? _frames.size() - 1
                                : static_cast<size_t>(Animation::binarySearch(_frames, time) - 1);
        name = &_attachmentNames[frameIndex];
    }
    // An empty name skips the skeleton lookup, so null reaches the slot without a search for a
    // nameless attachment.
    slot->setAttachment(name->isEmpty() ? nullptr : skeleton.getAttachment(static_cast<int>(_slotIndex), *name));
}

// ---- colour and two-colour

ColorTimeline::ColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

int ColorTimeline::getPropertyId() { return (TimelineType_Color << 24) + _slotIndex; }

void ColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = r;
    _frames[i + 2] = g;
    _frames[i + 3] = b;
    _frames[i + 4] = a;
}

void ColorTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                          MixDirection) {
    Slot *slot = at(skeleton.getSlots(), _slotIndex);
    if (!slot || !slot->getBone().isActive() || _frames.size() == 0) return;
    // A reference to the slot's own colour, so set and add below change the pose directly.
    Color &color = slot->getColor();
    Color &setup = slot->getData().getColor();
    if (time < _frames[0]) {
        // Before the first key, setup blend ignores alpha and first covers the alpha share of the
        // distance to setup; replace and add change nothing.
        if (blend == MixBlend_Setup)
            color.set(setup);
        else if (blend == MixBlend_First)
            color.add((setup.r - color.r) * alpha, (setup.g - color.g) * alpha, (setup.b - color.b) * alpha,
                      (setup.a - color.a) * alpha);
        return;
    }
    float v[4];
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // The last four floats are the final key's r, g, b and a.
        for (int k = 0; k < 4; ++k) v[k] = _frames[_frames.size() - 4 + k];
    } else {
        int frame = Animation::binarySearch(_frames, time, ENTRIES);
        float percent = framePercent(*this, _frames, frame, ENTRIES, time);
        for (int k = 0; k < 4; ++k) {
            // With 5 entries and frame 10, the previous key's channels are at 6 to 9 and the next
            // key's at 11 to 14.
            float prev = _frames[static_cast<size_t>(frame - ENTRIES + 1 + k)];
            v[k] = prev + (_frames[static_cast<size_t>(frame + 1 + k)] - prev) * percent;
        }
    }
    // Full alpha ends on the keyed colour in every blend, add included, so the current colour need
    // not be read.
    if (alpha == 1) {
        color.set(v[0], v[1], v[2], v[3]);
        return;
    }
    // The setup colour must be in place first, because the add below mixes from whatever color
    // holds. Setup red 1, key 0.5 and alpha 0.5 give 0.75. Other blends, add included, mix from
    // the current colour.
    if (blend == MixBlend_Setup) color.set(setup);
    color.add((v[0] - color.r) * alpha, (v[1] - color.g) * alpha, (v[2] - color.b) * alpha, (v[3] - color.a) * alpha);
}

TwoColorTimeline::TwoColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

int TwoColorTimeline::getPropertyId() { return (TimelineType_TwoColor << 24) + _slotIndex; }

void TwoColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2, float g2,
                                float b2) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    // This order is the layout apply depends on: after the time come the four light channels, then
    // the three dark ones. A change here must be repeated in the v indices there.
    const float values[ENTRIES] = {time, r, g, b, a, r2, g2, b2};
    for (int k = 0; k < ENTRIES; ++k) _frames[i + k] = values[k];
}

void TwoColorTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                             MixDirection) {
    Slot *slot = at(skeleton.getSlots(), _slotIndex);
    if (!slot || !slot->getBone().isActive() || _frames.size() == 0) return;
    Color &light = slot->getColor(), &dark = slot->getDarkColor();
    Color &setupLight = slot->getData().getColor(), &setupDark = slot->getData().getDarkColor();
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            light.set(setupLight);
            // The alpha of the dark colour is not keyed, so dark.a is passed back unchanged. The
            // partial mixes pass 0 as its change for the same reason.
            dark.set(setupDark.r, setupDark.g, setupDark.b, dark.a);
        } else if (blend == MixBlend_First) {
            light.add((setupLight.r - light.r) * alpha, (setupLight.g - light.g) * alpha,
                      (setupLight.b - light.b) * alpha, (setupLight.a - light.a) * alpha);
            dark.add((setupDark.r - dark.r) * alpha, (setupDark.g - dark.g) * alpha, (setupDark.b - dark.b) * alpha, 0);
        }
        return;
    }
    float v[7];
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // v[0] to v[3] are the light channels and v[4] to v[6] the dark ones, here taken from the
        // end of the array.
        for (int k = 0; k < 7; ++k) v[k] = _frames[_frames.size() - 7 + k];
    } else {
        int frame = Animation::binarySearch(_frames, time, ENTRIES);
        float percent = framePercent(*this, _frames, frame, ENTRIES, time);
        for (int k = 0; k < 7; ++k) {
            // With 8 entries and frame 16, the previous key's values are at 9 to 15 and the next
            // key's at 17 to 23.
            float prev = _frames[static_cast<size_t>(frame - ENTRIES + 1 + k)];
            v[k] = prev + (_frames[static_cast<size_t>(frame + 1 + k)] - prev) * percent;
        }
    }
    if (alpha == 1) {
        light.set(v[0], v[1], v[2], v[3]);
        dark.set(v[4], v[5], v[6], dark.a);
        return;
    }
    // Both colours are reset before the add calls, which read light and dark as their starting
    // point. Without the reset, setup blend would mix from whatever an earlier timeline left in
    // the slot.
    if (blend == MixBlend_Setup) {
        light.set(setupLight);
        dark.set(setupDark.r, setupDark.g, setupDark.b, dark.a);
    }
    light.add((v[0] - light.r) * alpha, (v[1] - light.g) * alpha, (v[2] - light.b) * alpha, (v[3] - light.a) * alpha);
    dark.add((v[4] - dark.r) * alpha, (v[5] - dark.g) * alpha, (v[6] - dark.b) * alpha, 0);
}

// ---- deform

DeformTimeline::DeformTimeline(int frameCount) : CurveTimeline(frameCount) {
    // The two arrays share the key index. A frame that was never set keeps an empty vertex list,
    // which the length checks in apply turn away if the attachment has vertices.
    _frames.setSize(frameSlots(frameCount), 0);
    _frameVertices.setSize(frameSlots(frameCount), Vector<float>());
}

int DeformTimeline::getPropertyId() {
    // The attachment's id joins the sum, so the id depends on the attachment as well as the slot;
    // without an attachment it adds 0.
    return (TimelineType_Deform << 24) + (_attachment ? _attachment->getId() : 0) + _slotIndex;
}

void DeformTimeline::setFrame(int frameIndex, float time, Vector<float> &vertices) {
    if (!validFrame(frameIndex, _frames, 1)) return;
    _frames[static_cast<size_t>(frameIndex)] = time;
    _frameVertices[static_cast<size_t>(frameIndex)].clearAndAddAll(vertices);
}

void DeformTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha, MixBlend blend,
                           MixDirection) {
    Slot *slot = at(skeleton.getSlots(), _slotIndex);
    if (!slot || !slot->getBone().isActive() || _frames.size() == 0) return;
    // The slot may show nothing, or a kind of attachment without vertices; the cast gives null for
    // both.
    auto *attachment = dynamic_cast<VertexAttachment *>(slot->getAttachment());
    // The attachment now in the slot need not be the one these keys belong to, so it is asked
    // whether it takes the deform of _attachment.
    if (!attachment || !attachment->applyDeform(_attachment)) return;

    // This decides what the deform floats mean. With bones they are offsets whose rest value is 0;
    // without bones they are vertex positions whose rest value is the setup vertex.
    bool weighted = attachment->getBones().size() != 0;
    Vector<float> &setupVertices = attachment->getVertices();
    // The first frame's length is compared with the attachment and then with the other frames. For
    // example, 36 weighted setup floats make 12 groups and need 24 offsets.
    size_t vertexCount = _frameVertices[0].size();
    // Offsets must match the attachment's layout: one per setup float, or two per weighted group.
    size_t expected = weighted ? setupVertices.size() / 3 * 2 : setupVertices.size();
    if (vertexCount != expected) return;
    // The mixing loop reads prev and next up to vertexCount, so a shorter frame would be read past
    // its end.
    for (size_t i = 0; i < _frameVertices.size(); ++i)
        if (_frameVertices[i].size() != vertexCount) return;

    Vector<float> &deform = slot->getDeform();
    // An empty deform means the slot still has its setup shape. Switching to setup blend gives the
    // mix a proper base; otherwise the zeros that setSize adds would count as vertex positions.
    if (deform.size() == 0) blend = MixBlend_Setup;

    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            // Clearing is enough to return to setup, since an empty deform stands for the
            // undeformed shape.
            deform.clear();
        } else if (blend == MixBlend_First) {
            // At full alpha, first reaches setup completely, so it clears the list as setup blend
            // does instead of storing setup values.
            if (alpha == 1) {
                deform.clear();
                return;
            }
            deform.setSize(vertexCount, 0);
            if (!weighted) {
                // These are positions, so they move toward the setup vertex: 10 with setup 6 and
                // alpha 0.25 becomes 9.
                for (size_t i = 0; i < vertexCount; ++i) deform[i] += (setupVertices[i] - deform[i]) * alpha;
            } else {
                // These are offsets, so moving toward setup means shrinking to 0: 8 at alpha 0.25
                // becomes 6.
                for (size_t i = 0; i < vertexCount; ++i) deform[i] *= 1 - alpha;
            }
        }
        return;
    }

    // The list must have its full length before the loop writes by index, as it may be empty or
    // sized for another attachment.
    deform.setSize(vertexCount, 0);
    const float *prev, *next;
    float percent;
    if (time >= _frames[_frames.size() - 1]) {
        // With both pointers on the last frame the difference is 0, so the loop below holds that
        // frame without a special case.
        prev = next = _frameVertices[_frames.size() - 1].buffer();
        percent = 0;
    } else {
        // Keys are one float wide here, so frame is itself a key number, and frame - 1 names both
        // the previous key and the curve that leaves it.
        int frame = Animation::binarySearch(_frames, time);
        prev = _frameVertices[static_cast<size_t>(frame - 1)].buffer();
        next = _frameVertices[static_cast<size_t>(frame)].buffer();
        float frameTime = _frames[static_cast<size_t>(frame)], prevTime = _frames[static_cast<size_t>(frame - 1)];
        float span = frameTime - prevTime;
        percent = getCurvePercent(static_cast<size_t>(frame - 1), span == 0 ? 1 : (time - prevTime) / span);
    }
    for (size_t i = 0; i < vertexCount; ++i) {
        float value = prev[i] + (next[i] - prev[i]) * percent;
        float setup = weighted ? 0 : setupVertices[i];
        if (alpha == 1) {
            // Add puts on just the keyed change from setup: a position of 12 with setup 10 and key
            // 14 becomes 16.
            if (blend == MixBlend_Add)
                deform[i] += value - setup;
            else
                deform[i] = value;
            continue;
        }
        switch (blend) {
        case MixBlend_Setup:
            // Setup 10, key 14 and alpha 0.5 give 12, whatever deform held before.
            deform[i] = setup + (value - setup) * alpha;
            break;
        case MixBlend_Add:
            deform[i] += (value - setup) * alpha;
            break;
        default:
            // First and replace move from the current value: 20 with key 14 and alpha 0.5 becomes
            // 17.
            deform[i] += (value - deform[i]) * alpha;
            break;
        }
    }
}

// ---- events

EventTimeline::EventTimeline(int frameCount) {
    _frames.setSize(frameSlots(frameCount), 0);
    // Frames hold null until they are set, and apply passes over them.
    _events.setSize(frameSlots(frameCount), nullptr);
}

// The timeline owns the events given to setFrame, so they must not be deleted elsewhere.
EventTimeline::~EventTimeline() {
    // One event may stand at several frames (set again by setFrame): each is freed once, at its last.
    for (size_t i = 0; i < _events.size(); ++i) {
        bool later = false;
        // Null entries from unset frames may reach the delete below, where they do nothing.
        for (size_t j = i + 1; j < _events.size() && !later; ++j) later = _events[j] == _events[i];
        if (!later) delete _events[i];
    }
}

int EventTimeline::getPropertyId() { return TimelineType_Event << 24; }

// The key time is read from the event once, in this call, and ownership passes to the timeline. A
// null event or an index out of range is ignored, and the caller then still owns the event.
void EventTimeline::setFrame(size_t frameIndex, Event *event) {
    if (frameIndex >= _frames.size() || !event) return;
    Event *previous = _events[frameIndex];
    _frames[frameIndex] = event->getTime();
    _events[frameIndex] = event;
    // This check must follow the store, so that the replaced frame no longer counts as a holder of
    // the old event. The old event is deleted only if no other frame still refers to it; setting
    // the same event again deletes nothing.
    if (previous != event && !_events.contains(previous)) delete previous;
}

void EventTimeline::apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha,
                          MixBlend blend, MixDirection direction) {
    if (!events || _frames.size() == 0) return;
    size_t frameCount = _frames.size();
    // A lastTime beyond time means playback wrapped round. With keys at 0.2 and 0.9, lastTime 0.8
    // and time 0.3, the nested call delivers 0.9 first, then the code below delivers 0.2.
    if (lastTime > time) {
        // FLT_MAX is not below lastTime, so the nested call does not enter this branch again and
        // runs through to the last key.
        apply(skeleton, lastTime, FLT_MAX, events, alpha, blend, direction);
        // A value below 0 makes a first key at time 0 count as not yet passed, so it is delivered
        // after the wrap.
        lastTime = -1.0f;
    } else if (lastTime >= _frames[frameCount - 1]) {
        return;
    }
    if (time < _frames[0]) return;
    size_t frame;
    if (lastTime < _frames[0]) {
        frame = 0;
    } else {
        // The search gives the first key later than lastTime, so a key exactly at lastTime is not
        // delivered a second time.
        frame = static_cast<size_t>(Animation::binarySearch(_frames, lastTime));
        // Keys that share a time must be delivered together, so the start moves back to the first
        // of them.
        float frameTime = _frames[frame];
        while (frame > 0 && _frames[frame - 1] == frameTime) frame--;
    }
    // The range excludes lastTime and includes time: going from 0 to 0.5 and then to 1 delivers a
    // key at 0.5 in the first call only. The list receives plain pointers that the timeline still
    // owns, so they must not be used after it is destroyed.
    for (; frame < frameCount && time >= _frames[frame]; ++frame)
        if (_events[frame]) events->add(_events[frame]);
}

// ---- draw order

DrawOrderTimeline::DrawOrderTimeline(int frameCount) {
    _frames.setSize(frameSlots(frameCount), 0);
    _drawOrders.setSize(frameSlots(frameCount), Vector<int>());
}

int DrawOrderTimeline::getPropertyId() { return TimelineType_DrawOrder << 24; }

// Entry i of the list is the index of the slot that goes to draw position i. A list whose length
// differs from the slot count, such as an empty one, makes apply use the setup order.
void DrawOrderTimeline::setFrame(size_t frameIndex, float time, Vector<int> &drawOrder) {
    if (frameIndex >= _frames.size()) return;
    _frames[frameIndex] = time;
    _drawOrders[frameIndex].clearAndAddAll(drawOrder);
}

void DrawOrderTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float, MixBlend blend,
                              MixDirection direction) {
    Vector<Slot *> &drawOrder = skeleton.getDrawOrder();
    Vector<Slot *> &slots = skeleton.getSlots();
    if (_frames.size() == 0) return;
    // While mixing out the keyed orders are ignored: setup blend restores the order of the slots
    // array, and other blends keep the current one.
    if (direction == MixDirection_Out) {
        if (blend == MixBlend_Setup) drawOrder.clearAndAddAll(slots);
        return;
    }
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup || blend == MixBlend_First) drawOrder.clearAndAddAll(slots);
        return;
    }
    // The last key at or before time decides, and its order stays in force until the next key.
    size_t frame = time >= _frames[_frames.size() - 1] ? _frames.size() - 1
                                                       : static_cast<size_t>(Animation::binarySearch(_frames, time) - 1);
    Vector<int> &order = _drawOrders[frame];
    if (order.size() != slots.size()) {
        drawOrder.clearAndAddAll(slots);
        return;
    }
    // All indices are checked before drawOrder is changed, so a bad one gives the complete setup
    // order and not a half-written list.
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] < 0 || static_cast<size_t>(order[i]) >= slots.size()) {
            drawOrder.clearAndAddAll(slots);
            return;
        }
    }
    drawOrder.setSize(slots.size(), nullptr);
    // An order of 2, 0, 1 puts slots[2] at the first position, then slots[0] and slots[1].
    for (size_t i = 0; i < order.size(); ++i) drawOrder[i] = slots[static_cast<size_t>(order[i])];
}

// ---- IK constraint

IkConstraintTimeline::IkConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
    // Softness lives outside _frames with one float per key, so it is indexed by key number and
    // not by a multiple of ENTRIES.
    _softness.setSize(frameSlots(frameCount), 0);
}

int IkConstraintTimeline::getPropertyId() { return (TimelineType_IkConstraint << 24) + _ikConstraintIndex; }

// This overload leaves the key's softness as it was, which is 0 unless the other overload has set
// it.
void IkConstraintTimeline::setFrame(int frameIndex, float time, float mix, int bendDirection, bool compress,
                                    bool stretch) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = mix;
    // Bend direction and the two flags are stored as floats to share the array with the mix; apply
    // converts them back.
    _frames[i + 2] = static_cast<float>(bendDirection);
    _frames[i + 3] = compress ? 1.0f : 0.0f;
    _frames[i + 4] = stretch ? 1.0f : 0.0f;
}

void IkConstraintTimeline::setFrame(int frameIndex, float time, float mix, float softness, int bendDirection,
                                    bool compress, bool stretch) {
    // The check is needed here too, because the nested call ignores a bad index silently and the
    // softness write would then go out of range.
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    setFrame(frameIndex, time, mix, bendDirection, compress, stretch);
    _softness[static_cast<size_t>(frameIndex)] = softness;
}

void IkConstraintTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha,
                                 MixBlend blend, MixDirection direction) {
    IkConstraint *constraint = at(skeleton.getIkConstraints(), _ikConstraintIndex);
    if (!constraint || !constraint->isActive() || _frames.size() == 0) return;
    IkConstraintData &data = constraint->getData();
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            constraint->setMix(data.getMix());
            constraint->setSoftness(data.getSoftness());
        } else if (blend == MixBlend_First) {
            constraint->setMix(constraint->getMix() + (data.getMix() - constraint->getMix()) * alpha);
            constraint->setSoftness(constraint->getSoftness() +
                                    (data.getSoftness() - constraint->getSoftness()) * alpha);
        } else {
            // Replace and add leave before the three settings below are reset.
            return;
        }
        // These settings cannot be partly mixed, so setup and first both switch them to the setup
        // values at once, whatever alpha is.
        constraint->setBendDirection(data.getBendDirection());
        constraint->setCompress(data.getCompress());
        constraint->setStretch(data.getStretch());
        return;
    }
    float mix, softness;
    size_t flags; // index of the frame whose bend, compress and stretch apply
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // The offset of the last key's time; dividing it by ENTRIES gives the key number that
        // _softness needs.
        flags = _frames.size() - ENTRIES;
        mix = _frames[flags + 1];
        softness = _softness[flags / ENTRIES];
    } else {
        int frame = Animation::binarySearch(_frames, time, ENTRIES);
        flags = static_cast<size_t>(frame - ENTRIES);
        float percent = framePercent(*this, _frames, frame, ENTRIES, time);
        // For frame = 2 * ENTRIES the previous key is number 1 and the next is number 2. Mix and
        // softness share one percent, so both follow the same curve.
        float prevMix = _frames[flags + 1], prevSoft = _softness[flags / ENTRIES];
        mix = prevMix + (_frames[static_cast<size_t>(frame + 1)] - prevMix) * percent;
        softness = prevSoft + (_softness[static_cast<size_t>(frame / ENTRIES)] - prevSoft) * percent;
    }
    if (blend == MixBlend_Setup) {
        // Mixes from the setup values: setup mix 1, key 0 and alpha 0.25 give 0.75, regardless of
        // the constraint's current mix.
        constraint->setMix(data.getMix() + (mix - data.getMix()) * alpha);
        constraint->setSoftness(data.getSoftness() + (softness - data.getSoftness()) * alpha);
        // An animation that is fading out must not leave its settings behind, so setup blend
        // returns them to the setup values.
        if (direction == MixDirection_Out) {
            constraint->setBendDirection(data.getBendDirection());
            constraint->setCompress(data.getCompress());
            constraint->setStretch(data.getStretch());
            return;
        }
    } else {
        // First, replace and add all move from the current values toward the key, so add does not
        // accumulate here.
        constraint->setMix(constraint->getMix() + (mix - constraint->getMix()) * alpha);
        constraint->setSoftness(constraint->getSoftness() + (softness - constraint->getSoftness()) * alpha);
        // Without setup blend, mixing out keeps the settings the constraint already has.
        if (direction == MixDirection_Out) return;
    }
    // The settings come from the key at or before time and are not interpolated, so they jump at
    // the next key.
    constraint->setBendDirection(static_cast<int>(_frames[flags + 2]));
    constraint->setCompress(_frames[flags + 3] != 0);
    constraint->setStretch(_frames[flags + 4] != 0);
}

// ---- transform constraint

TransformConstraintTimeline::TransformConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

int TransformConstraintTimeline::getPropertyId() {
    return (TimelineType_TransformConstraint << 24) + _transformConstraintIndex;
}

void TransformConstraintTimeline::setFrame(size_t frameIndex, float time, float rotateMix, float translateMix,
                                           float scaleMix, float shearMix) {
    if (frameIndex >= _frames.size() / ENTRIES) return;
    size_t i = frameIndex * ENTRIES;
    // The order of the mixes here must match the setup and current arrays in apply, which pair
    // them by position.
    const float values[ENTRIES] = {time, rotateMix, translateMix, scaleMix, shearMix};
    for (int k = 0; k < ENTRIES; ++k) _frames[i + k] = values[k];
}

void TransformConstraintTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha,
                                        MixBlend blend, MixDirection) {
    TransformConstraint *constraint = at(skeleton.getTransformConstraints(), _transformConstraintIndex);
    if (!constraint || !constraint->isActive() || _frames.size() == 0) return;
    TransformConstraintData &data = constraint->getData();
    const float setup[4] = {data.getRotateMix(), data.getTranslateMix(), data.getScaleMix(), data.getShearMix()};
    // These are copies, so the constraint changes only through the setters at the end, and an
    // early return leaves it untouched.
    float current[4] = {constraint->getRotateMix(), constraint->getTranslateMix(), constraint->getScaleMix(),
                        constraint->getShearMix()};
    // Filled only when time has reached the first key; the branches before that work on current
    // alone and do not read it.
    float value[4];
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            for (int k = 0; k < 4; ++k) current[k] = setup[k];
        } else if (blend == MixBlend_First) {
            for (int k = 0; k < 4; ++k) current[k] += (setup[k] - current[k]) * alpha;
        } else {
            return;
        }
    } else {
        if (time >= _frames[_frames.size() - ENTRIES]) {
            for (int k = 0; k < 4; ++k) value[k] = _frames[_frames.size() - 4 + k];
        } else {
            int frame = Animation::binarySearch(_frames, time, ENTRIES);
            float percent = framePercent(*this, _frames, frame, ENTRIES, time);
            for (int k = 0; k < 4; ++k) {
                // With 5 entries and frame 5, the previous key's mixes are at 1 to 4 and the next
                // key's at 6 to 9.
                float prev = _frames[static_cast<size_t>(frame - ENTRIES + 1 + k)];
                value[k] = prev + (_frames[static_cast<size_t>(frame + 1 + k)] - prev) * percent;
            }
        }
        // With setup 1, current 0.6, key 0.2 and alpha 0.5, setup blend gives 1 - 0.4 = 0.6, while
        // the other blends give 0.6 - 0.2 = 0.4.
        for (int k = 0; k < 4; ++k) {
            if (blend == MixBlend_Setup)
                current[k] = setup[k] + (value[k] - setup[k]) * alpha;
            else
                current[k] += (value[k] - current[k]) * alpha;
        }
    }
    constraint->setRotateMix(current[0]);
    constraint->setTranslateMix(current[1]);
    constraint->setScaleMix(current[2]);
    constraint->setShearMix(current[3]);
}

// ---- path constraint

PathConstraintPositionTimeline::PathConstraintPositionTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

int PathConstraintPositionTimeline::getPropertyId() {
    return (TimelineType_PathConstraintPosition << 24) + _pathConstraintIndex;
}

void PathConstraintPositionTimeline::setFrame(int frameIndex, float time, float value) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = value;
}

// Returns false and leaves value untouched when there are no keys or time lies before the first.
// The spacing timeline reads its keys through sample as well.
bool PathConstraintPositionTimeline::sample(float time, float &value) {
    if (_frames.size() == 0 || time < _frames[0]) return false;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        value = _frames[_frames.size() - 1];
        return true;
    }
    int frame = Animation::binarySearch(_frames, time, ENTRIES);
    float prev = _frames[static_cast<size_t>(frame - 1)];
    // With linear keys of 10 at time 1 and 20 at time 3, time 1.5 gives a percent of 0.25 and a
    // value of 12.5.
    value = prev + (_frames[static_cast<size_t>(frame + 1)] - prev) * framePercent(*this, _frames, frame, ENTRIES, time);
    return true;
}

void PathConstraintPositionTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha,
                                           MixBlend blend, MixDirection) {
    PathConstraint *constraint = at(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!constraint || !constraint->isActive()) return;
    float setup = constraint->getData().getPosition(), value;
    // Also taken by a timeline without keys. Setup then restores the position fully, first goes
    // part of the way, and replace and add change nothing.
    if (!sample(time, value)) {
        if (blend == MixBlend_Setup)
            constraint->setPosition(setup);
        else if (blend == MixBlend_First)
            constraint->setPosition(constraint->getPosition() + (setup - constraint->getPosition()) * alpha);
        return;
    }
    // With setup 100, current 60, key 200 and alpha 0.5, setup blend gives 150, while the other
    // blends, add included, give 130.
    if (blend == MixBlend_Setup)
        constraint->setPosition(setup + (value - setup) * alpha);
    else
        constraint->setPosition(constraint->getPosition() + (value - constraint->getPosition()) * alpha);
}

// Spacing has a kind of its own, so it and the position of the same constraint get different ids.
int PathConstraintSpacingTimeline::getPropertyId() {
    return (TimelineType_PathConstraintSpacing << 24) + _pathConstraintIndex;
}

void PathConstraintSpacingTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha,
                                          MixBlend blend, MixDirection) {
    PathConstraint *constraint = at(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!constraint || !constraint->isActive()) return;
    // value is set only if sample returns true, so the branch for false must return before the
    // mixing below.
    float setup = constraint->getData().getSpacing(), value;
    if (!sample(time, value)) {
        if (blend == MixBlend_Setup)
            constraint->setSpacing(setup);
        else if (blend == MixBlend_First)
            constraint->setSpacing(constraint->getSpacing() + (setup - constraint->getSpacing()) * alpha);
        return;
    }
    // Keyed spacings are absolute values, not offsets, so alpha 1 ends on the key in every blend.
    if (blend == MixBlend_Setup)
        constraint->setSpacing(setup + (value - setup) * alpha);
    else
        constraint->setSpacing(constraint->getSpacing() + (value - constraint->getSpacing()) * alpha);
}

PathConstraintMixTimeline::PathConstraintMixTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(frameSlots(frameCount) * ENTRIES, 0);
}

int PathConstraintMixTimeline::getPropertyId() { return (TimelineType_PathConstraintMix << 24) + _pathConstraintIndex; }

void PathConstraintMixTimeline::setFrame(int frameIndex, float time, float rotateMix, float translateMix) {
    if (!validFrame(frameIndex, _frames, ENTRIES)) return;
    size_t i = static_cast<size_t>(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = rotateMix;
    _frames[i + 2] = translateMix;
}

void PathConstraintMixTimeline::apply(Skeleton &skeleton, float, float time, Vector<Event *> *, float alpha,
                                      MixBlend blend, MixDirection) {
    PathConstraint *constraint = at(skeleton.getPathConstraints(), _pathConstraintIndex);
    // The emptiness test is made here because this method reads the keys itself instead of going
    // through sample.
    if (!constraint || !constraint->isActive() || _frames.size() == 0) return;
    PathConstraintData &data = constraint->getData();
    // Before the first key, replace and add fall through both branches and keep the current mixes.
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            constraint->setRotateMix(data.getRotateMix());
            constraint->setTranslateMix(data.getTranslateMix());
        } else if (blend == MixBlend_First) {
            constraint->setRotateMix(constraint->getRotateMix() + (data.getRotateMix() - constraint->getRotateMix()) * alpha);
            constraint->setTranslateMix(constraint->getTranslateMix() +
                                        (data.getTranslateMix() - constraint->getTranslateMix()) * alpha);
        }
        return;
    }
    float rotate, translate;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // A key is time, rotate mix, translate mix, so the final pair ends the array.
        rotate = _frames[_frames.size() - 2];
        translate = _frames[_frames.size() - 1];
    } else {
        int frame = Animation::binarySearch(_frames, time, ENTRIES);
        // The two floats before the next key's time are the previous key's mixes; they are the
        // start that percent moves toward the next key.
        rotate = _frames[static_cast<size_t>(frame - 2)];
        translate = _frames[static_cast<size_t>(frame - 1)];
        float percent = framePercent(*this, _frames, frame, ENTRIES, time);
        rotate += (_frames[static_cast<size_t>(frame + 1)] - rotate) * percent;
        translate += (_frames[static_cast<size_t>(frame + 2)] - translate) * percent;
    }
    // With setup 1, current 0, key 0.5 and alpha 0.5, setup blend gives 0.75 and the other blends
    // give 0.25.
    if (blend == MixBlend_Setup) {
        constraint->setRotateMix(data.getRotateMix() + (rotate - data.getRotateMix()) * alpha);
        constraint->setTranslateMix(data.getTranslateMix() + (translate - data.getTranslateMix()) * alpha);
    } else {
        constraint->setRotateMix(constraint->getRotateMix() + (rotate - constraint->getRotateMix()) * alpha);
        constraint->setTranslateMix(constraint->getTranslateMix() + (translate - constraint->getTranslateMix()) * alpha);
    }
}

} // namespace spine
