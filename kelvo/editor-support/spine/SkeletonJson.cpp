/*
 * Turns skeleton JSON into a SkeletonData. readSkeletonDataFile loads the text, readSkeletonData
 * parses it with rapidjson, and a Reader walks the tree inside SkeletonBuilder::build, which
 * supplies the data object and gives null if the walk fails. The sections are read in a fixed
 * order because later ones look up bones, slots, constraints, skins and events of earlier ones by
 * name. A reading step returns false once something is wrong, usually through fail, and its
 * callers stop at once. New objects are handed to the data or the builder before more is read, so
 * an early return does not leak them.
 */
#include "kelvo/editor-support/spine/SkeletonJson.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/Event.h"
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

#include <rapidjson/document.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace spine {

namespace {

// rapidjson's blocks come from the extension like every other block of the runtime.
struct ExtensionAllocator {
    // Tells rapidjson that blocks have to be given back through Free; with false it would take the
    // allocator for one that releases its memory as a whole.
    static const bool kNeedFree = true;
    // rapidjson expects null for a request of zero bytes.
    void *Malloc(size_t size) { return size ? SpineExtension::alloc<char>(size, __FILE__, __LINE__) : nullptr; }
    // The old size rapidjson passes is not needed here. A new size of 0 means free and return
    // null, in line with Malloc.
    void *Realloc(void *ptr, size_t, size_t newSize) {
        if (newSize == 0) {
            Free(ptr);
            return nullptr;
        }
        return SpineExtension::realloc(static_cast<char *>(ptr), newSize, __FILE__, __LINE__);
    }
    static void Free(void *ptr) {
        if (ptr) SpineExtension::free(ptr, __FILE__, __LINE__);
    }
};
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<ExtensionAllocator>,
                                            ExtensionAllocator>;
using Json = Document::ValueType;

// Null both for a missing key and for a value that is not an object, so the getters built on it
// can be called on any node without a check first.
const Json *member(const Json &object, const char *key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The pointer goes into the document's memory and lasts as long as the document. A value of
// another type counts as missing. Being a plain C string it ends at the first NUL for its reader,
// so names that are looked up go through text or getText instead.
const char *getString(const Json &object, const char *key, const char *fallback) {
    const Json *v = member(object, key);
    return v && v->IsString() ? v->GetString() : fallback;
}

// Every byte of a JSON string: a "\u0000" is part of a name like any other character, as it is in
// the names scripts look up.
String text(const Json &v) {
    return String(v.GetString(), static_cast<size_t>(v.GetStringLength()));
}

// A string member, or null.
const Json *getStringMember(const Json &object, const char *key) {
    const Json *v = member(object, key);
    return v && v->IsString() ? v : nullptr;
}

// The text of a string member; otherwise fallback's, or a string without text when there is none.
String getText(const Json &object, const char *key, const char *fallback = nullptr) {
    // Callers test buffer() for null to tell that a required member is missing, which works
    // because the result has no text when neither the member nor a fallback exists.
    if (const Json *v = getStringMember(object, key))
        return text(*v);
    return fallback ? String(fallback) : String();
}

// A value that is not a number is treated like a missing one: "x": "5" gives the fallback and no
// error. Where a wrong value has to be refused, callers use asInt or check IsNumber themselves.
float getFloat(const Json &object, const char *key, float fallback) {
    const Json *v = member(object, key);
    return v && v->IsNumber() ? static_cast<float>(v->GetDouble()) : fallback;
}

bool getBool(const Json &object, const char *key, bool fallback) {
    const Json *v = member(object, key);
    return v && v->IsBool() ? v->GetBool() : fallback;
}

// Null also when the member exists with another type, so an optional section of the wrong type is
// skipped like an absent one. Code that wants an error for it fetches the node with member and
// checks the type.
const Json *getArray(const Json &object, const char *key) {
    const Json *v = member(object, key);
    return v && v->IsArray() ? v : nullptr;
}

const Json *getObject(const Json &object, const char *key) {
    const Json *v = member(object, key);
    return v && v->IsObject() ? v : nullptr;
}

// A whole number within [lo, hi].
bool asInt(const Json &v, long lo, long hi, long &out) {
    // The range is tested before the cast, since converting a double that does not fit a long is
    // undefined. 2.0 passes as 2 and 2.5 is refused. On failure out keeps its value, and a range
    // with hi below lo, such as 0 to -1 for an empty list, accepts nothing.
    if (!v.IsNumber()) return false;
    double d = v.GetDouble();
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) || std::floor(d) != d) return false;
    out = static_cast<long>(d);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "RRGGBBAA" or "RRGGBB" into channels; false when malformed.
bool parseColor(const char *text, int channels, float *out) {
    // The second digit of a pair is read only if the first was valid, so a text that ends early is
    // not read past its NUL. "FF8000" with three channels gives 1, 128/255 and 0.
    for (int i = 0; i < channels; ++i) {
        int hi = hexDigit(text[i * 2]);
        int lo = hi < 0 ? -1 : hexDigit(text[i * 2 + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    // The text has to end right here: eight digits are refused for three channels, and six fail
    // already in the loop for four.
    return text[channels * 2] == '\0';
}

// Decodes one document and is then done with: the bone count here and the builder's pending linked
// meshes, timelines and entry total belong to a single read.
class Reader : public SkeletonBuilder {
public:
    using SkeletonBuilder::SkeletonBuilder;

    bool read(const Json &root, SkeletonData &data);

private:
    bool readColor(const Json &object, const char *key, Color &color);
    bool readBones(const Json &root, SkeletonData &data);
    bool readSlots(const Json &root, SkeletonData &data);
    bool readBoneList(const Json &object, SkeletonData &data, Vector<BoneData *> &bones, const char *owner);
    bool readConstraints(const Json &root, SkeletonData &data);
    bool readSkins(const Json &root, SkeletonData &data);
    bool readSkin(const String &name, const Json *skinMap, const Json *attachments, SkeletonData &data);
    bool readAttachment(const Json &map, Skin &skin, size_t slotIndex, const String &key, SkeletonData &data);
    bool readVertices(const Json &map, VertexAttachment &attachment, size_t verticesLength);
    bool readEvents(const Json &root, SkeletonData &data);
    bool readAnimation(const String &name, const Json &map, SkeletonData &data);
    bool readCurve(const Json &key, CurveTimeline &timeline, size_t frameIndex);
    bool keyTimes(const Json &keys, const char *what, float &duration);

    // Number of bones once readBones has finished; readVertices checks bone indices against it.
    size_t _skeletonBones = 0;
};

// A missing color, or one that is not a string, leaves the object's present color and counts as
// success. Alpha is required, so "FF8000FF" is accepted and "FF8000" is an error.
bool Reader::readColor(const Json &object, const char *key, Color &color) {
    const char *hex = getString(object, key, nullptr);
    if (!hex)
        return true;
    float c[4];
    if (!parseColor(hex, 4, c))
        return fail("Invalid color: %s", hex);
    color.set(c[0], c[1], c[2], c[3]);
    return true;
}

// The sections depend on each other: slots name bones, constraints name bones and slots, skins
// name slots and constraints, and animations name nearly everything. Changing the order makes
// lookups fail on valid input.
bool Reader::read(const Json &root, SkeletonData &data) {
    if (!root.IsObject()) return fail("Skeleton JSON is not an object");
    // The header object is optional. Without it the version check is skipped and the size, the
    // paths and the frame rate keep the defaults of SkeletonData.
    if (const Json *skeleton = getObject(root, "skeleton")) {
        data.setHash(getText(*skeleton, "hash"));
        data.setVersion(getText(*skeleton, "spine"));
        // 4.0 changed the keys and curves of the timelines: read as 3.8, such a file may load and
        // pose wrongly rather than fail.
        const String &version = data.getVersion();
        // "4.2.22-beta" becomes "4.2.22" with major number 4 and is refused, while "3.8.99"
        // passes. A text that does not start with a number and a dot gives -1 and is read on, as
        // is a header without a version.
        const String digits = version.buffer() ? versionDigits(version.buffer(), version.length()) : String();
        if (versionMajor(digits) >= 4)
            return fail("unsupported skeleton version %s (JSON of Spine 3.8 and earlier is read)", digits.buffer());
        data.setX(getFloat(*skeleton, "x", 0));
        data.setY(getFloat(*skeleton, "y", 0));
        data.setWidth(getFloat(*skeleton, "width", 0));
        data.setHeight(getFloat(*skeleton, "height", 0));
        data.setFps(getFloat(*skeleton, "fps", 30));
        data.setImagesPath(getText(*skeleton, "images"));
        data.setAudioPath(getText(*skeleton, "audio"));
    }
    if (!readBones(root, data)) return false;
    // Taken before the skins are read, because their weighted vertices need the limit.
    _skeletonBones = data.getBones().size();
    if (!readSlots(root, data) || !readConstraints(root, data)) return false;
    // Linked meshes wait until the last skin is in, since a mesh may name a parent in a skin that
    // comes later. They are resolved before the animations, whose deform keys are measured against
    // the attachment's vertices.
    if (!readSkins(root, data) || !resolveLinkedMeshes(data) || !readEvents(root, data)) return false;
    if (const Json *animations = getObject(root, "animations")) {
        for (auto it = animations->MemberBegin(); it != animations->MemberEnd(); ++it)
            if (!readAnimation(text(it->name), it->value, data))
                return false;
    }
    return true;
}

bool Reader::readBones(const Json &root, SkeletonData &data) {
    const Json *bones = getArray(root, "bones");
    if (!bones) return fail("Skeleton has no bones");
    // The place in this table is cast to TransformMode, so the entries have to stand in the order
    // of the enum.
    static const char *const modes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                        "noScaleOrReflection"};
    for (const Json &map : bones->GetArray()) {
        const String name = getText(map, "name");
        if (!name.buffer())
            return fail("Bone without a name");
        BoneData *parent = nullptr;
        // findBone sees only bones added so far, so a parent has to be listed before its children.
        // A "parent" that is not a string counts as missing.
        if (const Json *parentName = getStringMember(map, "parent")) {
            parent = data.findBone(text(*parentName));
            if (!parent)
                return fail("Parent bone not found: %s", parentName->GetString());
        } else if (data.getBones().size() > 0) {
            return fail("Bone without a parent after the root: %s", name.buffer());
        }
        BoneValues v;
        v.length = getFloat(map, "length", 0);
        v.x = getFloat(map, "x", 0);
        v.y = getFloat(map, "y", 0);
        v.rotation = getFloat(map, "rotation", 0);
        v.scaleX = getFloat(map, "scaleX", 1);
        v.scaleY = getFloat(map, "scaleY", 1);
        v.shearX = getFloat(map, "shearX", 0);
        v.shearY = getFloat(map, "shearY", 0);
        const String mode = getText(map, "transform", "normal");
        bool known = false;
        for (unsigned i = 0; i < 5; ++i) {
            if (mode == String(modes[i])) {
                v.transformMode = static_cast<TransformMode>(i);
                known = true;
            }
        }
        // An unknown mode is an error here, unlike an unknown slot blend mode, which is read as
        // normal.
        if (!known)
            return fail("Unknown transform mode: %s", mode.buffer());
        v.skinRequired = getBool(map, "skin", false);
        // The values go over as they stand in the file; the loader scale is the builder's
        // business. The bone is in data before its color is read, so a bad color does not lose it.
        BoneData *bone = addBone(data, name, parent, v);
        if (!readColor(map, "color", bone->getColor())) return false;
    }
    // Catches an empty "bones" array, which passes the check at the top.
    if (data.getBones().size() == 0) return fail("Skeleton has no bones");
    return true;
}

// A skeleton without slots is valid. The order of the array matters: a slot's place becomes its
// index, which attachments, timelines and draw-order keys refer to.
bool Reader::readSlots(const Json &root, SkeletonData &data) {
    const Json *slots = getArray(root, "slots");
    if (!slots) return true;
    for (const Json &map : slots->GetArray()) {
        const String name = getText(map, "name");
        const Json *boneName = getStringMember(map, "bone");
        if (!name.buffer())
            return fail("Slot without a name");
        BoneData *bone = boneName ? data.findBone(text(*boneName)) : nullptr;
        if (!bone)
            return fail("Slot bone not found: %s", boneName ? boneName->GetString() : "(none)");
        // The index is the list size before the slot is added, so it equals the slot's place.
        // Adding it at once lets data free it if a color below turns out to be malformed.
        auto *slot = new SlotData(static_cast<int>(data.getSlots().size()), name, *bone);
        data.getSlots().add(slot);
        if (!readColor(map, "color", slot->getColor())) return false;
        // The presence of "dark" is what turns the second color on. It has three channels, so
        // alpha is filled in as 1.
        if (const char *dark = getString(map, "dark", nullptr)) {
            float c[3];
            if (!parseColor(dark, 3, c)) return fail("Invalid dark color: %s", dark);
            slot->getDarkColor().set(c[0], c[1], c[2], 1);
            slot->setHasDarkColor(true);
        }
        // The attachment is kept as a name without a lookup, because no skin has been read yet.
        slot->setAttachmentName(getText(map, "attachment"));
        const String b = getText(map, "blend", "normal");
        if (b == String("additive"))
            slot->setBlendMode(BlendMode_Additive);
        else if (b == String("multiply"))
            slot->setBlendMode(BlendMode_Multiply);
        else if (b == String("screen"))
            slot->setBlendMode(BlendMode_Screen);
        else
            slot->setBlendMode(BlendMode_Normal);
    }
    return true;
}

// Used for constraints and skins alike, with owner serving just the error text. A missing list is
// no error and leaves bones empty; a caller that needs some has to count them afterwards, as the
// IK branch does.
bool Reader::readBoneList(const Json &object, SkeletonData &data, Vector<BoneData *> &bones, const char *owner) {
    const Json *names = getArray(object, "bones");
    if (!names) return true;
    for (const Json &name : names->GetArray()) {
        BoneData *bone = name.IsString() ? data.findBone(text(name)) : nullptr;
        if (!bone) return fail("Bone of %s not found: %s", owner, name.IsString() ? name.GetString() : "(not a name)");
        bones.add(bone);
    }
    return true;
}

// The three lists are read alike: create, add to data, then fill in, so that data owns the
// constraint whichever check fails. Each list is optional, but within an entry the name and the
// target are required.
bool Reader::readConstraints(const Json &root, SkeletonData &data) {
    if (const Json *ik = getArray(root, "ik")) {
        for (const Json &map : ik->GetArray()) {
            const String name = getText(map, "name");
            if (!name.buffer())
                return fail("IK constraint without a name");
            auto *c = new IkConstraintData(name);
            data.getIkConstraints().add(c);
            long order = 0;
            // Unlike most numbers, an order that is present but not a whole number from 0 to 2^30
            // is an error rather than replaced by the default. The limit also fits a 32-bit long,
            // and a missing order is 0.
            if (const Json *o = member(map, "order"); o && !asInt(*o, 0, 1L << 30, order))
                return fail("Invalid order of %s", name.buffer());
            c->setOrder(static_cast<size_t>(order));
            c->setSkinRequired(getBool(map, "skin", false));
            if (!readBoneList(map, data, c->getBones(), name.buffer()))
                return false;
            // Counted here because readBoneList accepts a missing or empty list.
            if (c->getBones().size() < 1 || c->getBones().size() > 2)
                return fail("IK constraint needs one or two bones: %s", name.buffer());
            const Json *target = getStringMember(map, "target");
            c->setTarget(target ? data.findBone(text(*target)) : nullptr);
            if (!c->getTarget())
                return fail("IK target bone not found: %s", target ? target->GetString() : "(none)");
            IkValues v;
            v.mix = getFloat(map, "mix", 1);
            v.softness = getFloat(map, "softness", 0);
            // The file holds a flag where the runtime uses a sign: true or missing becomes 1,
            // false becomes -1.
            v.bendDirection = getBool(map, "bendPositive", true) ? 1 : -1;
            v.compress = getBool(map, "compress", false);
            v.stretch = getBool(map, "stretch", false);
            v.uniform = getBool(map, "uniform", false);
            setIk(*c, v);
        }
    }
    if (const Json *transform = getArray(root, "transform")) {
        for (const Json &map : transform->GetArray()) {
            const String name = getText(map, "name");
            if (!name.buffer())
                return fail("Transform constraint without a name");
            auto *c = new TransformConstraintData(name);
            data.getTransformConstraints().add(c);
            long order = 0;
            if (const Json *o = member(map, "order"); o && !asInt(*o, 0, 1L << 30, order))
                return fail("Invalid order of %s", name.buffer());
            c->setOrder(static_cast<size_t>(order));
            c->setSkinRequired(getBool(map, "skin", false));
            // No count is checked here, so a transform constraint may have an empty bone list.
            if (!readBoneList(map, data, c->getBones(), name.buffer()))
                return false;
            const Json *target = getStringMember(map, "target");
            c->setTarget(target ? data.findBone(text(*target)) : nullptr);
            if (!c->getTarget())
                return fail("Transform target bone not found: %s", target ? target->GetString() : "(none)");
            TransformValues v;
            v.local = getBool(map, "local", false);
            v.relative = getBool(map, "relative", false);
            // The offsets default to 0, the scale offsets too, because they are added to a pose;
            // the mixes default to 1, which is full effect.
            v.rotation = getFloat(map, "rotation", 0);
            v.x = getFloat(map, "x", 0);
            v.y = getFloat(map, "y", 0);
            v.scaleX = getFloat(map, "scaleX", 0);
            v.scaleY = getFloat(map, "scaleY", 0);
            v.shearY = getFloat(map, "shearY", 0);
            v.rotateMix = getFloat(map, "rotateMix", 1);
            v.translateMix = getFloat(map, "translateMix", 1);
            v.scaleMix = getFloat(map, "scaleMix", 1);
            v.shearMix = getFloat(map, "shearMix", 1);
            setTransform(*c, v);
        }
    }
    if (const Json *path = getArray(root, "path")) {
        for (const Json &map : path->GetArray()) {
            const String name = getText(map, "name");
            if (!name.buffer())
                return fail("Path constraint without a name");
            auto *c = new PathConstraintData(name);
            data.getPathConstraints().add(c);
            long order = 0;
            if (const Json *o = member(map, "order"); o && !asInt(*o, 0, 1L << 30, order))
                return fail("Invalid order of %s", name.buffer());
            c->setOrder(static_cast<size_t>(order));
            c->setSkinRequired(getBool(map, "skin", false));
            if (!readBoneList(map, data, c->getBones(), name.buffer()))
                return false;
            const Json *target = getStringMember(map, "target");
            // The target is a slot and not a bone as in the other two kinds, which is why slots
            // have to be read before constraints.
            c->setTarget(target ? data.findSlot(text(*target)) : nullptr);
            if (!c->getTarget())
                return fail("Path target slot not found: %s", target ? target->GetString() : "(none)");
            String positionMode = getText(map, "positionMode", "percent");
            String spacingMode = getText(map, "spacingMode", "length");
            String rotateMode = getText(map, "rotateMode", "tangent");
            PathValues v;
            // A mode text that is not recognised ends up as percent, length or tangent without an
            // error, the same values that a missing member gets.
            v.positionMode = positionMode == String("fixed") ? PositionMode_Fixed : PositionMode_Percent;
            v.spacingMode = spacingMode == String("fixed")     ? SpacingMode_Fixed
                            : spacingMode == String("percent") ? SpacingMode_Percent
                                                               : SpacingMode_Length;
            v.rotateMode = rotateMode == String("chain")        ? RotateMode_Chain
                           : rotateMode == String("chainScale") ? RotateMode_ChainScale
                                                                : RotateMode_Tangent;
            v.rotation = getFloat(map, "rotation", 0);
            v.position = getFloat(map, "position", 0);
            v.spacing = getFloat(map, "spacing", 0);
            v.rotateMix = getFloat(map, "rotateMix", 1);
            v.translateMix = getFloat(map, "translateMix", 1);
            setPath(*c, v);
        }
    }
    return true;
}

// Two layouts are accepted: an array of skin objects with a name and an "attachments" member, or
// an object that maps skin names straight to attachments. Anything else that is present is an
// error, while no "skins" at all is fine.
bool Reader::readSkins(const Json &root, SkeletonData &data) {
    const Json *skins = member(root, "skins");
    if (!skins) return true;
    if (skins->IsArray()) {
        for (const Json &skinMap : skins->GetArray()) {
            const String name = getText(skinMap, "name");
            if (!name.buffer())
                return fail("Skin without a name");
            if (!readSkin(name, &skinMap, getObject(skinMap, "attachments"), data)) return false;
        }
        return true;
    }
    if (skins->IsObject()) { // 3.7: skin name -> attachments map
        for (auto it = skins->MemberBegin(); it != skins->MemberEnd(); ++it) {
            if (!it->value.IsObject()) return fail("Invalid skin: %s", it->name.GetString());
            if (!readSkin(text(it->name), nullptr, &it->value, data))
                return false;
        }
        return true;
    }
    return fail("Invalid skins");
}

// skinMap is null for the object layout, which has no place for bones or constraints, so those
// steps are skipped. attachments may be null as well, giving a skin that holds none.
bool Reader::readSkin(const String &name, const Json *skinMap, const Json *attachments, SkeletonData &data) {
    auto *skin = new Skin(name);
    data.getSkins().add(skin);
    // Besides its place in the list, the skin of this name is what getDefaultSkin returns.
    if (name == String("default"))
        data.setDefaultSkin(skin);
    if (skinMap && !readBoneList(*skinMap, data, skin->getBones(), name.buffer()))
        return false;
    // Pairs a JSON key with the lookup for that kind. The lambdas capture nothing, so they convert
    // to plain function pointers, and they return the common base so that one loop can serve the
    // three kinds.
    struct Kind {
        const char *key;
        ConstraintData *(*find)(SkeletonData &, const String &);
    };
    static const Kind kinds[] = {
        {"ik", [](SkeletonData &d, const String &n) -> ConstraintData * { return d.findIkConstraint(n); }},
        {"transform", [](SkeletonData &d, const String &n) -> ConstraintData * { return d.findTransformConstraint(n); }},
        {"path", [](SkeletonData &d, const String &n) -> ConstraintData * { return d.findPathConstraint(n); }},
    };
    for (const Kind &kind : kinds) {
        const Json *names = skinMap ? getArray(*skinMap, kind.key) : nullptr;
        if (!names) continue;
        for (const Json &n : names->GetArray()) {
            ConstraintData *c = n.IsString() ? kind.find(data, text(n)) : nullptr;
            if (!c) return fail("Skin constraint not found: %s", n.IsString() ? n.GetString() : "(not a name)");
            skin->getConstraints().add(c);
        }
    }
    if (!attachments) return true;
    // The outer key is a slot name and the inner key is the name the attachment is filed under,
    // which may differ from the attachment's own name.
    for (auto slotIt = attachments->MemberBegin(); slotIt != attachments->MemberEnd(); ++slotIt) {
        int slotIndex = data.findSlotIndex(text(slotIt->name));
        if (slotIndex < 0) return fail("Skin slot not found: %s", slotIt->name.GetString());
        if (!slotIt->value.IsObject()) return fail("Invalid attachments of slot %s", slotIt->name.GetString());
        for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it)
            if (!readAttachment(it->value, *skin, static_cast<size_t>(slotIndex), text(it->name), data))
                return false;
    }
    return true;
}

// verticesLength counts the x and y of each vertex, so it is twice the vertex count. An array of
// exactly that length holds plain positions. Any other length is read as weighted: per vertex a
// bone count, then bone, x, y and weight for each bone. [2, 0,10,5,0.5, 1,-3,4,0.5] is one vertex
// on bones 0 and 1.
bool Reader::readVertices(const Json &map, VertexAttachment &attachment, size_t verticesLength) {
    const Json *vertices = getArray(map, "vertices");
    if (!vertices) return verticesLength == 0 ? true : fail("Attachment without vertices: %s", attachment.getName().buffer());
    size_t n = vertices->Size();
    // Checked for the whole array at once, so the GetDouble calls below need no test; rapidjson's
    // getters require the right type.
    for (const Json &v : vertices->GetArray())
        if (!v.IsNumber()) return fail("Invalid vertices of %s", attachment.getName().buffer());
    Vector<float> &out = attachment.getVertices();
    if (n == verticesLength) {
        out.ensureCapacity(n);
        for (const Json &v : vertices->GetArray()) out.add(static_cast<float>(v.GetDouble()) * scale());
        attachment.setWorldVerticesLength(static_cast<long>(verticesLength));
        return true;
    }
    Vector<size_t> &bones = attachment.getBones();
    size_t vertexCount = 0;
    const Json &array = *vertices;
    long skeletonBones = static_cast<long>(_skeletonBones);
    for (size_t i = 0; i < n;) {
        long count;
        // The count is first held to at most n, which keeps the multiplication by 4 small, and
        // then has to leave enough numbers in the array. i has already moved past the count when
        // the second half is evaluated.
        if (!asInt(array[static_cast<rapidjson::SizeType>(i++)], 0, static_cast<long>(n), count) ||
            i + static_cast<size_t>(count) * 4 > n)
            return fail("Invalid weighted vertices of %s", attachment.getName().buffer());
        // bones mixes counts and indices: the example vertex on two bones stores 2, 0, 1. A
        // non-empty list is also what marks an attachment as weighted when deform keys are read.
        bones.add(static_cast<size_t>(count));
        for (size_t end = i + static_cast<size_t>(count) * 4; i < end; i += 4) {
            long bone;
            // With no more than _skeletonBones - 1 accepted, an index always names a bone of this
            // skeleton.
            if (!asInt(array[static_cast<rapidjson::SizeType>(i)], 0, skeletonBones - 1, bone))
                return fail("Invalid vertex bone index in %s", attachment.getName().buffer());
            bones.add(static_cast<size_t>(bone));
            // x and y are lengths and take the loader scale; the weight is a share and is stored
            // as it is.
            out.add(static_cast<float>(array[static_cast<rapidjson::SizeType>(i + 1)].GetDouble()) * scale());
            out.add(static_cast<float>(array[static_cast<rapidjson::SizeType>(i + 2)].GetDouble()) * scale());
            out.add(static_cast<float>(array[static_cast<rapidjson::SizeType>(i + 3)].GetDouble()));
        }
        ++vertexCount;
    }
    // The vertex count is known only after the walk, so an array whose length was wrong for both
    // layouts is caught here at the latest.
    if (vertexCount * 2 != verticesLength) return fail("Vertex count mismatch in %s", attachment.getName().buffer());
    attachment.setWorldVerticesLength(static_cast<long>(verticesLength));
    return true;
}

// The steps are: settle name, path and kind, let the loader create the attachment, then fill it in
// by kind. newAttachment files it in the skin at once, so later errors just return and leave it to
// the skin.
bool Reader::readAttachment(const Json &map, Skin &skin, size_t slotIndex, const String &key, SkeletonData &data) {
    if (!map.IsObject())
        return fail("Invalid attachment: %s", key.buffer());
    // Each missing text falls back on the one before: with key "hand" and neither name nor path,
    // all three are "hand"; with the name "glove" added, the path becomes "glove" while the key
    // stays "hand".
    String name = getText(map, "name");
    if (!name.buffer())
        name = key;
    String path = getText(map, "path");
    if (!path.buffer())
        path = name;
    String type = getText(map, "type", "region");
    // The place in the table is cast to AttachmentKind, so both must keep the same order:
    // "linkedmesh" stands at 3, as LinkedMesh does in the enum.
    static const char *const kinds[] = {"region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"};
    int kindIndex = -1;
    for (int i = 0; i < 7; ++i)
        if (type == String(kinds[i])) kindIndex = i;
    if (kindIndex < 0)
        return fail("Unknown attachment type %s in slot %s", type.buffer(), data.getSlots()[slotIndex]->getName().buffer());
    auto kind = static_cast<AttachmentKind>(kindIndex);
    // Checked before the loader is asked, so no mesh is created that could not be linked
    // afterwards.
    if (kind == AttachmentKind::LinkedMesh && !getString(map, "parent", nullptr))
        return fail("Linked mesh without a parent: %s", name.buffer());
    Attachment *attachment = newAttachment(kind, skin, slotIndex, key, name, path);
    // newAttachment has set the error already.
    if (!attachment) return false;

    if (kind == AttachmentKind::Region) {
        auto *region = static_cast<RegionAttachment *>(attachment);
        region->setPath(path);
        // The values are collected unscaled because finishRegion takes them together and the
        // builder applies the scale. A missing width or height is 32.
        RegionValues v;
        v.x = getFloat(map, "x", 0);
        v.y = getFloat(map, "y", 0);
        v.scaleX = getFloat(map, "scaleX", 1);
        v.scaleY = getFloat(map, "scaleY", 1);
        v.rotation = getFloat(map, "rotation", 0);
        v.width = getFloat(map, "width", 32);
        v.height = getFloat(map, "height", 32);
        if (!readColor(map, "color", region->getColor())) return false;
        finishRegion(*region, v);
        return true;
    }
    if (kind == AttachmentKind::Mesh || kind == AttachmentKind::LinkedMesh) {
        auto *mesh = static_cast<MeshAttachment *>(attachment);
        mesh->setPath(path);
        if (!readColor(map, "color", mesh->getColor())) return false;
        // Scaled here, unlike a region's size, because neither finishMesh nor addLinkedMesh is
        // given a size.
        mesh->setWidth(getFloat(map, "width", 0) * scale());
        mesh->setHeight(getFloat(map, "height", 0) * scale());
        // A linked mesh brings no geometry of its own. It is noted with its parent's name and
        // completed by resolveLinkedMeshes once the skins are read, so the checks below do not
        // apply to it.
        if (kind == AttachmentKind::LinkedMesh) {
            addLinkedMesh(*mesh, getText(map, "skin"), slotIndex, getText(map, "parent", ""),
                          getBool(map, "deform", true));
            return true;
        }
        const Json *uvs = getArray(map, "uvs");
        // Two numbers per vertex. The uvs also set the vertex count for everything that follows,
        // as a mesh has no count of its own in the file.
        if (!uvs || uvs->Size() % 2 != 0) return fail("Invalid mesh uvs: %s", name.buffer());
        size_t vertexCount = uvs->Size() / 2;
        if (vertexCount > kMaxMeshVertices) return fail("Mesh has more than 65535 vertices: %s", name.buffer());
        Vector<float> &regionUVs = mesh->getRegionUVs();
        regionUVs.ensureCapacity(uvs->Size());
        for (const Json &v : uvs->GetArray()) {
            if (!v.IsNumber()) return fail("Invalid mesh uvs: %s", name.buffer());
            regionUVs.add(static_cast<float>(v.GetDouble()));
        }
        // The uv array has as many numbers as the vertices have x and y values, whether or not the
        // mesh is weighted, so its size serves as verticesLength.
        if (!readVertices(map, *mesh, uvs->Size())) return false;
        const Json *triangles = getArray(map, "triangles");
        if (!triangles) return fail("Invalid mesh triangles: %s", name.buffer());
        for (const Json &t : triangles->GetArray()) {
            long index;
            // An index has to name an existing vertex. Because the count was limited above, it
            // also fits 16 bits and the cast loses nothing. In a mesh without vertices the upper
            // limit is -1 and any index fails.
            if (!asInt(t, 0, static_cast<long>(vertexCount) - 1, index))
                return fail("Mesh triangle index out of range: %s", name.buffer());
            mesh->getTriangles().add(static_cast<unsigned short>(index));
        }
        // Counted in vertices here, so it may equal the vertex count, when the whole mesh lies on
        // the hull. A missing hull is 0.
        long hull = 0;
        if (const Json *h = member(map, "hull"); h && !asInt(*h, 0, static_cast<long>(vertexCount), hull))
            return fail("Invalid mesh hull: %s", name.buffer());
        if (const Json *edges = getArray(map, "edges")) {
            for (const Json &e : edges->GetArray()) {
                long index;
                if (!asInt(e, 0, static_cast<long>(vertexCount) * 2, index))
                    return fail("Mesh edge index out of range: %s", name.buffer());
                mesh->getEdges().add(static_cast<unsigned short>(index));
            }
        }
        // Comes last because it works on the triangles and region uvs filled in above.
        return finishMesh(*mesh, static_cast<size_t>(hull));
    }
    if (kind == AttachmentKind::Point) {
        auto *point = static_cast<PointAttachment *>(attachment);
        if (!readColor(map, "color", point->getColor())) return false;
        finishPoint(*point, getFloat(map, "x", 0), getFloat(map, "y", 0), getFloat(map, "rotation", 0));
        return true;
    }

    // Bounding boxes, paths and clipping polygons are left, and they share the vertex reading. A
    // missing vertexCount is 0, and then a vertices array that is not empty ends in an error.
    long vertexCount = 0;
    if (const Json *count = member(map, "vertexCount")) {
        const Json *vertices = getArray(map, "vertices");
        // A vertex takes at least one number in either layout, so the array size is an upper limit
        // for the count. It also keeps the doubling below from overflowing.
        long limit = vertices ? static_cast<long>(vertices->Size()) : 0;
        if (!asInt(*count, 0, limit, vertexCount)) return fail("Invalid vertex count: %s", name.buffer());
    }
    auto *vertexAttachment = static_cast<VertexAttachment *>(attachment);
    if (!readVertices(map, *vertexAttachment, static_cast<size_t>(vertexCount) * 2)) return false;
    if (kind == AttachmentKind::Path) {
        auto *pathAttachment = static_cast<PathAttachment *>(attachment);
        pathAttachment->setClosed(getBool(map, "closed", false));
        pathAttachment->setConstantSpeed(getBool(map, "constantSpeed", true));
        if (!readColor(map, "color", pathAttachment->getColor())) return false;
        const Json *lengths = getArray(map, "lengths");
        // One length for every three vertices: 12 vertices need exactly 4 lengths. With fewer than
        // three vertices the array still has to be there, but empty.
        size_t expected = static_cast<size_t>(vertexCount) / 3;
        if (!lengths || lengths->Size() != expected) return fail("Invalid path lengths: %s", name.buffer());
        for (const Json &l : lengths->GetArray()) {
            if (!l.IsNumber()) return fail("Invalid path lengths: %s", name.buffer());
            // Lengths are distances along the path, so they take the loader scale like the
            // vertices.
            pathAttachment->getLengths().add(static_cast<float>(l.GetDouble()) * scale());
        }
    } else if (kind == AttachmentKind::BoundingBox) {
        if (!readColor(map, "color", static_cast<BoundingBoxAttachment *>(attachment)->getColor())) return false;
    } else {
        auto *clip = static_cast<ClippingAttachment *>(attachment);
        // The end slot is looked up among all slots, already read by now. Without "end" it is not
        // set here, while a name that matches nothing is an error.
        if (const Json *end = getStringMember(map, "end")) {
            SlotData *endSlot = data.findSlot(text(*end));
            if (!endSlot)
                return fail("Clipping end slot not found: %s", end->GetString());
            clip->setEndSlot(endSlot);
        }
        if (!readColor(map, "color", clip->getColor())) return false;
    }
    configure(*attachment);
    return true;
}

// Fills in the events that animation keys refer to by name, so it has to run before readAnimation.
// The values given here double as defaults for those keys.
bool Reader::readEvents(const Json &root, SkeletonData &data) {
    const Json *events = getObject(root, "events");
    if (!events) return true;
    for (auto it = events->MemberBegin(); it != events->MemberEnd(); ++it) {
        const Json &map = it->value;
        long intValue = 0;
        // The limits are those of a 32-bit int. The lower one is written as a subtraction because
        // 2147483648 does not fit a 32-bit long before the minus sign is applied.
        if (const Json *v = member(map, "int"); v && !asInt(*v, -2147483647L - 1, 2147483647L, intValue))
            return fail("Invalid int of event %s", it->name.GetString());
        EventValues v;
        v.intValue = static_cast<int>(intValue);
        v.floatValue = getFloat(map, "float", 0);
        v.volume = getFloat(map, "volume", 1);
        v.balance = getFloat(map, "balance", 0);
        addEventData(data, text(it->name), v, getText(map, "string", ""), getText(map, "audio"));
    }
    return true;
}

// Accepts four forms. No curve, or a text other than "stepped", leaves the frame as the timeline
// created it; "stepped" holds the value; a number is the first of four control values, the rest
// coming from c2, c3 and c4; an array gives the four at once. "curve": 0.25 alone means 0.25, 0,
// 1, 1.
bool Reader::readCurve(const Json &key, CurveTimeline &timeline, size_t frameIndex) {
    const Json *curve = member(key, "curve");
    if (!curve) return true;
    if (curve->IsString()) {
        if (text(*curve) == String("stepped"))
            timeline.setStepped(frameIndex);
        return true;
    }
    if (curve->IsNumber()) {
        timeline.setCurve(frameIndex, static_cast<float>(curve->GetDouble()), getFloat(key, "c2", 0),
                          getFloat(key, "c3", 1), getFloat(key, "c4", 1));
        return true;
    }
    if (curve->IsArray() && curve->Size() == 4) {
        // Each entry is checked before use, since GetDouble requires a number.
        for (const Json &c : curve->GetArray())
            if (!c.IsNumber()) return fail("Invalid curve");
        timeline.setCurve(frameIndex, static_cast<float>((*curve)[0].GetDouble()),
                          static_cast<float>((*curve)[1].GetDouble()), static_cast<float>((*curve)[2].GetDouble()),
                          static_cast<float>((*curve)[3].GetDouble()));
        return true;
    }
    return fail("Invalid curve");
}

// Checks that the keys are objects in non-decreasing time and raises duration to the last time.
bool Reader::keyTimes(const Json &keys, const char *what, float &duration) {
    // Has to be called before a timeline is created: it also proves that keys is an array, which
    // the Size and GetArray calls after it rely on.
    if (!keys.IsArray()) return fail("Timeline is not an array: %s", what);
    // Starting at minus infinity lets the first key have any time. Equal times are allowed, so 0,
    // 0.5, 0.5 passes; a key without a time counts as 0, so 0.5 followed by such a key fails.
    float last = -INFINITY;
    for (const Json &key : keys.GetArray()) {
        if (!key.IsObject()) return fail("Invalid key in %s", what);
        float time = getFloat(key, "time", 0);
        if (time < last) return fail("Keys out of time order in %s", what);
        last = time;
    }
    // Only raises the value: one duration is passed through the timelines of an animation and ends
    // as the latest key time. An empty array leaves it alone.
    if (keys.Size() > 0 && last > duration) duration = last;
    return true;
}

// Goes through the groups one by one and creates a timeline for each known kind that has keys.
// Timelines are given to addTimeline right after creation, so an error further on leaves them to
// the builder to free; addAnimation at the end gathers them into the animation.
bool Reader::readAnimation(const String &name, const Json &map, SkeletonData &data) {
    if (!map.IsObject())
        return fail("Invalid animation: %s", name.buffer());
    float duration = 0;
    auto frames = [](const Json &keys) { return static_cast<int>(keys.Size()); };

    if (const Json *slots = getObject(map, "slots")) {
        for (auto slotIt = slots->MemberBegin(); slotIt != slots->MemberEnd(); ++slotIt) {
            int slotIndex = data.findSlotIndex(text(slotIt->name));
            if (slotIndex < 0) return fail("Slot not found: %s", slotIt->name.GetString());
            if (!slotIt->value.IsObject()) return fail("Invalid slot timelines: %s", slotIt->name.GetString());
            for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
                const Json &keys = it->value;
                String kind = text(it->name);
                // Runs before the kind is looked at, so a timeline of an unknown kind still has to
                // be well formed and can lengthen the animation, though it is otherwise ignored.
                if (!keyTimes(keys, it->name.GetString(), duration)) return false;
                // An empty key list is accepted but gives no timeline, so a timeline created below
                // has at least one frame.
                if (keys.Size() == 0) continue;
                if (kind == String("attachment")) {
                    auto *t = new AttachmentTimeline(frames(keys));
                    addTimeline(t);
                    t->setSlotIndex(static_cast<size_t>(slotIndex));
                    int i = 0;
                    // A key without a name passes on a string without text, which is not the same
                    // as an error.
                    for (const Json &key : keys.GetArray())
                        t->setFrame(i++, getFloat(key, "time", 0), getText(key, "name"));
                } else if (kind == String("color")) {
                    auto *t = new ColorTimeline(frames(keys));
                    addTimeline(t);
                    t->setSlotIndex(slotIndex);
                    int i = 0;
                    for (const Json &key : keys.GetArray()) {
                        Color c;
                        if (!readColor(key, "color", c)) return false;
                        t->setFrame(i, getFloat(key, "time", 0), c.r, c.g, c.b, c.a);
                        // setFrame and readCurve have to get the same frame number, so i is
                        // advanced in the second call. The other timelines with curves do the
                        // same.
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                } else if (kind == String("twoColor")) {
                    auto *t = new TwoColorTimeline(frames(keys));
                    addTimeline(t);
                    t->setSlotIndex(slotIndex);
                    int i = 0;
                    for (const Json &key : keys.GetArray()) {
                        Color light;
                        if (!readColor(key, "light", light)) return false;
                        // A missing dark color is white here, whereas a slot without one has its
                        // dark color switched off.
                        float dark[3] = {1, 1, 1};
                        if (const char *d = getString(key, "dark", nullptr); d && !parseColor(d, 3, dark))
                            return fail("Invalid dark color: %s", d);
                        t->setFrame(i, getFloat(key, "time", 0), light.r, light.g, light.b, light.a, dark[0], dark[1],
                                    dark[2]);
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                }
            }
        }
    }

    if (const Json *bones = getObject(map, "bones")) {
        for (auto boneIt = bones->MemberBegin(); boneIt != bones->MemberEnd(); ++boneIt) {
            int boneIndex = data.findBoneIndex(text(boneIt->name));
            if (boneIndex < 0) return fail("Bone not found: %s", boneIt->name.GetString());
            if (!boneIt->value.IsObject()) return fail("Invalid bone timelines: %s", boneIt->name.GetString());
            for (auto it = boneIt->value.MemberBegin(); it != boneIt->value.MemberEnd(); ++it) {
                const Json &keys = it->value;
                String kind = text(it->name);
                if (!keyTimes(keys, it->name.GetString(), duration)) return false;
                if (keys.Size() == 0) continue;
                if (kind == String("rotate")) {
                    auto *t = new RotateTimeline(frames(keys));
                    addTimeline(t);
                    t->setBoneIndex(boneIndex);
                    int i = 0;
                    for (const Json &key : keys.GetArray()) {
                        // The rotation may stand under "angle" or "value"; "angle" wins if both
                        // are there, and a key with neither is 0.
                        float angle = member(key, "angle") ? getFloat(key, "angle", 0) : getFloat(key, "value", 0);
                        t->setFrame(i, getFloat(key, "time", 0), angle);
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                } else if (kind == String("translate") || kind == String("scale") || kind == String("shear")) {
                    // Scale and shear timelines derive from the translate timeline, so one loop
                    // fills the three. They differ in two numbers: a missing x or y is 1 for scale
                    // and 0 otherwise, and only translation is a length. With a loader scale of
                    // 0.5, a translate x of 10 is stored as 5 while a scale x of 2 stays 2.
                    TranslateTimeline *t;
                    float fallback = 0, scale = 1;
                    if (kind == String("scale")) {
                        t = new ScaleTimeline(frames(keys));
                        fallback = 1;
                    } else if (kind == String("shear")) {
                        t = new ShearTimeline(frames(keys));
                    } else {
                        t = new TranslateTimeline(frames(keys));
                        // The local variable hides the method of the same name, hence the explicit
                        // this.
                        scale = this->scale();
                    }
                    addTimeline(t);
                    t->setBoneIndex(boneIndex);
                    int i = 0;
                    for (const Json &key : keys.GetArray()) {
                        t->setFrame(i, getFloat(key, "time", 0), getFloat(key, "x", fallback) * scale,
                                    getFloat(key, "y", fallback) * scale);
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                }
            }
        }
    }

    if (const Json *ik = getObject(map, "ik")) {
        for (auto it = ik->MemberBegin(); it != ik->MemberEnd(); ++it) {
            IkConstraintData *c = data.findIkConstraint(text(it->name));
            if (!c) return fail("IK constraint not found: %s", it->name.GetString());
            const Json &keys = it->value;
            if (!keyTimes(keys, it->name.GetString(), duration)) return false;
            if (keys.Size() == 0) continue;
            // The frame count is fixed at construction, and the loop below fills just as many
            // frames.
            auto *t = new IkConstraintTimeline(frames(keys));
            addTimeline(t);
            // The timeline keeps the place in the list rather than the pointer; c came from that
            // list, so it is found.
            t->setIkConstraintIndex(data.getIkConstraints().indexOf(c));
            int i = 0;
            for (const Json &key : keys.GetArray()) {
                // Softness is a length, so it is scaled here; no builder call stands between the
                // key and the timeline as setIk does for the constraint's own value. Missing
                // members take the general defaults, not the constraint's setup values.
                t->setFrame(i, getFloat(key, "time", 0), getFloat(key, "mix", 1), getFloat(key, "softness", 0) * scale(),
                            getBool(key, "bendPositive", true) ? 1 : -1, getBool(key, "compress", false),
                            getBool(key, "stretch", false));
                if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
            }
        }
    }

    if (const Json *transform = getObject(map, "transform")) {
        for (auto it = transform->MemberBegin(); it != transform->MemberEnd(); ++it) {
            TransformConstraintData *c = data.findTransformConstraint(text(it->name));
            if (!c) return fail("Transform constraint not found: %s", it->name.GetString());
            const Json &keys = it->value;
            if (!keyTimes(keys, it->name.GetString(), duration)) return false;
            if (keys.Size() == 0) continue;
            auto *t = new TransformConstraintTimeline(frames(keys));
            addTimeline(t);
            t->setTransformConstraintIndex(data.getTransformConstraints().indexOf(c));
            size_t i = 0;
            for (const Json &key : keys.GetArray()) {
                // The mixes are shares without a unit and are not scaled. A missing one is 1, even
                // if the constraint itself was set up with another value.
                t->setFrame(i, getFloat(key, "time", 0), getFloat(key, "rotateMix", 1),
                            getFloat(key, "translateMix", 1), getFloat(key, "scaleMix", 1),
                            getFloat(key, "shearMix", 1));
                if (!readCurve(key, *t, i++)) return false;
            }
        }
    }

    if (const Json *paths = getObject(map, "path")) {
        for (auto pathIt = paths->MemberBegin(); pathIt != paths->MemberEnd(); ++pathIt) {
            int index = data.findPathConstraintIndex(text(pathIt->name));
            if (index < 0) return fail("Path constraint not found: %s", pathIt->name.GetString());
            if (!pathIt->value.IsObject()) return fail("Invalid path timelines: %s", pathIt->name.GetString());
            // The constraint itself is needed besides its index, because its modes decide how the
            // keys are scaled.
            PathConstraintData *c = data.getPathConstraints()[static_cast<size_t>(index)];
            for (auto it = pathIt->value.MemberBegin(); it != pathIt->value.MemberEnd(); ++it) {
                const Json &keys = it->value;
                String kind = text(it->name);
                if (!keyTimes(keys, it->name.GetString(), duration)) return false;
                if (keys.Size() == 0) continue;
                if (kind == String("position") || kind == String("spacing")) {
                    bool spacing = kind == String("spacing");
                    // The spacing timeline derives from the position timeline, so the loop can
                    // fill either through this pointer.
                    PathConstraintPositionTimeline *t;
                    float scale;
                    if (spacing) {
                        t = new PathConstraintSpacingTimeline(frames(keys));
                        // The scale depends on the mode the constraint was given in
                        // readConstraints: a fixed measure is a length and is scaled, a percentage
                        // is not.
                        scale = pathSpacingScale(*c);
                    } else {
                        t = new PathConstraintPositionTimeline(frames(keys));
                        scale = pathPositionScale(*c);
                    }
                    addTimeline(t);
                    t->setPathConstraintIndex(index);
                    int i = 0;
                    for (const Json &key : keys.GetArray()) {
                        t->setFrame(i, getFloat(key, "time", 0), getFloat(key, spacing ? "spacing" : "position", 0) * scale);
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                } else if (kind == String("mix")) {
                    auto *t = new PathConstraintMixTimeline(frames(keys));
                    addTimeline(t);
                    t->setPathConstraintIndex(index);
                    int i = 0;
                    for (const Json &key : keys.GetArray()) {
                        t->setFrame(i, getFloat(key, "time", 0), getFloat(key, "rotateMix", 1),
                                    getFloat(key, "translateMix", 1));
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                }
            }
        }
    }

    // Nested four deep: skin, slot, attachment, then keys. The skin is part of the path because
    // equal attachment names may exist in several skins.
    if (const Json *deform = getObject(map, "deform")) {
        for (auto skinIt = deform->MemberBegin(); skinIt != deform->MemberEnd(); ++skinIt) {
            Skin *skin = data.findSkin(text(skinIt->name));
            if (!skin) return fail("Deform skin not found: %s", skinIt->name.GetString());
            if (!skinIt->value.IsObject()) return fail("Invalid deform of skin %s", skinIt->name.GetString());
            for (auto slotIt = skinIt->value.MemberBegin(); slotIt != skinIt->value.MemberEnd(); ++slotIt) {
                int slotIndex = data.findSlotIndex(text(slotIt->name));
                if (slotIndex < 0) return fail("Deform slot not found: %s", slotIt->name.GetString());
                if (!slotIt->value.IsObject()) return fail("Invalid deform of slot %s", slotIt->name.GetString());
                for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
                    // The cast gives null both when the skin has no such attachment and when it is
                    // a kind without vertices, such as a region or a point, so one check covers
                    // the two cases.
                    auto *attachment = dynamic_cast<VertexAttachment *>(
                        skin->getAttachment(static_cast<size_t>(slotIndex), text(it->name)));
                    if (!attachment) return fail("Deform attachment not found: %s", it->name.GetString());
                    const Json &keys = it->value;
                    if (!keyTimes(keys, it->name.GetString(), duration)) return false;
                    if (keys.Size() == 0) continue;
                    // Weighted vertices are stored as x, y and weight per influence, of which a
                    // deform moves just x and y. 9 stored floats are 3 influences and so 6 deform
                    // values; without weights the stored length is the deform length.
                    bool weighted = attachment->getBones().size() != 0;
                    size_t setupLength = attachment->getVertices().size();
                    // Comes before the timeline is created, so a file whose keys would expand too
                    // far is refused while little memory has been used.
                    if (!expand(keys.Size(), weighted ? setupLength / 3 * 2 : setupLength)) return false;
                    auto *t = new DeformTimeline(frames(keys));
                    addTimeline(t);
                    t->setSlotIndex(slotIndex);
                    t->setAttachment(attachment);
                    int i = 0;
                    // Kept outside the loop so that their storage is reused from key to key; given
                    // is cleared for each key.
                    Vector<float> given, values;
                    for (const Json &key : keys.GetArray()) {
                        const Json *vertices = getArray(key, "vertices");
                        long start = 0;
                        // A missing offset is 0. Here it is held only to a range that fits a
                        // 32-bit long; whether offset plus values fits the attachment is for
                        // deformFrame to decide.
                        if (const Json *o = member(key, "offset"); o && !asInt(*o, 0, 1L << 30, start))
                            return fail("Deform offset out of range in %s", it->name.GetString());
                        given.clear();
                        if (vertices) {
                            for (const Json &value : vertices->GetArray()) {
                                if (!value.IsNumber())
                                    return fail("Invalid deform vertices in %s", it->name.GetString());
                                // Left unscaled, because deformFrame applies the loader scale.
                                given.add(static_cast<float>(value.GetDouble()));
                            }
                        }
                        // A key without a vertices array passes null, which asks for the setup
                        // shape.
                        if (!deformFrame(*attachment, static_cast<size_t>(start), vertices ? given.buffer() : nullptr,
                                         given.size(), values))
                            return false;
                        t->setFrame(i, getFloat(key, "time", 0), values);
                        if (!readCurve(key, *t, static_cast<size_t>(i++))) return false;
                    }
                }
            }
        }
    }

    // Both spellings of the key are accepted, with "drawOrder" going first. member is used instead
    // of getArray so that a value of the wrong type reaches keyTimes and is reported.
    const Json *drawOrder = member(map, "drawOrder");
    if (!drawOrder) drawOrder = member(map, "draworder");
    if (drawOrder) {
        if (!keyTimes(*drawOrder, "drawOrder", duration)) return false;
        if (drawOrder->Size() > 0) {
            size_t slotCount = data.getSlots().size();
            // Each key can hold a complete order, so the cost is keys times slots, and it is
            // counted before the timeline is created.
            if (!expand(drawOrder->Size(), slotCount)) return false;
            auto *t = new DrawOrderTimeline(frames(*drawOrder));
            addTimeline(t);
            size_t frameIndex = 0;
            Vector<int> pairs, order;
            for (const Json &key : drawOrder->GetArray()) {
                pairs.clear();
                const Json *offsets = getArray(key, "offsets");
                // A slot may be listed once at most, so more offsets than slots cannot be right;
                // the check also keeps pairs from growing beyond that.
                if (offsets && offsets->Size() > slotCount) return fail("Too many draw order offsets");
                // The offsets test in the condition lets a key without a list pass with no pairs,
                // which stands for the setup order.
                for (rapidjson::SizeType k = 0; offsets && k < offsets->Size(); ++k) {
                    const Json &offsetMap = (*offsets)[k];
                    const Json *slotName = getStringMember(offsetMap, "slot");
                    int slotIndex = slotName ? data.findSlotIndex(text(*slotName)) : -1;
                    if (slotIndex < 0)
                        return fail("Draw order slot not found: %s", slotName ? slotName->GetString() : "");
                    // A slot listed without an offset gets 0, which pins it to its own place.
                    // Larger moves than the number of slots are refused here, and finer checks
                    // follow in drawOrderFrame.
                    long offset = 0;
                    const Json *o = member(offsetMap, "offset");
                    if (o && !asInt(*o, -static_cast<long>(slotCount), static_cast<long>(slotCount), offset))
                        return fail("Draw order offset out of range: %s", slotName->GetString());
                    pairs.add(slotIndex);
                    pairs.add(static_cast<int>(offset));
                }
                // An empty result means the setup order, so for a key with an empty offsets list
                // the loop below writes out 0, 1, 2 and so on in full.
                if (!drawOrderFrame(slotCount, pairs.buffer(), pairs.size() / 2, order)) return false;
                // An empty offsets list still fixes the whole order.
                if (offsets && pairs.size() == 0)
                    for (size_t k = 0; k < slotCount; ++k) order.add(static_cast<int>(k));
                t->setFrame(frameIndex++, getFloat(key, "time", 0), order);
            }
        }
    }

    if (const Json *events = member(map, "events")) {
        if (!keyTimes(*events, "events", duration)) return false;
        if (events->Size() > 0) {
            auto *t = new EventTimeline(frames(*events));
            addTimeline(t);
            size_t frameIndex = 0;
            for (const Json &key : events->GetArray()) {
                const Json *eventName = getStringMember(key, "name");
                EventData *eventData = eventName ? data.findEvent(text(*eventName)) : nullptr;
                if (!eventData)
                    return fail("Event not found: %s", eventName ? eventName->GetString() : "");
                // What a key leaves out comes from the event it names, not from fixed defaults: an
                // event with volume 0.5 keeps 0.5 in a key that gives just a time.
                long intValue = eventData->getIntValue();
                if (const Json *v = member(key, "int"); v && !asInt(*v, -2147483647L - 1, 2147483647L, intValue))
                    return fail("Invalid int of event %s", eventName->GetString());
                EventValues v;
                v.intValue = static_cast<int>(intValue);
                v.floatValue = getFloat(key, "float", eventData->getFloatValue());
                v.volume = getFloat(key, "volume", eventData->getVolume());
                v.balance = getFloat(key, "balance", eventData->getBalance());
                // A key without a string passes null, so that the event's own string is kept.
                const String string = getText(key, "string");
                t->setFrame(frameIndex++,
                            newEvent(getFloat(key, "time", 0), *eventData, v, string.buffer() ? &string : nullptr));
            }
        }
    }

    // Reached only when every group was read without error, so data does not receive a half-read
    // animation.
    addAnimation(data, name, duration);
    return true;
}

} // namespace

SkeletonData *SkeletonJson::readSkeletonDataFile(const String &path) {
    int length;
    // Cleared before loading, so that a name left from an earlier read is not taken for the source
    // of this one.
    _source = String();
    char *json = readFile(path, length);
    if (!json) return nullptr;
    // readFile's block ends with a NUL only when the extension adds one: copy to be sure.
    String text(json, static_cast<size_t>(length));
    // The copy is complete, so the block can go back to the extension that allocated it before
    // parsing starts.
    SpineExtension::free(json, __FILE__, __LINE__);
    return readSkeletonData(text.buffer(), path);
}

// json has to end with a NUL, since no length is passed and the parser stops there. name is kept
// as the source of this read. The parsed tree lives until the function returns, so what the data
// keeps has to be copied out of it, as text does.
SkeletonData *SkeletonJson::readSkeletonData(const char *json, const String &name) {
    _source = name;
    if (!json) return refuse("No skeleton JSON");
    if (!_attachmentLoader) return refuse("No attachment loader");
    Document document;
    // The iterative parser keeps its stack on the heap instead of recursing, so deeply nested
    // input cannot overflow the call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(json);
    if (document.HasParseError()) {
        char text[96];
        // The fixed words and the longest 64-bit number fit well within 96 bytes, and snprintf
        // would cut the text short otherwise.
        std::snprintf(text, sizeof text, "Invalid JSON at offset %zu", document.GetErrorOffset());
        return refuse(text);
    }
    Reader reader(*_attachmentLoader, _scale, _error);
    // The lambda holds references to document and reader, which is fine because build runs it
    // before returning. The text given here is the error used when reading fails without having
    // set one.
    return built(SkeletonBuilder::build(_error, "Invalid skeleton JSON",
                                        [&](SkeletonData &data) { return reader.read(document, data); }));
}

} // namespace spine
