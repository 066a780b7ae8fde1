/*
 * Parses a Spine 3.8 binary skeleton in one forward pass and builds a SkeletonData from it.
 * SkeletonBinary gets the bytes, from a file or from the caller, and runs a Reader over them
 * inside SkeletonBuilder::build. The Reader fetches raw values from BinaryInput, checks counts,
 * indices and enum values before using them, and hands the results to the helpers it inherits.
 * Sections must be read in file order, because nothing marks where one starts and later ones refer
 * to earlier ones by index. A failure is recorded as an error text, and false is passed up through
 * the calls.
 */
#include "kelvo/editor-support/spine/SkeletonBinary.h"

#include "kelvo/editor-support/spine/BinaryInput.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/IkConstraintData.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/PathAttachment.h"
#include "kelvo/editor-support/spine/PathConstraintData.h"
#include "kelvo/editor-support/spine/PointAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/SkeletonBuilder.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/editor-support/spine/TransformConstraintData.h"

#include <cstdio>
#include <functional>
#include <type_traits>

namespace spine {

namespace {

// The fewest bytes one entry of each list takes, so a count is checked against the bytes left
// before anything is allocated for it.
enum MinBytes : size_t {
    // The figures add up the smallest encoding of each field, with one byte for a varint, a string
    // or a boolean. If a format field is added or dropped in a read method, its figure here has to
    // follow, or valid files near their end are refused.
    kStringBytes = 1,
    // A root bone with the shortest name: 1 byte for the name, 8 floats for 32, 1 for the
    // transform mode and 1 for the skin flag make 35. Other bones add a parent index.
    kBoneBytes = 35,
    kSlotBytes = 12,
    // This includes one bone index, since an IK constraint without bones is refused: name, order,
    // skin flag, bone count, bone and target take 6 bytes, two floats 8, and bend direction plus
    // three flags 4, less nothing optional, so 17 stays within the true size.
    kIkBytes = 17,
    kTransformBytes = 47,
    kPathBytes = 28,
    kSkinBytes = 6,
    kSlotEntryBytes = 2,
    // The smallest attachment is a bounding box without vertices: key, name, type, vertex count
    // and weighted flag, one byte each.
    kAttachmentBytes = 5,
    kFloatBytes = 4,
    kShortBytes = 2,
    kIndexBytes = 1,
    kWeightedVertexBytes = 1,
    kWeightGroupBytes = 13,
    kEventBytes = 8,
    // The name and eight counts of zero: slots, bones, IK, transform, path, deform, draw order and
    // events.
    kAnimationBytes = 9,
    kGroupBytes = 2,
    kTimelineBytes = 3,
    kAttachmentFrameBytes = 5,
    // Time and colour only. The curve that may follow a key is left out of the frame sizes because
    // the last key of a timeline has none.
    kColorFrameBytes = 8,
    kTwoColorFrameBytes = 12,
    kRotateFrameBytes = 8,
    kTranslateFrameBytes = 12,
    kIkFrameBytes = 15,
    kTransformFrameBytes = 20,
    kPathPositionFrameBytes = 8,
    kPathMixFrameBytes = 12,
    kDeformFrameBytes = 5,
    kDrawOrderKeyBytes = 5,
    kChangedSlotBytes = 2,
    // Time 4, event index 1, integer 1, float 4 and the string flag 1. Volume and balance are not
    // counted, as they depend on the event.
    kEventKeyBytes = 11,
};

// Holds the state of one parse: the string table, the nonessential flag, the bone count and the
// position of a refused value. None of it is reset, so a new Reader is needed for each input. Read
// methods return false as soon as something fails, and callers must pass that on without reading
// further.
class Reader : public SkeletonBuilder {
public:
    Reader(BinaryInput &in, AttachmentLoader &loader, float scale, String &error)
        : SkeletonBuilder(loader, scale, error), _in(in) {}

    bool read(SkeletonData &data);

protected:
    // Supplies the prefix with the byte position for error texts. A check that has already
    // consumed its value records where that value began, so the message points at the value and
    // not behind it.
    void describePosition(char *out, size_t size) const override {
        std::snprintf(out, size, "Invalid skeleton binary at byte %zu: ", _valueAt != kNowhere ? _valueAt : _in.offset());
    }

private:
    // The input's own failure (truncation, a non-finite float) as the error; true while it is fine.
    bool ok() { return !_in.failed() || fail("%s", _in.what()); }
    bool count(size_t minBytes, const char *what, size_t &n);
    bool index(size_t limit, const char *what, size_t &out);
    bool enumeration(int last, const char *what, int &out);
    // Reads a string stored in place. A null text becomes a default String, and callers test
    // buffer() to tell an absent string from a present one. The result means nothing until ok()
    // has confirmed the read.
    String str() {
        const char *text;
        size_t length;
        _in.string(text, length);
        return text ? String(text, length) : String();
    }
    // An inline name that may not be null.
    bool name(const char *what, String &out) {
        out = str();
        return ok() && (out.buffer() || fail("%s without a name", what));
    }
    bool boneList(SkeletonData &data, const char *what, Vector<BoneData *> &bones);
    bool ref(const String *&out);
    bool requiredRef(const char *what, const String *&out);
    void rgba(Color &color);

    bool readHeader(SkeletonData &data);
    // The error for a header this reader does not read, naming its version where it has one.
    bool refuseVersion(const String &version, size_t versionAt);
    bool readBones(SkeletonData &data);
    bool readSlots(SkeletonData &data);
    bool readConstraintCommon(SkeletonData &data, ConstraintData &c, Vector<BoneData *> &bones);
    bool readConstraints(SkeletonData &data);
    bool readSkin(SkeletonData &data, Skin &skin);
    bool readSkins(SkeletonData &data);
    bool readAttachment(SkeletonData &data, Skin &skin, size_t slotIndex, const String &key);
    bool readVertices(size_t vertexCount, Vector<float> &vertices, Vector<size_t> &bones);
    void setVertices(VertexAttachment &attachment, size_t vertexCount, Vector<float> &vertices, Vector<size_t> &bones);
    bool readEvents(SkeletonData &data);
    bool readAnimation(SkeletonData &data);
    bool readSlotTimelines(SkeletonData &data, float &duration);
    bool readBoneTimelines(SkeletonData &data, float &duration);
    bool readConstraintTimelines(SkeletonData &data, float &duration);
    bool readDeformTimelines(SkeletonData &data, float &duration);
    bool readDrawOrderAndEvents(SkeletonData &data, float &duration);
    // The frame count of a keyed timeline: at least one frame.
    bool frames(size_t frameBytes, size_t &n);
    // Reads n keys: each key's time (not before the one before), readKey for its values, then for
    // curve timelines the curve to the next key. The last time raises the duration.
    template <typename T, typename ReadKey> bool keys(T &timeline, size_t n, float &duration, ReadKey readKey);
    bool curve(CurveTimeline &timeline, size_t frame, size_t frameCount);
    // Groups of timelines by owner (a slot, bone or path constraint), each timeline with its type.
    bool readTimelineGroups(size_t limit, const char *what, int lastType, const size_t *frameBytes,
                            const std::function<bool(size_t owner, int type, size_t frames)> &readTimeline);
    // Registers a timeline with the builder before its keys are read, so an early return while
    // reading keys does not drop the only pointer to it. It returns the same pointer with its
    // concrete type for the calls that follow.
    template <typename T> T *added(T *timeline) {
        addTimeline(timeline);
        return timeline;
    }

    // Held by reference, so the input must outlive the Reader. Every read moves its position.
    BinaryInput &_in;
    // Filled once in readHeader and not changed afterwards. ref() hands out pointers into it,
    // which would dangle if the table grew later.
    Vector<String> _strings;
    // Set from the header and decides the layout of later sections: bones and several attachment
    // kinds carry extra fields when it is true. A wrong value would shift every read after the
    // first such field.
    bool _nonessential = false;
    // Kept for readVertices, which checks bone indices but is not given the SkeletonData.
    size_t _boneCount = 0;
    // Where the value a check refused starts; otherwise the error names the input's offset.
    static constexpr size_t kNowhere = ~size_t(0);
    size_t _valueAt = kNowhere;
    // The first position wins, so a later call cannot move the error away from the value that
    // caused it. It must run before fail(), which is why the checks join the two with a comma in
    // that order.
    void refuseAt(size_t at) {
        if (_valueAt == kNowhere) _valueAt = at;
    }
};

// Reads a list length and refuses it when the rest of the input cannot hold that many entries.
// This bounds the loops and the ensureCapacity calls that follow by the size of the input. The
// output is set only once the value is known not to be negative.
bool Reader::count(size_t minBytes, const char *what, size_t &n) {
    size_t at = _in.offset();
    int32_t v = _in.varintPositive();
    if (!ok()) return false;
    if (v < 0) return refuseAt(at), fail("negative count of %s", what);
    n = static_cast<size_t>(v);
    // Dividing the bytes left avoids the overflow that multiplying n by minBytes could cause. With
    // 100 bytes left and 35 per bone the quotient is 2, so a count of 3 is refused.
    if (n > _in.remaining() / minBytes) return refuseAt(at), fail("%zu %s need more bytes than are left", n, what);
    return true;
}

// Reads a position in a list and accepts 0 up to limit - 1. A limit of 0 refuses every value, so a
// reference into an empty list fails here before it is used.
bool Reader::index(size_t limit, const char *what, size_t &out) {
    size_t at = _in.offset();
    int32_t v = _in.varintPositive();
    if (!ok()) return false;
    // The sign is tested first, because a negative value cast to size_t would become a very large
    // number.
    if (v < 0 || static_cast<size_t>(v) >= limit) return refuseAt(at), fail("%s index %d out of range", what, v);
    out = static_cast<size_t>(v);
    return true;
}

// Here the bound is the last valid value itself, not a count as in index(). Callers cast the
// result to the enum only after this check.
bool Reader::enumeration(int last, const char *what, int &out) {
    size_t at = _in.offset();
    int32_t v = _in.varintPositive();
    if (!ok()) return false;
    if (v < 0 || v > last) return refuseAt(at), fail("unknown %s %d", what, v);
    out = v;
    return true;
}

// Reads a reference into the string table, where 0 means no string and other values count from 1.
// With a table of 3 strings, 1 gives the first entry, 3 the last, and 4 is refused. A null result
// together with true is a valid answer, so callers must handle both.
bool Reader::ref(const String *&out) {
    size_t at = _in.offset();
    uint32_t r = _in.varint();
    out = nullptr;
    if (!ok()) return false;
    if (r > _strings.size()) return refuseAt(at), fail("string reference %u past the table of %zu", r, _strings.size());
    if (r > 0) out = &_strings[r - 1];
    return true;
}

// For references that have to be present. A reference of 0 passes ref() but is an error here.
bool Reader::requiredRef(const char *what, const String *&out) {
    if (!ref(out)) return false;
    return out ? true : fail("%s without a name", what);
}

// Unpacks a colour with red in the highest byte and alpha in the lowest. 0xFF8000FF gives red 1,
// green 128/255 or about 0.5, blue 0 and alpha 1. It does not check the input, so the caller needs
// an ok() before relying on the colour.
void Reader::rgba(Color &color) {
    uint32_t c = _in.i32();
    color.set(float(c >> 24) / 255.0f, float(c >> 16 & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f,
              float(c & 0xFF) / 255.0f);
}

// The order follows both the file and the dependencies: slots name bones, constraints name bones
// and slots, and skins name all of these. Linked meshes are resolved once all skins are in, since
// the parent may sit in a skin read later. Animations come last because their keys index
// everything before them, including events.
bool Reader::read(SkeletonData &data) {
    return readHeader(data) && readBones(data) && readSlots(data) && readConstraints(data) && readSkins(data) &&
           resolveLinkedMeshes(data) && readEvents(data) && [&] {
               // The short-circuit chain reaches this lambda only when all earlier sections
               // succeeded, so an animation is not read against a partly filled skeleton.
               size_t n;
               if (!count(kAnimationBytes, "animations", n)) return false;
               for (size_t i = 0; i < n; ++i)
                   if (!readAnimation(data)) return false;
               return true;
           }();
}

// Reads the hash, version, size, nonessential flag and string table. The version is checked before
// anything else is interpreted, because the layout after it is only known for the accepted
// versions.
bool Reader::readHeader(SkeletonData &data) {
    data.setHash(str());
    const size_t versionAt = _in.offset();
    data.setVersion(str());
    const String &version = data.getVersion();
    // The failure and null tests come first, since strncmp needs a real string. The prefix ends in
    // a dot, so 3.80 does not pass as 3.8, and 3.8.75 is excluded by name.
    if (_in.failed() || !version.buffer() || std::strncmp(version.buffer(), "3.8.", 4) != 0 ||
        version == String("3.8.75"))
        return refuseVersion(version, versionAt);
    data.setX(_in.f32());
    data.setY(_in.f32());
    data.setWidth(_in.f32());
    data.setHeight(_in.f32());
    _nonessential = _in.boolean();
    // These three fields exist in the input only when the flag is set, and reading them otherwise
    // would consume the start of the string table. Without them the frame rate is set to 30.
    if (_nonessential) {
        data.setFps(_in.f32());
        data.setImagesPath(str());
        data.setAudioPath(str());
    } else {
        data.setFps(30);
    }
    size_t n;
    if (!ok() || !count(kStringBytes, "strings", n)) return false;
    _strings.ensureCapacity(n);
    // The loop stops at the first failed read, so a truncated table does not fill up with
    // meaningless entries.
    for (size_t i = 0; i < n && ok(); ++i) _strings.add(str());
    return ok();
}

// Chooses the most helpful message for an input that readHeader turned down, and returns false in
// each case. It tries the version text at the expected place first, then the place where later
// formats keep it, then a plain input failure.
bool Reader::refuseVersion(const String &version, size_t versionAt) {
    constexpr const char *kRefusal = "unsupported skeleton version %s (3.8 binary files are read)";
    // The text is quoted only if versionDigits keeps its whole length and a major number can be
    // read from it. Arbitrary bytes that happen to decode as a string are therefore not shown as a
    // version.
    const String digits = version.buffer() ? versionDigits(version.buffer(), version.length()) : String();
    if (!_in.failed() && digits.length() == version.length() && versionMajor(digits) >= 0)
        return refuseAt(versionAt), fail(kRefusal, digits.buffer());
    // 4.0 and later start with an 8-byte hash where 3.8 has a string, the version string after it.
    constexpr size_t kLaterVersionAt = 8;
    // A second reader starting at byte 8 is used, so _in keeps its own position and failure state
    // for the checks below.
    BinaryInput later = _in.from(kLaterVersionAt);
    const char *text;
    size_t length;
    if (later.string(text, length) && text) {
        const String laterDigits = versionDigits(text, length);
        // Only a major version of 4 or more is believed at this place. The length comparison again
        // demands that the whole text is a version.
        if (laterDigits.length() == length && versionMajor(laterDigits) >= 4)
            return refuseAt(kLaterVersionAt), fail(kRefusal, laterDigits.buffer());
    }
    // Tested only after the look at the later layout. Reading a newer file as 3.8 can itself run
    // past the end, and reporting that first would hide the real reason, the version.
    if (!ok())
        return false;
    return refuseAt(versionAt), fail("no version text where a Spine 3.8 binary file has it");
}

// Reads the bones parents first. The first bone is the root and has no parent field; each later
// one names an earlier bone.
bool Reader::readBones(SkeletonData &data) {
    size_t n;
    if (!count(kBoneBytes, "bones", n)) return false;
    if (n == 0) return fail("skeleton has no bones");
    for (size_t i = 0; i < n; ++i) {
        String name;
        // The local String hides the member function of the same name, so the call needs this->.
        if (!this->name("bone", name)) return false;
        BoneData *parent = nullptr;
        size_t parentIndex;
        if (i > 0) {
            // Passing i as the limit allows only bones already read. Bone 3 may name 0, 1 or 2, so
            // a bone cannot be its own parent, no cycle can arise, and the lookup below finds an
            // existing entry.
            if (!index(i, "parent bone", parentIndex)) return false;
            parent = data.getBones()[parentIndex];
        }
        BoneValues v;
        v.rotation = _in.f32();
        v.x = _in.f32();
        v.y = _in.f32();
        v.scaleX = _in.f32();
        v.scaleY = _in.f32();
        v.shearX = _in.f32();
        v.shearY = _in.f32();
        v.length = _in.f32();
        int mode;
        // The floats are confirmed here in one go, before the transform mode is read and checked.
        if (!ok() || !enumeration(TransformMode_NoScaleOrReflection, "transform mode", mode)) return false;
        v.transformMode = static_cast<TransformMode>(mode);
        v.skinRequired = _in.boolean();
        BoneData *bone = addBone(data, name, parent, v);
        // The colour is written straight into the new bone, so it has to be read after addBone.
        // The ok() below covers it and the skin flag.
        if (_nonessential) rgba(bone->getColor());
        if (!ok()) return false;
    }
    _boneCount = n;
    return true;
}

// Reads the slots in file order. The position in the list becomes the slot's index, which skins,
// path constraints and timelines use later.
bool Reader::readSlots(SkeletonData &data) {
    size_t n;
    if (!count(kSlotBytes, "slots", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!this->name("slot", name)) return false;
        size_t bone;
        if (!index(data.getBones().size(), "slot bone", bone)) return false;
        auto *slot = new SlotData(static_cast<int>(i), name, *data.getBones()[bone]);
        // The slot goes into the skeleton before its remaining fields are read, so returning early
        // does not lose the pointer.
        data.getSlots().add(slot);
        rgba(slot->getColor());
        uint32_t dark = _in.i32();
        // All bits set means the slot has no dark colour. Otherwise the top byte is ignored and
        // the rest is red, green and blue: 0x00FF0000 gives 1, 0, 0. White as a dark colour is
        // still possible as 0x00FFFFFF.
        if (dark != 0xFFFFFFFFu) {
            slot->getDarkColor().set(float(dark >> 16 & 0xFF) / 255.0f, float(dark >> 8 & 0xFF) / 255.0f,
                                     float(dark & 0xFF) / 255.0f, 1);
            slot->setHasDarkColor(true);
        }
        const String *attachment;
        int blend;
        if (!ref(attachment) || !enumeration(BlendMode_Screen, "blend mode", blend)) return false;
        if (attachment) slot->setAttachmentName(*attachment);
        slot->setBlendMode(static_cast<BlendMode>(blend));
    }
    return true;
}

// Reads the fields that all three constraint kinds start with after the name: order, skin flag and
// bones. The bone vector is passed separately because each kind supplies its own getBones().
bool Reader::readConstraintCommon(SkeletonData &data, ConstraintData &c, Vector<BoneData *> &bones) {
    int32_t order = _in.varintPositive();
    if (!ok()) return false;
    if (order < 0) return fail("negative order of %s", c.getName().buffer());
    c.setOrder(static_cast<size_t>(order));
    c.setSkinRequired(_in.boolean());
    return boneList(data, "constraint bone", bones);
}

// Appends the bones named by a list of indices. An empty list is accepted and duplicates are kept;
// a caller with stricter needs, such as IK, checks the size afterwards.
bool Reader::boneList(SkeletonData &data, const char *what, Vector<BoneData *> &bones) {
    size_t n;
    if (!count(kIndexBytes, what, n)) return false;
    for (size_t i = 0; i < n; ++i) {
        size_t bone;
        if (!index(data.getBones().size(), what, bone)) return false;
        bones.add(data.getBones()[bone]);
    }
    return true;
}

// Reads IK, transform and path constraints as three lists in this order. Each constraint is added
// to the skeleton as soon as it exists and is then filled in, with the raw numbers passed through
// setIk, setTransform or setPath. The position in its own list is the index that skins and
// timelines refer to.
bool Reader::readConstraints(SkeletonData &data) {
    size_t n;
    if (!count(kIkBytes, "IK constraints", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!this->name("IK constraint", name)) return false;
        auto *c = new IkConstraintData(name);
        data.getIkConstraints().add(c);
        size_t target;
        if (!readConstraintCommon(data, *c, c->getBones())) return false;
        // Checked before the target is read, since an empty or longer list has already passed
        // boneList.
        if (c->getBones().size() < 1 || c->getBones().size() > 2)
            return fail("IK constraint needs one or two bones: %s", name.buffer());
        if (!index(data.getBones().size(), "IK target bone", target)) return false;
        c->setTarget(data.getBones()[target]);
        IkValues v;
        v.mix = _in.f32();
        v.softness = _in.f32();
        v.bendDirection = _in.s8();
        v.compress = _in.boolean();
        v.stretch = _in.boolean();
        v.uniform = _in.boolean();
        if (!ok()) return false;
        // Only the two signs are accepted, so 0 is an error and not a neutral value. The input is
        // confirmed first, so a truncated file is reported as truncated and not as a bad
        // direction.
        if (v.bendDirection != 1 && v.bendDirection != -1) return fail("bend direction %d", v.bendDirection);
        setIk(*c, v);
    }
    if (!count(kTransformBytes, "transform constraints", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!this->name("transform constraint", name)) return false;
        auto *c = new TransformConstraintData(name);
        data.getTransformConstraints().add(c);
        size_t target;
        if (!readConstraintCommon(data, *c, c->getBones()) ||
            !index(data.getBones().size(), "transform target bone", target))
            return false;
        c->setTarget(data.getBones()[target]);
        TransformValues v;
        v.local = _in.boolean();
        v.relative = _in.boolean();
        v.rotation = _in.f32();
        v.x = _in.f32();
        v.y = _in.f32();
        v.scaleX = _in.f32();
        v.scaleY = _in.f32();
        v.shearY = _in.f32();
        v.rotateMix = _in.f32();
        v.translateMix = _in.f32();
        v.scaleMix = _in.f32();
        v.shearMix = _in.f32();
        if (!ok()) return false;
        setTransform(*c, v);
    }
    if (!count(kPathBytes, "path constraints", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!this->name("path constraint", name)) return false;
        auto *c = new PathConstraintData(name);
        data.getPathConstraints().add(c);
        size_t target;
        int positionMode, spacingMode, rotateMode;
        // Unlike the other two kinds, a path constraint targets a slot, so the limit is the slot
        // count. The chain reads strictly from left to right, in file order.
        if (!readConstraintCommon(data, *c, c->getBones()) ||
            !index(data.getSlots().size(), "path target slot", target) ||
            !enumeration(PositionMode_Percent, "position mode", positionMode) ||
            !enumeration(SpacingMode_Percent, "spacing mode", spacingMode) ||
            !enumeration(RotateMode_ChainScale, "rotate mode", rotateMode))
            return false;
        c->setTarget(data.getSlots()[target]);
        PathValues v;
        v.positionMode = static_cast<PositionMode>(positionMode);
        v.spacingMode = static_cast<SpacingMode>(spacingMode);
        v.rotateMode = static_cast<RotateMode>(rotateMode);
        v.rotation = _in.f32();
        v.position = _in.f32();
        v.spacing = _in.f32();
        v.rotateMix = _in.f32();
        v.translateMix = _in.f32();
        if (!ok()) return false;
        // The modes and the raw position and spacing are passed together. The timeline reader
        // later asks this same constraint for its position and spacing scales, so it must be
        // complete by then.
        setPath(*c, v);
    }
    return true;
}

// Reads the unnamed default skin and then the named ones. Skin order matters, because deform
// timelines refer to skins by their position in the list.
bool Reader::readSkins(SkeletonData &data) {
    size_t slotEntries;
    if (!count(kSlotEntryBytes, "default skin slots", slotEntries)) return false;
    // A default skin is created only if it has slot entries. With it, index 0 is the default skin
    // and the first named skin is 1; without it, the first named skin is 0.
    if (slotEntries > 0) {
        auto *skin = new Skin(String("default"));
        data.getSkins().add(skin);
        data.setDefaultSkin(skin);
        for (size_t i = 0; i < slotEntries; ++i)
            if (!readSkin(data, *skin)) return false;
    }
    size_t n;
    if (!count(kSkinBytes, "skins", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        const String *name;
        if (!requiredRef("skin", name)) return false;
        auto *skin = new Skin(*name);
        data.getSkins().add(skin);
        if (!boneList(data, "skin bone", skin->getBones())) return false;
        // Reads one list of constraint indices for the skin. The limit and the getter belong to
        // the same constraint list and must match, since each kind has its own numbering; the
        // getter returns the common base type that the skin stores.
        auto addConstraints = [&](size_t limit, const char *what, auto get) {
            size_t m;
            if (!count(kIndexBytes, what, m)) return false;
            for (size_t k = 0; k < m; ++k) {
                size_t c;
                if (!index(limit, what, c)) return false;
                skin->getConstraints().add(get(c));
            }
            return true;
        };
        // The three lists are always present in the input, even when empty, and must be read in
        // this order.
        if (!addConstraints(data.getIkConstraints().size(), "skin IK constraint",
                            [&](size_t c) -> ConstraintData * { return data.getIkConstraints()[c]; }) ||
            !addConstraints(data.getTransformConstraints().size(), "skin transform constraint",
                            [&](size_t c) -> ConstraintData * { return data.getTransformConstraints()[c]; }) ||
            !addConstraints(data.getPathConstraints().size(), "skin path constraint",
                            [&](size_t c) -> ConstraintData * { return data.getPathConstraints()[c]; }))
            return false;
        size_t entries;
        if (!count(kSlotEntryBytes, "skin slots", entries)) return false;
        for (size_t k = 0; k < entries; ++k)
            if (!readSkin(data, *skin)) return false;
    }
    return true;
}

// One slot entry of a skin: the slot and its attachments.
bool Reader::readSkin(SkeletonData &data, Skin &skin) {
    size_t slotIndex, n;
    if (!index(data.getSlots().size(), "skin slot", slotIndex) || !count(kAttachmentBytes, "attachments", n))
        return false;
    for (size_t i = 0; i < n; ++i) {
        const String *key;
        // The key identifies the attachment within the slot and is required. It points into the
        // string table, so it stays valid while the attachment is read.
        if (!requiredRef("attachment key", key) || !readAttachment(data, skin, slotIndex, *key)) return false;
    }
    return true;
}

// Reads vertices in one of two layouts. Unweighted ones are plain x, y pairs and leave bones
// empty. Weighted ones store, per vertex, a bone count and the bone indices in bones, and x, y,
// weight for each bone in vertices. One vertex on bones 3 and 5 gives bones 2, 3, 5 and six
// floats. Later code tells the layouts apart by whether bones is empty.
bool Reader::readVertices(size_t vertexCount, Vector<float> &vertices, Vector<size_t> &bones) {
    bool weighted = _in.boolean();
    if (!ok()) return false;
    if (!weighted) {
        // The caller's count check used a smaller size or was made before other data was read, so
        // the two floats per vertex are checked again against what is left now.
        if (vertexCount > _in.remaining() / (2 * kFloatBytes))
            return fail("%zu vertices need more bytes than are left", vertexCount);
        vertices.ensureCapacity(vertexCount * 2);
        for (size_t i = 0; i < vertexCount * 2; ++i) vertices.add(_in.f32() * scale());
        return ok();
    }
    if (vertexCount > _in.remaining() / kWeightedVertexBytes)
        return fail("%zu vertices need more bytes than are left", vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) {
        size_t groups;
        if (!count(kWeightGroupBytes, "vertex weights", groups)) return false;
        bones.add(groups);
        for (size_t k = 0; k < groups; ++k) {
            size_t bone;
            if (!index(_boneCount, "vertex bone", bone)) return false;
            bones.add(bone);
            vertices.add(_in.f32() * scale());
            vertices.add(_in.f32() * scale());
            // The weight is a proportion and not a distance, so it alone is not multiplied by the
            // scale.
            vertices.add(_in.f32());
        }
    }
    return ok();
}

// Copies the vertex data into the attachment. The world length is two floats per vertex in both
// layouts: 4 vertices with 2 bones each hold 24 floats but have a world length of 8.
void Reader::setVertices(VertexAttachment &attachment, size_t vertexCount, Vector<float> &vertices,
                         Vector<size_t> &bones) {
    attachment.getVertices().clearAndAddAll(vertices);
    attachment.getBones().clearAndAddAll(bones);
    attachment.setWorldVerticesLength(static_cast<long>(vertexCount * 2));
}

// Reads one attachment of a skin. The fields are first collected in locals, and newAttachment is
// called only when the input has proved readable, so a truncated entry creates nothing. A null
// from newAttachment ends the read.
bool Reader::readAttachment(SkeletonData &data, Skin &skin, size_t slotIndex, const String &key) {
    const String *nameRef;
    if (!ref(nameRef)) return false;
    // A missing name falls back to the key, and further down a missing path falls back to the
    // name. With key "head" and neither of the others given, all three are "head".
    const String &name = nameRef ? *nameRef : key;
    uint8_t type = _in.u8();
    if (!ok()) return false;
    // Checked as a number before the cast, with Clipping as the highest kind, so the switch sees
    // only known values.
    if (type > static_cast<uint8_t>(AttachmentKind::Clipping)) return fail("unknown attachment type %u", type);
    auto kind = static_cast<AttachmentKind>(type);
    const String *pathRef = nullptr;
    Color color;
    Vector<float> vertices;
    Vector<size_t> bones;
    size_t vertexCount = 0;

    switch (kind) {
    case AttachmentKind::Region: {
        if (!ref(pathRef)) return false;
        RegionValues v;
        v.rotation = _in.f32();
        v.x = _in.f32();
        v.y = _in.f32();
        v.scaleX = _in.f32();
        v.scaleY = _in.f32();
        v.width = _in.f32();
        v.height = _in.f32();
        rgba(color);
        if (!ok()) return false;
        const String &path = pathRef ? *pathRef : name;
        auto *region = static_cast<RegionAttachment *>(newAttachment(kind, skin, slotIndex, key, name, path));
        if (!region) return false;
        region->setPath(path);
        region->getColor().set(color);
        // Runs last, after the path and colour are set, and receives the numbers as they were
        // read.
        finishRegion(*region, v);
        return true;
    }
    case AttachmentKind::Mesh: {
        if (!ref(pathRef)) return false;
        rgba(color);
        if (!count(kFloatBytes * 2, "mesh vertices", vertexCount)) return false;
        // Triangle and edge indices are stored as 16-bit values, so a larger mesh could not
        // address all its vertices.
        if (vertexCount > kMaxMeshVertices) return fail("mesh has more than 65535 vertices");
        Vector<float> uvs;
        uvs.ensureCapacity(vertexCount * 2);
        for (size_t i = 0; i < vertexCount * 2; ++i) uvs.add(_in.f32());
        size_t triangleCount;
        if (!ok() || !count(kShortBytes, "triangle indices", triangleCount)) return false;
        Vector<unsigned short> triangles;
        triangles.ensureCapacity(triangleCount);
        // Storing the value as unsigned short gives indices above 32767 back their meaning: the
        // bit pattern 0x9C40 is -25536 as a signed number and 40000 here.
        for (size_t i = 0; i < triangleCount; ++i) triangles.add(_in.s16());
        if (!readVertices(vertexCount, vertices, bones)) return false;
        // The hull follows the vertices in the input but is judged only after the ok() below, when
        // a negative value cannot be the result of a failed read.
        int32_t hull = _in.varintPositive();
        Vector<unsigned short> edges;
        float width = 0, height = 0;
        // Edges and size are present only with nonessential data. Otherwise the mesh gets no edges
        // and a width and height of 0.
        if (_nonessential) {
            size_t edgeCount;
            if (!count(kShortBytes, "edges", edgeCount)) return false;
            edges.ensureCapacity(edgeCount);
            for (size_t i = 0; i < edgeCount; ++i) edges.add(_in.s16());
            width = _in.f32();
            height = _in.f32();
        }
        if (!ok()) return false;
        if (hull < 0) return fail("negative mesh hull");
        const String &path = pathRef ? *pathRef : name;
        auto *mesh = static_cast<MeshAttachment *>(newAttachment(kind, skin, slotIndex, key, name, path));
        if (!mesh) return false;
        mesh->setPath(path);
        mesh->getColor().set(color);
        mesh->getRegionUVs().clearAndAddAll(uvs);
        mesh->getTriangles().clearAndAddAll(triangles);
        mesh->getEdges().clearAndAddAll(edges);
        mesh->setWidth(width * scale());
        mesh->setHeight(height * scale());
        setVertices(*mesh, vertexCount, vertices, bones);
        // The mesh must be completely filled before this call, which takes the hull count and has
        // the final say on success.
        return finishMesh(*mesh, static_cast<size_t>(hull));
    }
    case AttachmentKind::LinkedMesh: {
        const String *skinRef, *parentRef;
        if (!ref(pathRef)) return false;
        rgba(color);
        // The skin is optional and the parent is not. An absent skin is passed on as a default
        // String.
        if (!ref(skinRef) || !requiredRef("linked mesh parent", parentRef)) return false;
        bool inheritDeform = _in.boolean();
        float width = 0, height = 0;
        if (_nonessential) {
            width = _in.f32();
            height = _in.f32();
        }
        if (!ok()) return false;
        const String &path = pathRef ? *pathRef : name;
        auto *mesh = static_cast<MeshAttachment *>(newAttachment(kind, skin, slotIndex, key, name, path));
        if (!mesh) return false;
        mesh->setPath(path);
        mesh->getColor().set(color);
        mesh->setWidth(width * scale());
        mesh->setHeight(height * scale());
        // The linked mesh has no vertices of its own in the input. It is noted here with its
        // parent's key and slot, and read() has it resolved after all skins are loaded.
        addLinkedMesh(*mesh, skinRef ? *skinRef : String(), slotIndex, *parentRef, inheritDeform);
        return true;
    }
    case AttachmentKind::Point: {
        // Declarators in one declaration are evaluated in order, so the three reads follow the
        // file. Written as arguments of one call, their order would not be guaranteed.
        float rotation = _in.f32(), x = _in.f32(), y = _in.f32();
        if (_nonessential) rgba(color);
        if (!ok()) return false;
        // A point has no path field, so the name is passed for both.
        auto *point = static_cast<PointAttachment *>(newAttachment(kind, skin, slotIndex, key, name, name));
        if (!point) return false;
        if (_nonessential) point->getColor().set(color);
        finishPoint(*point, x, y, rotation);
        return true;
    }
    case AttachmentKind::BoundingBox:
    case AttachmentKind::Path:
    case AttachmentKind::Clipping:
        // These three kinds share most of their layout and continue below the switch; the other
        // kinds have returned by now.
        break;
    }

    // The vertex attachments without a region.
    bool closed = false, constantSpeed = false;
    size_t endSlot = 0;
    // The fields of paths and clipping attachments come before the vertex count, so they are read
    // here and kept until the attachment exists.
    if (kind == AttachmentKind::Path) {
        closed = _in.boolean();
        constantSpeed = _in.boolean();
    } else if (kind == AttachmentKind::Clipping && !index(data.getSlots().size(), "clipping end slot", endSlot)) {
        return false;
    }
    // One byte per vertex is all that can be demanded before the weighted flag is known.
    // readVertices applies the tighter check.
    if (!count(kWeightedVertexBytes, "vertices", vertexCount) || !readVertices(vertexCount, vertices, bones))
        return false;
    Vector<float> lengths;
    if (kind == AttachmentKind::Path) {
        // The input holds one length for every three vertices and no count for them. 12 vertices
        // mean 4 lengths, and a remainder is dropped by the integer division.
        size_t n = vertexCount / 3;
        if (n > _in.remaining() / kFloatBytes) return fail("%zu path lengths need more bytes than are left", n);
        for (size_t i = 0; i < n; ++i) lengths.add(_in.f32() * scale());
    }
    if (_nonessential) rgba(color);
    if (!ok()) return false;
    Attachment *attachment = newAttachment(kind, skin, slotIndex, key, name, name);
    if (!attachment) return false;
    // The cast holds because only path, clipping and bounding box attachments get this far, and
    // all of them are vertex attachments.
    setVertices(*static_cast<VertexAttachment *>(attachment), vertexCount, vertices, bones);
    if (kind == AttachmentKind::Path) {
        auto *path = static_cast<PathAttachment *>(attachment);
        path->setClosed(closed);
        path->setConstantSpeed(constantSpeed);
        path->getLengths().clearAndAddAll(lengths);
        if (_nonessential) path->getColor().set(color);
    } else if (kind == AttachmentKind::Clipping) {
        auto *clip = static_cast<ClippingAttachment *>(attachment);
        clip->setEndSlot(data.getSlots()[endSlot]);
        if (_nonessential) clip->getColor().set(color);
    } else if (_nonessential) {
        static_cast<BoundingBoxAttachment *>(attachment)->getColor().set(color);
    }
    // These kinds have no finishing helper of their own, so configure is called directly once
    // every field is set.
    configure(*attachment);
    return true;
}

// Reads the event definitions. Their position in the list is the index used by the event keys of
// the animations.
bool Reader::readEvents(SkeletonData &data) {
    size_t n;
    if (!count(kEventBytes, "events", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        const String *name;
        if (!requiredRef("event", name)) return false;
        EventValues v;
        v.intValue = _in.varintZigZag();
        v.floatValue = _in.f32();
        String string = str();
        String audio = str();
        // Volume and balance are in the input only for events with an audio path. Otherwise they
        // keep the initial values of EventValues.
        if (audio.buffer()) {
            v.volume = _in.f32();
            v.balance = _in.f32();
        }
        if (!ok()) return false;
        addEventData(data, *name, v, string, audio);
    }
    return true;
}

bool Reader::frames(size_t frameBytes, size_t &n) {
    if (!count(frameBytes, "frames", n)) return false;
    // A timeline that is present must have a key. keys() would accept zero keys and leave a
    // timeline with nothing in it.
    return n > 0 ? true : fail("timeline without frames");
}

template <typename T, typename ReadKey>
bool Reader::keys(T &timeline, size_t n, float &duration, ReadKey readKey) {
    float last = 0;
    for (size_t i = 0; i < n; ++i) {
        float time = _in.f32();
        if (!ok()) return false;
        // The first key is not compared, so the initial 0 in last is no lower bound for it.
        if (i > 0 && time < last) return fail("keys out of time order");
        last = time;
        if (!readKey(static_cast<int>(i), time) || !ok()) return false;
        // Resolved at compile time. Attachment, draw order and event timelines have no curve data,
        // and the call would not compile for them.
        if constexpr (std::is_base_of_v<CurveTimeline, T>) {
            if (!curve(timeline, i, n)) return false;
        }
    }
    // Since times do not decrease, the last one is the largest. A timeline ending at 2.0 raises a
    // duration of 1.5 to 2.0, and one ending at 1.0 leaves it alone.
    if (last > duration) duration = last;
    return true;
}

// Reads how values move from this key to the next. Type 1 is stepped, type 2 is a curve with two
// control points, and type 0 has no data and leaves the timeline's own setting for that frame.
bool Reader::curve(CurveTimeline &timeline, size_t frame, size_t frameCount) {
    // The last key has no next one, so the input holds no curve type there. With 3 frames, only
    // frames 0 and 1 are followed by one; reading it for frame 2 would consume the next timeline's
    // first byte.
    if (frame + 1 == frameCount) return true;
    uint8_t type = _in.u8();
    if (!ok()) return false;
    if (type == 1) {
        timeline.setStepped(frame);
    } else if (type == 2) {
        float cx1 = _in.f32(), cy1 = _in.f32(), cx2 = _in.f32(), cy2 = _in.f32();
        if (!ok()) return false;
        timeline.setCurve(frame, cx1, cy1, cx2, cy2);
    } else if (type != 0) {
        return fail("unknown curve type %u", type);
    }
    return true;
}

// Runs the sections of one animation in file order. They share one duration, which ends up as the
// latest key time of all its timelines.
bool Reader::readAnimation(SkeletonData &data) {
    String name;
    if (!this->name("animation", name)) return false;
    float duration = 0;
    if (!readSlotTimelines(data, duration) || !readBoneTimelines(data, duration) ||
        !readConstraintTimelines(data, duration) || !readDeformTimelines(data, duration) ||
        !readDrawOrderAndEvents(data, duration))
        return false;
    // Takes no timelines as an argument: they were registered one by one through added() while the
    // sections were read.
    addAnimation(data, name, duration);
    return true;
}

// Reads the nested lists used for slots, bones and path constraints and hands each timeline to the
// callback, which creates it and must read all its keys. The frameBytes table is indexed by type,
// so it needs lastType + 1 entries.
bool Reader::readTimelineGroups(size_t limit, const char *what, int lastType, const size_t *frameBytes,
                                const std::function<bool(size_t owner, int type, size_t frames)> &readTimeline) {
    size_t groups;
    if (!count(kGroupBytes, what, groups)) return false;
    for (size_t g = 0; g < groups; ++g) {
        size_t owner, timelines;
        if (!index(limit, what, owner) || !count(kTimelineBytes, what, timelines)) return false;
        for (size_t t = 0; t < timelines; ++t) {
            uint8_t type = _in.u8();
            size_t n;
            if (!ok()) return false;
            // Has to come before the table lookup below, which would otherwise read past the end
            // of frameBytes.
            if (type > lastType) return fail("unknown %s type %u", what, type);
            if (!frames(frameBytes[type], n) || !readTimeline(owner, type, n)) return false;
        }
    }
    return true;
}

bool Reader::readSlotTimelines(SkeletonData &data, float &duration) {
    // The order of entries is the order of the type numbers: attachment 0, colour 1, two colours
    // 2.
    static const size_t frameBytes[] = {kAttachmentFrameBytes, kColorFrameBytes, kTwoColorFrameBytes};
    return readTimelineGroups(data.getSlots().size(), "slot timeline", 2, frameBytes, [&](size_t slot, int type, size_t n) {
        if (type == 0) {
            auto *timeline = added(new AttachmentTimeline(static_cast<int>(n)));
            timeline->setSlotIndex(slot);
            return keys(*timeline, n, duration, [&](int i, float time) {
                const String *attachment;
                if (!ref(attachment)) return false;
                // A key without a reference still counts as a key and stores a default String as
                // the attachment name.
                timeline->setFrame(i, time, attachment ? *attachment : String());
                return true;
            });
        }
        if (type == 1) {
            auto *timeline = added(new ColorTimeline(static_cast<int>(n)));
            timeline->setSlotIndex(static_cast<int>(slot));
            return keys(*timeline, n, duration, [&](int i, float time) {
                Color c;
                rgba(c);
                timeline->setFrame(i, time, c.r, c.g, c.b, c.a);
                return true;
            });
        }
        auto *timeline = added(new TwoColorTimeline(static_cast<int>(n)));
        timeline->setSlotIndex(static_cast<int>(slot));
        return keys(*timeline, n, duration, [&](int i, float time) {
            Color light;
            rgba(light);
            // All bits set has no special meaning here, unlike in readSlots: it is read as white.
            // The top byte is ignored.
            uint32_t dark = _in.i32();
            timeline->setFrame(i, time, light.r, light.g, light.b, light.a, float(dark >> 16 & 0xFF) / 255.0f,
                               float(dark >> 8 & 0xFF) / 255.0f, float(dark & 0xFF) / 255.0f);
            return true;
        });
    });
}

bool Reader::readBoneTimelines(SkeletonData &data, float &duration) {
    // Indexed by type: rotate 0, translate 1, scale 2, shear 3. The last three share a layout of
    // time, x and y.
    static const size_t frameBytes[] = {kRotateFrameBytes, kTranslateFrameBytes, kTranslateFrameBytes,
                                        kTranslateFrameBytes};
    return readTimelineGroups(data.getBones().size(), "bone timeline", 3, frameBytes, [&](size_t bone, int type, size_t n) {
        if (type == 0) {
            auto *timeline = added(new RotateTimeline(static_cast<int>(n)));
            timeline->setBoneIndex(static_cast<int>(bone));
            return keys(*timeline, n, duration, [&](int i, float time) {
                timeline->setFrame(i, time, _in.f32());
                return true;
            });
        }
        // Scale and shear timelines are handled through the translate type, which lets all three
        // share one key loop.
        TranslateTimeline *timeline;
        float valueScale = 1;
        if (type == 1) {
            timeline = new TranslateTimeline(static_cast<int>(n));
            // Only translation is a distance and follows the skeleton scale. With a scale of 0.5 a
            // translation of 10 becomes 5, while a scale key of 2 stays 2.
            valueScale = scale();
        } else if (type == 2) {
            timeline = new ScaleTimeline(static_cast<int>(n));
        } else {
            timeline = new ShearTimeline(static_cast<int>(n));
        }
        added(timeline)->setBoneIndex(static_cast<int>(bone));
        return keys(*timeline, n, duration, [&](int i, float time) {
            float x = _in.f32() * valueScale, y = _in.f32() * valueScale;
            timeline->setFrame(i, time, x, y);
            return true;
        });
    });
}

// IK and transform entries hold exactly one timeline each and no type byte: the constraint index,
// the frame count and the keys. Path constraints have several kinds and go through
// readTimelineGroups.
bool Reader::readConstraintTimelines(SkeletonData &data, float &duration) {
    size_t groups;
    if (!count(kGroupBytes, "IK timelines", groups)) return false;
    for (size_t g = 0; g < groups; ++g) {
        size_t c, n;
        if (!index(data.getIkConstraints().size(), "timeline IK constraint", c) || !frames(kIkFrameBytes, n))
            return false;
        auto *timeline = added(new IkConstraintTimeline(static_cast<int>(n)));
        timeline->setIkConstraintIndex(static_cast<int>(c));
        bool read = keys(*timeline, n, duration, [&](int i, float time) {
            // Softness is a distance and is scaled, while the mix is a proportion and is not.
            float mix = _in.f32(), softness = _in.f32() * scale();
            int bend = _in.s8();
            bool compress = _in.boolean(), stretch = _in.boolean();
            // Confirms the input before judging the bend direction, so a truncated key is reported
            // as truncation.
            if (!ok()) return false;
            if (bend != 1 && bend != -1) return fail("bend direction %d", bend);
            timeline->setFrame(i, time, mix, softness, bend, compress, stretch);
            return true;
        });
        if (!read) return false;
    }
    if (!count(kGroupBytes, "transform timelines", groups)) return false;
    for (size_t g = 0; g < groups; ++g) {
        size_t c, n;
        if (!index(data.getTransformConstraints().size(), "timeline transform constraint", c) ||
            !frames(kTransformFrameBytes, n))
            return false;
        auto *timeline = added(new TransformConstraintTimeline(static_cast<int>(n)));
        timeline->setTransformConstraintIndex(static_cast<int>(c));
        bool read = keys(*timeline, n, duration, [&](int i, float time) {
            float rotate = _in.f32(), translate = _in.f32(), scaleMix = _in.f32(), shear = _in.f32();
            timeline->setFrame(static_cast<size_t>(i), time, rotate, translate, scaleMix, shear);
            return true;
        });
        if (!read) return false;
    }
    static const size_t frameBytes[] = {kPathPositionFrameBytes, kPathPositionFrameBytes, kPathMixFrameBytes};
    return readTimelineGroups(data.getPathConstraints().size(), "path timeline", 2, frameBytes, [&](size_t c, int type, size_t n) {
        if (type == 2) {
            auto *timeline = added(new PathConstraintMixTimeline(static_cast<int>(n)));
            timeline->setPathConstraintIndex(static_cast<int>(c));
            return keys(*timeline, n, duration, [&](int i, float time) {
                float rotate = _in.f32(), translate = _in.f32();
                timeline->setFrame(i, time, rotate, translate);
                return true;
            });
        }
        PathConstraintData &constraint = *data.getPathConstraints()[c];
        PathConstraintPositionTimeline *timeline;
        float valueScale;
        if (type == 1) {
            timeline = new PathConstraintSpacingTimeline(static_cast<int>(n));
            // The factor depends on the constraint, so it is asked for once per timeline and then
            // applied to every key. The same holds for the position below.
            valueScale = pathSpacingScale(constraint);
        } else {
            timeline = new PathConstraintPositionTimeline(static_cast<int>(n));
            valueScale = pathPositionScale(constraint);
        }
        added(timeline)->setPathConstraintIndex(static_cast<int>(c));
        return keys(*timeline, n, duration, [&](int i, float time) {
            timeline->setFrame(i, time, _in.f32() * valueScale);
            return true;
        });
    });
}

// Reads deform keys nested by skin, slot and attachment. Every timeline is tied to an attachment
// that already exists, whose vertex layout decides how long a frame is.
bool Reader::readDeformTimelines(SkeletonData &data, float &duration) {
    size_t skins;
    if (!count(kGroupBytes, "deform skins", skins)) return false;
    // Declared outside the loops so that their storage is reused from key to key. The code clears
    // given for each key and leaves values to deformFrame.
    Vector<float> given, values;
    for (size_t s = 0; s < skins; ++s) {
        size_t skinIndex, slots;
        if (!index(data.getSkins().size(), "deform skin", skinIndex) || !count(kGroupBytes, "deform slots", slots))
            return false;
        Skin &skin = *data.getSkins()[skinIndex];
        for (size_t sl = 0; sl < slots; ++sl) {
            size_t slotIndex, attachments;
            if (!index(data.getSlots().size(), "deform slot", slotIndex) ||
                !count(kTimelineBytes, "deform attachments", attachments))
                return false;
            for (size_t a = 0; a < attachments; ++a) {
                const String *key;
                size_t n;
                if (!requiredRef("deform attachment", key)) return false;
                // The result is null both when the skin has no such attachment and when it is one
                // without vertices, such as a region. Both are refused below.
                auto *attachment = dynamic_cast<VertexAttachment *>(skin.getAttachment(slotIndex, *key));
                if (!attachment) return fail("deform attachment not found: %s", key->buffer());
                bool weighted = attachment->getBones().size() != 0;
                size_t setupLength = attachment->getVertices().size();
                // A deform moves x and y but not weights, so weighted data counts two of every
                // three floats: a setup of 24 gives 16. A key of a few bytes can stand for a full
                // frame, so expand gets the frame count and length and can refuse before the
                // timeline is allocated.
                if (!frames(kDeformFrameBytes, n) || !expand(n, weighted ? setupLength / 3 * 2 : setupLength))
                    return false;
                auto *timeline = added(new DeformTimeline(static_cast<int>(n)));
                timeline->setSlotIndex(static_cast<int>(slotIndex));
                timeline->setAttachment(attachment);
                bool read = keys(*timeline, n, duration, [&](int i, float time) {
                    size_t valueCount, start = 0;
                    if (!count(kFloatBytes, "deform vertices", valueCount)) return false;
                    given.clear();
                    // The start offset is in the input only if values follow. A key with no values
                    // passes a null buffer and a count of 0 to deformFrame.
                    if (valueCount > 0) {
                        int32_t v = _in.varintPositive();
                        if (!ok()) return false;
                        if (v < 0) return fail("negative deform start");
                        start = static_cast<size_t>(v);
                        given.ensureCapacity(valueCount);
                        for (size_t k = 0; k < valueCount; ++k) given.add(_in.f32());
                        if (!ok()) return false;
                    }
                    // Combines the attachment with the partial list of values into the complete
                    // frame in values, and may refuse the range given by start and valueCount.
                    if (!deformFrame(*attachment, start, valueCount ? given.buffer() : nullptr, valueCount, values))
                        return false;
                    timeline->setFrame(i, time, values);
                    return true;
                });
                if (!read) return false;
            }
        }
    }
    return true;
}

// Reads at most one draw order timeline and one event timeline per animation. Here a count of 0 is
// normal and means that no timeline is created, so frames() is not used.
bool Reader::readDrawOrderAndEvents(SkeletonData &data, float &duration) {
    size_t n;
    if (!count(kDrawOrderKeyBytes, "draw order keys", n)) return false;
    if (n > 0) {
        size_t slotCount = data.getSlots().size();
        // Each frame holds an order for all slots, however few the key changes, so the total size
        // is put to expand before allocating.
        if (!expand(n, slotCount)) return false;
        auto *timeline = added(new DrawOrderTimeline(static_cast<int>(n)));
        Vector<int> pairs, order;
        bool read = keys(*timeline, n, duration, [&](int i, float time) {
            size_t changed;
            if (!count(kChangedSlotBytes, "changed slots", changed)) return false;
            pairs.clear();
            for (size_t k = 0; k < changed; ++k) {
                // Two numbers are added per changed slot, so changed counts pairs and not
                // integers. They are not checked here; drawOrderFrame gets the slot count with
                // them and can refuse.
                pairs.add(_in.varintPositive());
                pairs.add(_in.varintPositive());
            }
            if (!ok() || !drawOrderFrame(slotCount, pairs.buffer(), changed, order)) return false;
            timeline->setFrame(static_cast<size_t>(i), time, order);
            return true;
        });
        if (!read) return false;
    }
    if (!count(kEventKeyBytes, "event keys", n)) return false;
    if (n == 0) return true;
    auto *timeline = added(new EventTimeline(static_cast<int>(n)));
    return keys(*timeline, n, duration, [&](int i, float time) {
        size_t eventIndex;
        // The event's definition is needed to read the rest of the key, because it decides whether
        // volume and balance follow.
        if (!index(data.getEvents().size(), "event", eventIndex)) return false;
        EventData &eventData = *data.getEvents()[eventIndex];
        EventValues v;
        v.intValue = _in.varintZigZag();
        v.floatValue = _in.f32();
        String string;
        bool hasString = _in.boolean();
        if (hasString) string = str();
        // The same audio path test as in readEvents, made on the definition. The key itself has no
        // flag for these fields, so both places must agree or the following keys are misread.
        if (eventData.getAudioPath().buffer()) {
            v.volume = _in.f32();
            v.balance = _in.f32();
        }
        if (!ok()) return false;
        // A null pointer tells newEvent that the key brought no string of its own, which an empty
        // String could not express clearly.
        timeline->setFrame(static_cast<size_t>(i), newEvent(time, eventData, v, hasString ? &string : nullptr));
        return true;
    });
}

} // namespace

// Loads the file and parses it from memory, with the path also serving as the name of the source.
// Returns null if the file cannot be read or the parse fails.
SkeletonData *SkeletonBinary::readSkeletonDataFile(const String &path) {
    int length;
    // Cleared first, so that a failed file read does not leave the name from an earlier call.
    _source = String();
    char *bytes = readFile(path, length);
    if (!bytes) return nullptr;
    SkeletonData *data = readSkeletonData(reinterpret_cast<const unsigned char *>(bytes), length, path);
    // Reached after success and failure alike, since readSkeletonData reports errors through its
    // result. The buffer must stay alive until the parse is over.
    SpineExtension::free(bytes, __FILE__, __LINE__);
    return data;
}

// Parses a buffer that the caller keeps and frees. The preconditions are tested before the input
// and the reader are set up.
SkeletonData *SkeletonBinary::readSkeletonData(const unsigned char *binary, int length, const String &name) {
    _source = name;
    // A negative length must be caught here, because the cast to size_t below would turn it into a
    // huge size.
    if (!binary || length <= 0) return refuse("No skeleton binary data");
    if (!_attachmentLoader) return refuse("No attachment loader");
    BinaryInput in(binary, static_cast<size_t>(length));
    // The reader keeps references to the input, the loader and the error text. It is used only
    // within this call, while all three are alive.
    Reader reader(in, *_attachmentLoader, _scale, _error);
    // build() supplies the SkeletonData that the callback fills, and its outcome passes through
    // built() to become the return value.
    return built(SkeletonBuilder::build(_error, "Invalid skeleton binary",
                                        [&](SkeletonData &data) { return reader.read(data); }));
}

} // namespace spine
