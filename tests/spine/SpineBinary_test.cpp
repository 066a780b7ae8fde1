// Binary skeletons: the primitive encodings, twins of the JSON fixtures (written at build time by
// tests/spine/tools/skel_writer.py) that must load into the same data, poses and events as their
// JSON, and hostile bytes that must give null and one line without leaking.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/BinaryInput.h"
#include "kelvo/editor-support/spine/Bone.h"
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
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonBinary.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/editor-support/spine/TransformConstraintData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace spine;

namespace {

using Bytes = std::vector<unsigned char>;

// Twins are generated into a build directory given by a macro, unlike the fixtures found through
// dataPath.
std::string twinPath(const std::string &name) { return std::string(KELVO_SPINE_TWIN_DIR) + "/" + name; }

// A missing file gives an empty vector and no error, so a test has to check the size wherever
// empty input could let it pass. Binary mode keeps newline bytes from being translated.
Bytes readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts newline characters, so text without a closing newline does not count as a line.
int lineCount(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Maps a null buffer to "(null)", which keeps null and empty strings apart in comparisons and
// avoids building a std::string from a null pointer.
std::string text(const String &s) { return s.buffer() ? s.buffer() : "(null)"; }

// The member order matters: destruction runs backwards, so both skeletons go before the atlas
// their attachments refer to, and the atlas before the texture loader it holds a pointer to. That
// pointer is also why loadTwins builds the struct on the heap, where its address stays put.
struct Twins {
    spinetest::RecordingTextureLoader textures;
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<SkeletonData> json, binary;
};

// Both readers get the same atlas and the same scale, so a difference between the results comes
// from the format or its reader. A failed load still returns the struct, with a null member, so
// callers assert on what they dereference.
std::unique_ptr<Twins> loadTwins(const std::string &json, const std::string &skel, const std::string &atlas,
                                 float scale) {
    auto twins = std::make_unique<Twins>();
    twins->atlas = std::make_unique<Atlas>(String(spinetest::dataPath(atlas).c_str()), &twins->textures);
    SkeletonJson jsonReader(twins->atlas.get());
    jsonReader.setScale(scale);
    twins->json.reset(jsonReader.readSkeletonDataFile(String(spinetest::dataPath(json).c_str())));
    SkeletonBinary binaryReader(twins->atlas.get());
    binaryReader.setScale(scale);
    twins->binary.reset(binaryReader.readSkeletonDataFile(String(twinPath(skel).c_str())));
    // Not fatal, so the reader's own message is printed before the caller's null check stops the
    // test.
    EXPECT_TRUE(binaryReader.getError().isEmpty()) << text(binaryReader.getError());
    return twins;
}

// ---- Equal data --------------------------------------------------------------------------------

#define SAME(field) EXPECT_EQ(a.field, b.field) << where << " " #field
// The SAME macros expect a, b and where in the scope they are used in, which is why the helpers
// below bind references with exactly these names. The field text is pasted into the failure
// message, for example "slot x getWidth()".
#define SAME_FLOAT(field) EXPECT_FLOAT_EQ(a.field, b.field) << where << " " #field
// Goes through text(), so two null strings are equal while null and empty differ.
#define SAME_TEXT(field) EXPECT_EQ(text(a.field), text(b.field)) << where << " " #field

// The fatal size check returns from this function alone, not from its caller, and protects the
// indexing of b in the loop.
template <typename T> void sameList(Vector<T> &a, Vector<T> &b, const std::string &where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
        // Decided at compile time by the element type: floating point values may differ by
        // rounding (gtest allows 4 units in the last place), while indices and the like must match
        // exactly.
        if constexpr (std::is_floating_point_v<T>)
            EXPECT_FLOAT_EQ(a[i], b[i]) << where << "[" << i << "]";
        else
            EXPECT_EQ(a[i], b[i]) << where << "[" << i << "]";
    }
}

// The channels b and a share their names with the parameters. The macro still works, as it
// replaces just the word after the dot: SAME_FLOAT(b) compares a.b with b.b.
void sameColor(Color &a, Color &b, const std::string &where) {
    SAME_FLOAT(r);
    SAME_FLOAT(g);
    SAME_FLOAT(b);
    SAME_FLOAT(a);
}

// Two loads create separate bone objects, so pointers cannot be compared; indices can. A missing
// bone, such as the parent of the root, becomes -1.
int boneIndex(BoneData *bone) { return bone ? bone->getIndex() : -1; }

// Works for any type whose getBones() lists BoneData pointers; it is used for the three constraint
// kinds and for skins. The order of the bones has to match too.
template <typename C> void sameBones(C &a, C &b, const std::string &where) {
    ASSERT_EQ(a.getBones().size(), b.getBones().size()) << where;
    for (size_t i = 0; i < a.getBones().size(); ++i)
        EXPECT_EQ(boneIndex(a.getBones()[i]), boneIndex(b.getBones()[i])) << where;
}

// The part shared by meshes, paths, clipping shapes and bounding boxes: bone list, vertex values
// and the number of floats their world vertices take.
void sameVertexAttachment(VertexAttachment &a, VertexAttachment &b, const std::string &where) {
    sameList(a.getBones(), b.getBones(), where + " bones");
    sameList(a.getVertices(), b.getVertices(), where + " vertices");
    SAME(getWorldVerticesLength());
}

// Without nonessential data the binary has no mesh edges and sizes and no colours of the kinds
// without a region.
void sameAttachment(Attachment *pa, Attachment *pb, const std::string &where, bool nonessential) {
    ASSERT_NE(pa, nullptr) << where;
    ASSERT_NE(pb, nullptr) << where;
    // Dereferencing gives the dynamic types. This check has to stay ahead of the branches, because
    // they test pa alone with dynamic_cast and then cast pb to the same type with static_cast,
    // unchecked.
    ASSERT_EQ(typeid(*pa), typeid(*pb)) << where;
    EXPECT_EQ(text(pa->getName()), text(pb->getName())) << where;
    if (auto *ra = dynamic_cast<RegionAttachment *>(pa)) {
        RegionAttachment &a = *ra, &b = *static_cast<RegionAttachment *>(pb);
        SAME_TEXT(getPath());
        SAME_FLOAT(getX());
        SAME_FLOAT(getY());
        SAME_FLOAT(getRotation());
        SAME_FLOAT(getScaleX());
        SAME_FLOAT(getScaleY());
        SAME_FLOAT(getWidth());
        SAME_FLOAT(getHeight());
        sameColor(a.getColor(), b.getColor(), where);
        sameList(a.getOffset(), b.getOffset(), where + " offset");
        sameList(a.getUVs(), b.getUVs(), where + " uvs");
    } else if (auto *ma = dynamic_cast<MeshAttachment *>(pa)) {
        MeshAttachment &a = *ma, &b = *static_cast<MeshAttachment *>(pb);
        SAME_TEXT(getPath());
        // Skipped for a twin written without nonessential data, where the JSON side has these
        // values and the binary side does not.
        if (nonessential) {
            SAME_FLOAT(getWidth());
            SAME_FLOAT(getHeight());
            sameList(a.getEdges(), b.getEdges(), where + " edges");
        }
        SAME(getHullLength());
        SAME(getInheritDeform());
        // First both must have a parent mesh or both lack one; then the parents are compared by
        // name, since each load has its own objects.
        EXPECT_EQ(a.getParentMesh() == nullptr, b.getParentMesh() == nullptr) << where;
        if (a.getParentMesh() && b.getParentMesh()) {
            EXPECT_EQ(text(a.getParentMesh()->getName()), text(b.getParentMesh()->getName())) << where;
        }
        sameColor(a.getColor(), b.getColor(), where);
        sameList(a.getRegionUVs(), b.getRegionUVs(), where + " region uvs");
        sameList(a.getUVs(), b.getUVs(), where + " uvs");
        sameList(a.getTriangles(), b.getTriangles(), where + " triangles");
        sameVertexAttachment(a, b, where);
    } else if (auto *pta = dynamic_cast<PathAttachment *>(pa)) {
        PathAttachment &a = *pta, &b = *static_cast<PathAttachment *>(pb);
        SAME(isClosed());
        SAME(isConstantSpeed());
        sameList(a.getLengths(), b.getLengths(), where + " lengths");
        if (nonessential) sameColor(a.getColor(), b.getColor(), where);
        sameVertexAttachment(a, b, where);
    } else if (auto *pa2 = dynamic_cast<PointAttachment *>(pa)) {
        PointAttachment &a = *pa2, &b = *static_cast<PointAttachment *>(pb);
        SAME_FLOAT(getX());
        SAME_FLOAT(getY());
        SAME_FLOAT(getRotation());
        if (nonessential) sameColor(a.getColor(), b.getColor(), where);
    } else if (auto *ca = dynamic_cast<ClippingAttachment *>(pa)) {
        ClippingAttachment &a = *ca, &b = *static_cast<ClippingAttachment *>(pb);
        // Fatal, because the next line reads the slot's index through this pointer.
        ASSERT_NE(b.getEndSlot(), nullptr) << where;
        EXPECT_EQ(a.getEndSlot()->getIndex(), b.getEndSlot()->getIndex()) << where;
        if (nonessential) sameColor(a.getColor(), b.getColor(), where);
        sameVertexAttachment(a, b, where);
    } else if (auto *ba = dynamic_cast<BoundingBoxAttachment *>(pa)) {
        BoundingBoxAttachment &a = *ba, &b = *static_cast<BoundingBoxAttachment *>(pb);
        if (nonessential) sameColor(a.getColor(), b.getColor(), where);
        sameVertexAttachment(a, b, where);
    }
}

// The frames of any timeline kind and the data stored beside them.
Vector<float> framesOf(Timeline *t) {
    // The casts are tried one by one because getFrames belongs to the concrete classes, not to
    // Timeline. A kind that matches none gives an empty list on both sides, and its frames then go
    // uncompared, so a new timeline kind needs a line here.
    if (auto *x = dynamic_cast<RotateTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<TranslateTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<AttachmentTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<ColorTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<TwoColorTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<DeformTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<EventTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<DrawOrderTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<IkConstraintTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<TransformConstraintTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<PathConstraintPositionTimeline *>(t)) return x->getFrames();
    if (auto *x = dynamic_cast<PathConstraintMixTimeline *>(t)) return x->getFrames();
    return Vector<float>();
}

// Deform timelines carry attachment ids, which differ between loads: key them by slot and name.
std::string timelineKey(Timeline *t) {
    if (auto *d = dynamic_cast<DeformTimeline *>(t))
        return "deform " + std::to_string(d->getSlotIndex()) + " " + text(d->getAttachment()->getName());
    // For the other kinds the property id serves as the key, as it comes out the same in both
    // loads.
    return std::to_string(t->getPropertyId());
}

void sameTimeline(Timeline *ta, Timeline *tb, const std::string &where) {
    // Makes the static_casts of tb below valid, as those branches are picked by looking at ta
    // alone.
    ASSERT_EQ(typeid(*ta), typeid(*tb)) << where;
    Vector<float> fa = framesOf(ta), fb = framesOf(tb);
    sameList(fa, fb, where + " frames");
    if (auto *ca = dynamic_cast<CurveTimeline *>(ta)) {
        auto *cb = static_cast<CurveTimeline *>(tb);
        ASSERT_EQ(ca->getFrameCount(), cb->getFrameCount()) << where;
        // A curve lies between two frames, so the last frame has none: three frames give curves 0
        // and 1. Writing i + 1 < count also avoids wrapping below zero for a count of 0. Curves
        // are compared by their value at three points and not by how they are stored.
        for (size_t i = 0; i + 1 < ca->getFrameCount(); ++i)
            for (float p : {0.25f, 0.5f, 0.75f})
                EXPECT_FLOAT_EQ(ca->getCurvePercent(i, p), cb->getCurvePercent(i, p)) << where << " curve " << i;
    }
    if (auto *a = dynamic_cast<AttachmentTimeline *>(ta)) {
        auto *b = static_cast<AttachmentTimeline *>(tb);
        for (size_t i = 0; i < a->getAttachmentNames().size(); ++i)
            EXPECT_EQ(text(a->getAttachmentNames()[i]), text(b->getAttachmentNames()[i])) << where;
    } else if (auto *d = dynamic_cast<DeformTimeline *>(ta)) {
        auto *b = static_cast<DeformTimeline *>(tb);
        // Holds one vertex list per key, so the lists are compared key by key.
        for (size_t i = 0; i < d->getVertices().size(); ++i)
            sameList(d->getVertices()[i], b->getVertices()[i], where + " deform");
    } else if (auto *o = dynamic_cast<DrawOrderTimeline *>(ta)) {
        auto *b = static_cast<DrawOrderTimeline *>(tb);
        for (size_t i = 0; i < o->getDrawOrders().size(); ++i)
            sameList(o->getDrawOrders()[i], b->getDrawOrders()[i], where + " draw order");
    } else if (auto *e = dynamic_cast<EventTimeline *>(ta)) {
        auto *eb = static_cast<EventTimeline *>(tb);
        for (size_t i = 0; i < e->getEvents().size(); ++i) {
            // Bound as a and b, hiding the outer b-like names, because the SAME macros look for
            // these two.
            Event &a = *e->getEvents()[i], &b = *eb->getEvents()[i];
            SAME_FLOAT(getTime());
            SAME(getIntValue());
            SAME_FLOAT(getFloatValue());
            SAME_TEXT(getStringValue());
            SAME_FLOAT(getVolume());
            SAME_FLOAT(getBalance());
            // Ties each fired event to its definition by name, as the EventData objects differ
            // between the loads.
            EXPECT_EQ(text(a.getData().getName()), text(b.getData().getName())) << where;
        }
    }
}

// Walks both skeletons part by part. Each size check is fatal and comes before the loop that
// indexes both lists with one counter, so a missing element stops the comparison there. The two
// flags switch off what a given pair cannot share: nonessential values, and the version string.
void expectSameData(SkeletonData &a, SkeletonData &b, bool nonessential, bool sameVersion) {
    std::string where = "skeleton";
    SAME_TEXT(getHash());
    if (sameVersion) {
        SAME_TEXT(getVersion());
    }
    SAME_FLOAT(getX());
    SAME_FLOAT(getY());
    SAME_FLOAT(getWidth());
    SAME_FLOAT(getHeight());
    if (nonessential) {
        SAME_FLOAT(getFps());
        SAME_TEXT(getImagesPath());
        SAME_TEXT(getAudioPath());
    }
    ASSERT_EQ(a.getBones().size(), b.getBones().size());
    for (size_t i = 0; i < a.getBones().size(); ++i) {
        BoneData &ba = *a.getBones()[i], &bb = *b.getBones()[i];
        // Hides the outer where, so failures name the element being compared.
        std::string where = "bone " + text(ba.getName());
        EXPECT_EQ(text(ba.getName()), text(bb.getName()));
        EXPECT_EQ(boneIndex(ba.getParent()), boneIndex(bb.getParent())) << where;
        EXPECT_FLOAT_EQ(ba.getLength(), bb.getLength()) << where;
        EXPECT_FLOAT_EQ(ba.getX(), bb.getX()) << where;
        EXPECT_FLOAT_EQ(ba.getY(), bb.getY()) << where;
        EXPECT_FLOAT_EQ(ba.getRotation(), bb.getRotation()) << where;
        EXPECT_FLOAT_EQ(ba.getScaleX(), bb.getScaleX()) << where;
        EXPECT_FLOAT_EQ(ba.getScaleY(), bb.getScaleY()) << where;
        EXPECT_FLOAT_EQ(ba.getShearX(), bb.getShearX()) << where;
        EXPECT_FLOAT_EQ(ba.getShearY(), bb.getShearY()) << where;
        EXPECT_EQ(ba.getTransformMode(), bb.getTransformMode()) << where;
        EXPECT_EQ(ba.isSkinRequired(), bb.isSkinRequired()) << where;
        if (nonessential) sameColor(ba.getColor(), bb.getColor(), where);
    }
    ASSERT_EQ(a.getSlots().size(), b.getSlots().size());
    for (size_t i = 0; i < a.getSlots().size(); ++i) {
        SlotData &sa = *a.getSlots()[i], &sb = *b.getSlots()[i];
        std::string where = "slot " + text(sa.getName());
        EXPECT_EQ(text(sa.getName()), text(sb.getName()));
        EXPECT_EQ(sa.getBoneData().getIndex(), sb.getBoneData().getIndex()) << where;
        sameColor(sa.getColor(), sb.getColor(), where);
        EXPECT_EQ(sa.hasDarkColor(), sb.hasDarkColor()) << where;
        // Compared even when neither slot has a dark colour, so the unused default has to agree as
        // well.
        sameColor(sa.getDarkColor(), sb.getDarkColor(), where + " dark");
        EXPECT_EQ(text(sa.getAttachmentName()), text(sb.getAttachmentName())) << where;
        EXPECT_EQ(sa.getBlendMode(), sb.getBlendMode()) << where;
    }
    ASSERT_EQ(a.getIkConstraints().size(), b.getIkConstraints().size());
    for (size_t i = 0; i < a.getIkConstraints().size(); ++i) {
        IkConstraintData &ca = *a.getIkConstraints()[i], &cb = *b.getIkConstraints()[i];
        std::string where = "ik " + text(ca.getName());
        sameBones(ca, cb, where);
        EXPECT_EQ(ca.getOrder(), cb.getOrder()) << where;
        EXPECT_EQ(ca.isSkinRequired(), cb.isSkinRequired()) << where;
        EXPECT_EQ(boneIndex(ca.getTarget()), boneIndex(cb.getTarget())) << where;
        EXPECT_FLOAT_EQ(ca.getMix(), cb.getMix()) << where;
        EXPECT_FLOAT_EQ(ca.getSoftness(), cb.getSoftness()) << where;
        EXPECT_EQ(ca.getBendDirection(), cb.getBendDirection()) << where;
        EXPECT_EQ(ca.getCompress(), cb.getCompress()) << where;
        EXPECT_EQ(ca.getStretch(), cb.getStretch()) << where;
        EXPECT_EQ(ca.getUniform(), cb.getUniform()) << where;
    }
    ASSERT_EQ(a.getTransformConstraints().size(), b.getTransformConstraints().size());
    for (size_t i = 0; i < a.getTransformConstraints().size(); ++i) {
        TransformConstraintData &ca = *a.getTransformConstraints()[i], &cb = *b.getTransformConstraints()[i];
        std::string where = "transform " + text(ca.getName());
        sameBones(ca, cb, where);
        EXPECT_EQ(boneIndex(ca.getTarget()), boneIndex(cb.getTarget())) << where;
        EXPECT_EQ(ca.isLocal(), cb.isLocal()) << where;
        EXPECT_EQ(ca.isRelative(), cb.isRelative()) << where;
        // The list holds pointers to member functions, which works because the getters share one
        // signature; one with another return type could not be added here.
        for (auto get : {&TransformConstraintData::getOffsetRotation, &TransformConstraintData::getOffsetX,
                         &TransformConstraintData::getOffsetY, &TransformConstraintData::getOffsetScaleX,
                         &TransformConstraintData::getOffsetScaleY, &TransformConstraintData::getOffsetShearY,
                         &TransformConstraintData::getRotateMix, &TransformConstraintData::getTranslateMix,
                         &TransformConstraintData::getScaleMix, &TransformConstraintData::getShearMix})
            EXPECT_FLOAT_EQ((ca.*get)(), (cb.*get)()) << where;
    }
    ASSERT_EQ(a.getPathConstraints().size(), b.getPathConstraints().size());
    for (size_t i = 0; i < a.getPathConstraints().size(); ++i) {
        PathConstraintData &ca = *a.getPathConstraints()[i], &cb = *b.getPathConstraints()[i];
        std::string where = "path " + text(ca.getName());
        sameBones(ca, cb, where);
        EXPECT_EQ(ca.getTarget()->getIndex(), cb.getTarget()->getIndex()) << where;
        EXPECT_EQ(ca.getPositionMode(), cb.getPositionMode()) << where;
        EXPECT_EQ(ca.getSpacingMode(), cb.getSpacingMode()) << where;
        EXPECT_EQ(ca.getRotateMode(), cb.getRotateMode()) << where;
        for (auto get : {&PathConstraintData::getOffsetRotation, &PathConstraintData::getPosition,
                         &PathConstraintData::getSpacing, &PathConstraintData::getRotateMix,
                         &PathConstraintData::getTranslateMix})
            EXPECT_FLOAT_EQ((ca.*get)(), (cb.*get)()) << where;
    }
    ASSERT_EQ(a.getSkins().size(), b.getSkins().size());
    // Checks just that both or neither have a default skin. The contents of skins are compared in
    // the loop that follows.
    EXPECT_EQ(a.getDefaultSkin() == nullptr, b.getDefaultSkin() == nullptr);
    for (size_t i = 0; i < a.getSkins().size(); ++i) {
        Skin &sa = *a.getSkins()[i], &sb = *b.getSkins()[i];
        std::string where = "skin " + text(sa.getName());
        EXPECT_EQ(text(sa.getName()), text(sb.getName()));
        sameBones(sa, sb, where);
        ASSERT_EQ(sa.getConstraints().size(), sb.getConstraints().size()) << where;
        for (size_t k = 0; k < sa.getConstraints().size(); ++k)
            EXPECT_EQ(text(sa.getConstraints()[k]->getName()), text(sb.getConstraints()[k]->getName())) << where;
        // The outer index is the slot, the inner one the entry within that slot. Entries are
        // compared by position, so both readers must add attachments in the same order.
        Vector<Vector<Skin::Entry>> &ea = sa.getAttachments();
        Vector<Vector<Skin::Entry>> &eb = sb.getAttachments();
        ASSERT_EQ(ea.size(), eb.size()) << where;
        for (size_t slot = 0; slot < ea.size(); ++slot) {
            ASSERT_EQ(ea[slot].size(), eb[slot].size()) << where;
            for (size_t k = 0; k < ea[slot].size(); ++k) {
                EXPECT_EQ(text(ea[slot][k].name), text(eb[slot][k].name)) << where;
                sameAttachment(ea[slot][k].attachment, eb[slot][k].attachment,
                               where + " attachment " + text(ea[slot][k].name), nonessential);
            }
        }
    }
    ASSERT_EQ(a.getEvents().size(), b.getEvents().size());
    for (size_t i = 0; i < a.getEvents().size(); ++i) {
        EventData &ea = *a.getEvents()[i], &eb = *b.getEvents()[i];
        std::string where = "event " + text(ea.getName());
        EXPECT_EQ(text(ea.getName()), text(eb.getName()));
        EXPECT_EQ(ea.getIntValue(), eb.getIntValue()) << where;
        EXPECT_FLOAT_EQ(ea.getFloatValue(), eb.getFloatValue()) << where;
        EXPECT_EQ(text(ea.getStringValue()), text(eb.getStringValue())) << where;
        EXPECT_EQ(text(ea.getAudioPath()), text(eb.getAudioPath())) << where;
        EXPECT_FLOAT_EQ(ea.getVolume(), eb.getVolume()) << where;
        EXPECT_FLOAT_EQ(ea.getBalance(), eb.getBalance()) << where;
    }
    ASSERT_EQ(a.getAnimations().size(), b.getAnimations().size());
    for (size_t i = 0; i < a.getAnimations().size(); ++i) {
        Animation &aa = *a.getAnimations()[i], &ab = *b.getAnimations()[i];
        std::string where = "animation " + text(aa.getName());
        EXPECT_EQ(text(aa.getName()), text(ab.getName()));
        EXPECT_FLOAT_EQ(aa.getDuration(), ab.getDuration()) << where;
        // The two formats may list timelines in a different order, so those of b are looked up by
        // key and not by position. Equal counts are still required, so an extra timeline on one
        // side shows up.
        std::map<std::string, Timeline *> byKey;
        for (size_t k = 0; k < ab.getTimelines().size(); ++k) byKey[timelineKey(ab.getTimelines()[k])] = ab.getTimelines()[k];
        ASSERT_EQ(aa.getTimelines().size(), ab.getTimelines().size()) << where;
        for (size_t k = 0; k < aa.getTimelines().size(); ++k) {
            std::string key = timelineKey(aa.getTimelines()[k]);
            // Has to come before byKey[key], which would insert a null pointer for a key that is
            // not there, and sameTimeline dereferences it.
            ASSERT_TRUE(byKey.count(key)) << where << " timeline " << key;
            sameTimeline(aa.getTimelines()[k], byKey[key], where + " timeline " + key);
        }
    }
}

// ---- Equal poses -------------------------------------------------------------------------------

// Everything a frame shows: bone matrices, slot colours, attachments, draw order, world vertices.
std::vector<float> poseOf(Skeleton &skeleton, std::vector<std::string> &names) {
    std::vector<float> out;
    // Bone matrices are results of this call, and the world vertices computed further down are
    // built on them, so it has to come first.
    skeleton.updateWorldTransform();
    for (size_t i = 0; i < skeleton.getBones().size(); ++i) {
        Bone &b = *skeleton.getBones()[i];
        out.insert(out.end(), {b.getA(), b.getB(), b.getC(), b.getD(), b.getWorldX(), b.getWorldY()});
    }
    Vector<float> world;
    for (size_t i = 0; i < skeleton.getDrawOrder().size(); ++i) {
        Slot &slot = *skeleton.getDrawOrder()[i];
        // Two names go in per slot, in draw order: the slot and its attachment. A changed draw
        // order therefore shows as different names even where the numbers happen to agree.
        names.push_back(text(slot.getData().getName()));
        Color &c = slot.getColor();
        out.insert(out.end(), {c.r, c.g, c.b, c.a});
        Attachment *attachment = slot.getAttachment();
        names.push_back(attachment ? text(attachment->getName()) : "(none)");
        if (auto *region = dynamic_cast<RegionAttachment *>(attachment)) {
            // Four corners with x and y each make 8 floats; the trailing 2 in the call is the
            // stride from one corner to the next.
            world.setSize(8, 0);
            region->computeWorldVertices(slot.getBone(), world, 0, 2);
        } else if (auto *vertices = dynamic_cast<VertexAttachment *>(attachment)) {
            world.setSize(vertices->getWorldVerticesLength(), 0);
            vertices->computeWorldVertices(slot, 0, vertices->getWorldVerticesLength(), world, 0, 2);
        } else {
            // The buffer is reused between slots. Without this, a slot with no attachment, or one
            // without vertices such as a point, would append the vertices of the slot before it a
            // second time.
            world.clear();
        }
        out.insert(out.end(), world.buffer(), world.buffer() + world.size());
    }
    return out;
}

// Poses both skeletons in step through every animation and compares what poseOf returns, along
// with the events fired. The same Skeleton pair is reused throughout.
void expectSamePoses(SkeletonData &a, SkeletonData &b) {
    Skeleton sa(&a), sb(&b);
    // Runs one round more than there are skins, so data without any skin is still posed once.
    for (size_t s = 0; s <= a.getSkins().size(); ++s) {
        if (s < a.getSkins().size()) {
            sa.setSkin(a.getSkins()[s]);
            sb.setSkin(b.getSkins()[s]);
        }
        for (size_t i = 0; i < a.getAnimations().size(); ++i) {
            Animation &aa = *a.getAnimations()[i], &ab = *b.getAnimations()[i];
            float last = 0;
            // The times grow, and each apply gets the previous one as last, so events are
            // collected for the span between two samples: from 0.3 to 0.5, then from 0.5 to 0.77.
            // Looping is on, so 1.6 wraps in shorter animations.
            for (float t : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f, 1.6f}) {
                // Each sample starts from the setup pose, so a difference at one time does not
                // carry over into the next.
                sa.setToSetupPose();
                sb.setToSetupPose();
                Vector<Event *> ea, eb;
                aa.apply(sa, last, t, true, &ea, 1, MixBlend_Setup, MixDirection_In);
                ab.apply(sb, last, t, true, &eb, 1, MixBlend_Setup, MixDirection_In);
                last = t;
                std::string where = text(aa.getName()) + " at " + std::to_string(t);
                std::vector<std::string> na, nb;
                std::vector<float> pa = poseOf(sa, na), pb = poseOf(sb, nb);
                // Compared before the numbers, because a name that differs explains a mismatch in
                // the values or in their count.
                EXPECT_EQ(na, nb) << where;
                ASSERT_EQ(pa.size(), pb.size()) << where;
                // An absolute tolerance, since small rounding differences in the data pass through
                // several matrix products before they get here.
                for (size_t k = 0; k < pa.size(); ++k) EXPECT_NEAR(pa[k], pb[k], 1e-5) << where << " value " << k;
                ASSERT_EQ(ea.size(), eb.size()) << where;
                for (size_t k = 0; k < ea.size(); ++k) {
                    EXPECT_EQ(text(ea[k]->getData().getName()), text(eb[k]->getData().getName())) << where;
                    EXPECT_EQ(ea[k]->getIntValue(), eb[k]->getIntValue()) << where;
                    EXPECT_EQ(text(ea[k]->getStringValue()), text(eb[k]->getStringValue())) << where;
                    EXPECT_FLOAT_EQ(ea[k]->getVolume(), eb[k]->getVolume()) << where;
                }
            }
        }
    }
}

// One JSON fixture with its binary twin and the atlas both use. The flags go on to expectSameData
// and say which values the pair has in common.
struct TwinCase {
    const char *json, *skel, *atlas;
    bool nonessential, sameVersion;
};

// The full fixture appears twice, with and without nonessential data, against the same JSON. The
// legacy pair differs in its version string, hence the false at its end.
const TwinCase kTwins[] = {
    {"minimal.json", "minimal.skel", "minimal.atlas", true, true},
    {"full.json", "full.skel", "full.atlas", true, true},
    {"full.json", "full-noessential.skel", "full.atlas", false, true},
    {"legacy37.json", "legacy37.skel", "minimal.atlas", true, false},
};

TEST(SpineBinary, TwinsLoadTheSameDataAsTheirJson) {
    for (const TwinCase &c : kTwins) {
        // The second scale checks that both readers scale the same values: one that is scaled in
        // one reader and not in the other would pass at 1 and fail at 0.5.
        for (float scale : {1.0f, 0.5f}) {
            // The checks sit in shared helpers, so a failure points at a helper's line. The trace
            // adds which twin and scale were being compared.
            SCOPED_TRACE(std::string(c.skel) + " at scale " + std::to_string(scale));
            auto twins = loadTwins(c.json, c.skel, c.atlas, scale);
            ASSERT_NE(twins->json, nullptr);
            ASSERT_NE(twins->binary, nullptr);
            expectSameData(*twins->json, *twins->binary, c.nonessential, c.sameVersion);
        }
    }
}

TEST(SpineBinary, TwinsPoseAndFireEventsAsTheirJson) {
    for (const TwinCase &c : kTwins) {
        for (float scale : {1.0f, 0.5f}) {
            SCOPED_TRACE(std::string(c.skel) + " at scale " + std::to_string(scale));
            auto twins = loadTwins(c.json, c.skel, c.atlas, scale);
            // Fatal, because both data objects are dereferenced right after, and it ends the whole
            // test, not just this case.
            ASSERT_NE(twins->binary, nullptr);
            expectSamePoses(*twins->json, *twins->binary);
        }
    }
}

TEST(SpineBinary, WriterReproducesTheDocumentedMinimalFile) {
    Bytes documented = readBytes(spinetest::dataPath("minimal.skel"));
    // Pins the size, since the patch test further down addresses this file by fixed byte offsets.
    ASSERT_EQ(documented.size(), 251u);
    // The build writes the twin with nonessential data; the documented file has none.
    Bytes written = readBytes(twinPath("minimal-noessential.skel"));
    // Byte for byte equality ties the writer that produces the twins to the documented file, so
    // the twins are not merely checked against a reader with the same misunderstanding.
    EXPECT_EQ(written, documented);
    spinetest::RecordingTextureLoader textures;
    Atlas atlas(String(spinetest::dataPath("minimal.atlas").c_str()), &textures);
    SkeletonBinary reader(&atlas);
    std::unique_ptr<SkeletonData> data(reader.readSkeletonData(documented.data(), static_cast<int>(documented.size())));
    ASSERT_NE(data, nullptr) << text(reader.getError());
    // The frame rate is nonessential data, which this file lacks, so 30 is the default and not a
    // value read from it.
    EXPECT_EQ(data->getFps(), 30);
    BoneData *arm = data->findBone("arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->getRotation(), 90);
    EXPECT_EQ(arm->getLength(), 50);
    EXPECT_EQ(data->findEvent("hit")->getIntValue(), 3);
    // Index 1 because the bone timeline comes first in this animation and the event timeline after
    // it.
    auto *events = dynamic_cast<EventTimeline *>(data->findAnimation("swing")->getTimelines()[1]);
    ASSERT_NE(events, nullptr);
    // The string belongs to the key on the timeline; the 3 checked above belongs to the event's
    // definition.
    EXPECT_STREQ(events->getEvents()[0]->getStringValue().buffer(), "half");
}

// ---- Primitive encodings -----------------------------------------------------------------------

TEST(SpineBinary, PrimitiveEncodings) {
    struct IntCase {
        Bytes bytes;
        bool zigzag;
        int32_t value;
    };
    // Each byte gives 7 bits, lowest first, and its high bit says that another follows: AC 02 is
    // 0x2C + (2 << 7) = 44 + 256 = 300. Zigzag then maps even numbers to n / 2 and odd ones to -(n
    // + 1) / 2, so 3 becomes -2 and 128 becomes 64.
    const IntCase ints[] = {
        {{0x00}, false, 0},        {{0x7F}, false, 127},      {{0x80, 0x01}, false, 128},
        {{0xAC, 0x02}, false, 300}, {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false, -1},
        {{0x00}, true, 0},         {{0x01}, true, -1},        {{0x02}, true, 1},
        {{0x03}, true, -2},        {{0x06}, true, 3},         {{0x7F}, true, -64},
        {{0x80, 0x01}, true, 64},
        // The fifth byte ends the value whatever its high bit says.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, -1},
    };
    for (const IntCase &c : ints) {
        BinaryInput in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.zigzag ? in.varintZigZag() : in.varintPositive(), c.value);
        EXPECT_FALSE(in.failed());
        // The last case has six bytes, but reading stops after five; for the others the whole
        // input is used up.
        EXPECT_EQ(in.offset(), std::min<size_t>(c.bytes.size(), 5));
    }
    // Big-endian fields one after another: two floats of 4 bytes (3F800000 is 1, 42B40000 is 90),
    // the byte FF, the two bytes FF FE and a zero for false, 12 bytes in all.
    const Bytes fixed = {0x3F, 0x80, 0x00, 0x00, 0x42, 0xB4, 0x00, 0x00, 0xFF, 0xFF, 0xFE, 0x00};
    BinaryInput in(fixed.data(), fixed.size());
    EXPECT_EQ(in.f32(), 1.0f);
    EXPECT_EQ(in.f32(), 90.0f);
    EXPECT_EQ(in.s8(), -1);
    EXPECT_EQ(in.s16(), 0xFFFE); // triangle indices are unsigned
    EXPECT_FALSE(in.boolean());
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(in.u8(), 0); // past the end: stops, reads nothing
    EXPECT_TRUE(in.failed());
    // The failed read did not move the position beyond the end.
    EXPECT_EQ(in.offset(), fixed.size());

    // A string starts with its length plus one, so 0 can stand for null and 1 for the empty
    // string. The 5 announces the four letters of "root", the closing 4 announces three letters.
    const Bytes strings = {0x00, 0x01, 0x05, 'r', 'o', 'o', 't', 0x04, 'a'};
    BinaryInput s(strings.data(), strings.size());
    const char *data;
    size_t length;
    s.string(data, length);
    EXPECT_EQ(data, nullptr);
    // Same length as null would have, so the pointer is what tells an empty string from a missing
    // one.
    s.string(data, length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    s.string(data, length);
    // Built from pointer and length, because the byte after "root" is the next string's length and
    // not a terminator.
    EXPECT_EQ(std::string(data, length), "root");
    EXPECT_FALSE(s.failed());
    s.string(data, length); // three bytes promised, one left
    EXPECT_TRUE(s.failed());
    // The length byte has been consumed (1 + 1 + 5 + 1 = 8) but not the letter after it.
    EXPECT_EQ(s.offset(), 8u);

    const Bytes nan = {0x7F, 0xC0, 0x00, 0x00, 0x7F, 0x80, 0x00, 0x00};
    BinaryInput n(nan.data(), nan.size());
    EXPECT_EQ(n.f32(), 0.0f);
    EXPECT_TRUE(n.failed());
    // A rejected float leaves the position at its own first byte, so an error can name the place
    // where the value begins.
    EXPECT_EQ(n.offset(), 0u);
}

// ---- Hostile input -----------------------------------------------------------------------------

struct Refusal {
    bool refused;
    int lines;
    std::string error;
};

Refusal readHostile(const Bytes &bytes) {
    // Static, so the atlas is loaded once for the many calls made by the prefix test. It is also
    // built before the capture starts, so output from loading it cannot be counted as the
    // reader's.
    static spinetest::RecordingTextureLoader textures;
    static Atlas atlas(String(spinetest::dataPath("full.atlas").c_str()), &textures);
    SkeletonBinary reader(&atlas);
    testing::internal::CaptureStdout();
    SkeletonData *data = reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size()));
    std::string out = testing::internal::GetCapturedStdout();
    Refusal r{data == nullptr, lineCount(out), text(reader.getError())};
    // Input that was accepted after all must not leak; for a refusal this deletes null, which does
    // nothing.
    delete data;
    return r;
}

TEST(SpineBinary, EveryPrefixOfATwinIsRefusedWithOneLine) {
    for (const char *twin : {"minimal-noessential.skel", "full.skel"}) {
        Bytes whole = readBytes(twinPath(twin));
        // Guards the loop below: a missing twin would give an empty vector, no prefixes and a test
        // that passes without checking anything.
        ASSERT_GT(whole.size(), 100u);
        for (size_t n = 0; n < whole.size(); ++n) {
            // Copied into a vector of its own, so a read past the prefix leaves that vector
            // instead of quietly finding the rest of the twin there. The first prefix is empty.
            Bytes prefix(whole.begin(), whole.begin() + static_cast<long>(n));
            Refusal r = readHostile(prefix);
            // Fatal, so one broken rule stops at the first bad length and does not print a failure
            // for each of the remaining ones.
            ASSERT_TRUE(r.refused) << twin << " prefix " << n;
            ASSERT_EQ(r.lines, 1) << twin << " prefix " << n;
        }
        // The complete file must load, which shows that the refusals above come from the missing
        // bytes.
        EXPECT_FALSE(readHostile(whole).refused) << twin;
    }
}

TEST(SpineBinary, PatchedCountsReferencesIndicesAndValuesAreRefused) {
    // Offsets into the documented 251-byte minimal file (see the format note's worked example).
    const Bytes minimal = readBytes(spinetest::dataPath("minimal.skel"));
    // Four bytes of seven set bits plus 7 << 28 give the largest positive int32, a count that no
    // file of this size could back up.
    const Bytes big = {0xFF, 0xFF, 0xFF, 0xFF, 0x07};  // 0x7FFFFFFF
    // The fifth byte contributes 8 << 28, which sets just the top bit, so the value is negative as
    // an int32.
    const Bytes neg = {0x80, 0x80, 0x80, 0x80, 0x08};  // 2^31
    struct Patch {
        const char *what;
        size_t offset;
        Bytes bytes; // replaces the one byte at offset
        // A part of the expected message. Some rows include the byte number, which then has to
        // equal the patched offset.
        const char *error;
    };
    const Patch patches[] = {
        {"version 3.7", 5, {'7'}, "version"},
        {"string count huge", 26, big, "more bytes"},
        {"string count negative", 26, neg, "negative"},
        {"bone count huge", 35, big, "more bytes"},
        {"bone count negative", 35, neg, "negative"},
        {"no bones", 35, {0x00}, "no bones"},
        {"transform mode", 73, {0x05}, "transform mode"},
        {"parent is the bone itself", 79, {0x01}, "parent bone"},
        {"NaN rotation", 80, {0x7F, 0xC0}, "NaN"},
        {"slot count huge", 114, big, "more bytes"},
        {"slot bone past the bones", 120, {0x02}, "slot bone"},
        {"attachment reference past the table", 129, {0x03}, "string reference"},
        {"blend mode", 130, {0x04}, "byte 130: unknown blend mode"},
        {"skin slot past the slots", 135, {0x01}, "skin slot"},
        {"null attachment key", 137, {0x00}, "without a name"},
        {"attachment type", 139, {0x07}, "attachment type"},
        {"region missing from the atlas", 140, {0x02}, "not found in atlas"},
        {"null event name", 175, {0x00}, "without a name"},
        {"timeline bone past the bones", 192, {0x02}, "byte 192: bone timeline index"},
        {"bone timeline type", 194, {0x04}, "timeline type"},
        {"timeline without frames", 195, {0x00}, "without frames"},
        {"frame count huge", 195, big, "more bytes"},
        {"curve type", 204, {0x03}, "curve type"},
        {"keys out of order", 221, {0xBF}, "time order"},
        {"event key count huge", 234, big, "more bytes"},
        {"event index past the events", 239, {0x01}, "event index"},
    };
    for (const Patch &p : patches) {
        // A fresh copy for each row, so patches do not add up and the offsets keep referring to
        // the documented file.
        Bytes bytes = minimal;
        bytes.erase(bytes.begin() + static_cast<long>(p.offset));
        bytes.insert(bytes.begin() + static_cast<long>(p.offset), p.bytes.begin(), p.bytes.end());
        // The insert made the file one byte longer. For the rotation at 80, bytes x0 x1 x2 x3
        // first become 7F C0 x1 x2 x3; removing index 82 drops x1 and leaves 7F C0 x2 x3, a NaN at
        // the file's original length.
        if (p.bytes.size() == 2) bytes.erase(bytes.begin() + static_cast<long>(p.offset) + 2); // a float's two bytes
        Refusal r = readHostile(bytes);
        EXPECT_TRUE(r.refused) << p.what;
        EXPECT_EQ(r.lines, 1) << p.what;
        EXPECT_NE(r.error.find(p.error), std::string::npos) << p.what << ": " << r.error;
        // Checked for every row, so each of these refusals also has to say where in the data it
        // happened.
        EXPECT_NE(r.error.find("at byte"), std::string::npos) << p.what << ": " << r.error;
    }
}

// Twins of small JSON files that break one index rule each (tests/spine/data/broken/). Rules the
// JSON cannot break (a bend direction, an end slot index) are patched into the twin's bytes.
TEST(SpineBinary, BrokenIndicesAreRefused) {
    // With find empty, the twin's JSON already breaks the rule and the bytes are used as they are.
    // Otherwise find is located in the twin and overwritten with replace.
    struct Case {
        const char *twin, *error;
        Bytes find, replace;
    };
    const Case cases[] = {
        {"broken-triangle.skel", "triangle index", {}, {}},
        {"broken-triangle-count.skel", "triangles", {}, {}},
        {"broken-hull.skel", "hull", {}, {}},
        {"broken-weighted-bone.skel", "vertex bone", {}, {}},
        {"broken-deform-range.skel", "Deform vertices out of range", {}, {}},
        {"broken-draw-order-twice.skel", "repeated", {}, {}},
        {"broken-draw-order-place.skel", "out of range", {}, {}},
        {"broken-linked-parent.skel", "Parent mesh not found", {}, {}},
        // mix 1, softness 0, bend -1 becomes bend 2
        {"broken-bend.skel", "bend direction", {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0xFF}, {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0x02}},
        // name null, type clipping, end slot 0 becomes 5, 3 vertices
        {"broken-clip-end.skel", "clipping end slot", {0x00, 0x06, 0x00, 0x03}, {0x00, 0x06, 0x05, 0x03}},
    };
    for (const Case &c : cases) {
        Bytes bytes = readBytes(twinPath(c.twin));
        ASSERT_FALSE(bytes.empty()) << c.twin;
        if (!c.find.empty()) {
            // Takes the first match, so the pattern includes neighbouring fields to make it
            // specific enough for its small file.
            auto at = std::search(bytes.begin(), bytes.end(), c.find.begin(), c.find.end());
            ASSERT_NE(at, bytes.end()) << c.twin;
            // Overwrites in place, so replace has to be as long as find: nothing behind it moves,
            // and nothing is written past the match.
            std::copy(c.replace.begin(), c.replace.end(), at);
            // Shows that the twin loads without the patch, so the refusal checked below is due to
            // the changed byte.
            EXPECT_FALSE(readHostile(readBytes(twinPath(c.twin))).refused) << c.twin << " unpatched";
        }
        Refusal r = readHostile(bytes);
        EXPECT_TRUE(r.refused) << c.twin;
        EXPECT_EQ(r.lines, 1) << c.twin;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.twin << ": " << r.error;
    }
}

TEST(SpineBinary, MissingFileAndNoBytesGiveOneLine) {
    SkeletonBinary reader(static_cast<Atlas *>(nullptr));
    testing::internal::CaptureStdout();
    // The same reader is used again for the next call, so a first failure must not keep the second
    // from reporting its own.
    EXPECT_EQ(reader.readSkeletonDataFile("/nonexistent/skeleton.skel"), nullptr);
    EXPECT_EQ(reader.readSkeletonData(nullptr, 0), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // One line from each of the two calls, captured together.
    EXPECT_EQ(lineCount(out), 2) << out;
}

} // namespace
