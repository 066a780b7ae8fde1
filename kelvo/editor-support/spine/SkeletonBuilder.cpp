/*
 * Builds skeleton objects from values that a reader has already decoded, scaling distances by
 * _scale and leaving angles and ratios alone. A failed check goes through fail, which records a
 * message and returns false for the caller to pass up. Attachments enter their skin as soon as
 * they are made and are finished afterwards. Linked meshes wait in _linkedMeshes until their
 * parents can be looked up, and timelines gather in _timelines until addAnimation hands them over.
 */
#include "kelvo/editor-support/spine/SkeletonBuilder.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AttachmentLoader.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/IkConstraintData.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/PathAttachment.h"
#include "kelvo/editor-support/spine/PointAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Timeline.h"
#include "kelvo/editor-support/spine/TransformConstraintData.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace spine {

// A pending linked mesh holds a reference: its skin lets it go when a later attachment takes its key.
SkeletonBuilder::~SkeletonBuilder() {
    // resolveLinkedMeshes empties its list on success, so only references left by a read that
    // stopped early are released here.
    for (size_t i = 0; i < _linkedMeshes.size(); ++i) Attachment::release(_linkedMeshes[i].mesh);
    // addAnimation clears this list, so what remains belongs to an animation that was never
    // completed.
    for (size_t i = 0; i < _timelines.size(); ++i) delete _timelines[i];
}

// Runs read on a fresh SkeletonData and hands the result to the caller, who owns it. On failure
// the half-filled data is deleted, and fallbackError is used only if read left no message in
// error.
SkeletonData *SkeletonBuilder::build(String &error, const char *fallbackError,
                                     const std::function<bool(SkeletonData &)> &read) {
    error = String();
    auto *data = new SkeletonData();
    if (read(*data)) return data;
    delete data;
    if (error.isEmpty())
        error = fallbackError;
    return nullptr;
}

// Takes the leading digits and dots, at most 32 characters, so "3.8.99-x" gives "3.8.99". The
// length is tested before each character is read, so text needs no terminator.
String versionDigits(const char *text, size_t length) {
    size_t n = 0;
    while (n < length && n < 32 && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.'))
        ++n;
    return String(text, n);
}

// Gives the number before the first dot, or -1. "3.8" gives 3, while "3" and ".8" give -1, since a
// digit must come first and a dot must follow.
int versionMajor(const String &digits) {
    const char *p = digits.buffer();
    if (!p || *p < '0' || *p > '9')
        return -1;
    int major = 0;
    // The limit is tested after every digit, so the number cannot grow far enough to overflow.
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((major = major * 10 + (*p - '0')) > 9999)
            return -1;
    return *p == '.' ? major : -1;
}

// Returns false in every case, so a check can end with "return fail(...)". The first message is
// kept, and later failures on the way out do not replace it.
bool SkeletonBuilder::fail(const char *format, ...) {
    if (!_error.isEmpty()) return false;
    char text[512];
    describePosition(text, sizeof text);
    size_t used = std::strlen(text);
    va_list args;
    va_start(args, format);
    // The message follows the position text in the same buffer and is cut off if it does not fit.
    std::vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    _error = text;
    return false;
}

BoneData *SkeletonBuilder::addBone(SkeletonData &data, const String &name, BoneData *parent, const BoneValues &v) {
    // The index is the number of bones so far, so bones must be added in index order, and a parent
    // must exist before its children.
    auto *bone = new BoneData(static_cast<int>(data.getBones().size()), name, parent);
    data.getBones().add(bone);
    bone->setLength(v.length * _scale);
    bone->setX(v.x * _scale);
    bone->setY(v.y * _scale);
    bone->setRotation(v.rotation);
    bone->setScaleX(v.scaleX);
    bone->setScaleY(v.scaleY);
    bone->setShearX(v.shearX);
    bone->setShearY(v.shearY);
    bone->setTransformMode(v.transformMode);
    bone->setSkinRequired(v.skinRequired);
    return bone;
}

// Softness is a distance, so it alone is scaled.
void SkeletonBuilder::setIk(IkConstraintData &c, const IkValues &v) const {
    c.setMix(v.mix);
    c.setSoftness(v.softness * _scale);
    c.setBendDirection(v.bendDirection);
    c.setCompress(v.compress);
    c.setStretch(v.stretch);
    c.setUniform(v.uniform);
}

void SkeletonBuilder::setTransform(TransformConstraintData &c, const TransformValues &v) const {
    c.setLocal(v.local);
    c.setRelative(v.relative);
    c.setOffsetRotation(v.rotation);
    c.setOffsetX(v.x * _scale);
    c.setOffsetY(v.y * _scale);
    c.setOffsetScaleX(v.scaleX);
    c.setOffsetScaleY(v.scaleY);
    c.setOffsetShearY(v.shearY);
    c.setRotateMix(v.rotateMix);
    c.setTranslateMix(v.translateMix);
    c.setScaleMix(v.scaleMix);
    c.setShearMix(v.shearMix);
}

// The modes must be set before position and spacing, because the two scale helpers read them back
// from c.
void SkeletonBuilder::setPath(PathConstraintData &c, const PathValues &v) const {
    c.setPositionMode(v.positionMode);
    c.setSpacingMode(v.spacingMode);
    c.setRotateMode(v.rotateMode);
    c.setOffsetRotation(v.rotation);
    c.setPosition(v.position * pathPositionScale(c));
    c.setSpacing(v.spacing * pathSpacingScale(c));
    c.setRotateMix(v.rotateMix);
    c.setTranslateMix(v.translateMix);
}

// A fixed position is a distance. With _scale at 0.5, a fixed 100 becomes 50, while in another
// mode 0.25 stays 0.25.
float SkeletonBuilder::pathPositionScale(const PathConstraintData &c) const {
    return c.getPositionMode() == PositionMode_Fixed ? _scale : 1;
}

// Spacing is a distance in two modes, Length and Fixed; otherwise it is left unscaled.
float SkeletonBuilder::pathSpacingScale(const PathConstraintData &c) const {
    return c.getSpacingMode() == SpacingMode_Length || c.getSpacingMode() == SpacingMode_Fixed ? _scale : 1;
}

EventData *SkeletonBuilder::addEventData(SkeletonData &data, const String &name, const EventValues &v,
                                         const String &string, const String &audioPath) {
    auto *event = new EventData(name);
    data.getEvents().add(event);
    event->setIntValue(v.intValue);
    event->setFloatValue(v.floatValue);
    event->setStringValue(string);
    event->setAudioPath(audioPath);
    // Without audio the volume and balance passed in are ignored, and the object keeps its initial
    // ones.
    if (!audioPath.isEmpty()) {
        event->setVolume(v.volume);
        event->setBalance(v.balance);
    }
    return event;
}

// A null string leaves the event's string untouched, while an empty one is written. Whether volume
// and balance apply depends on the audio path in eventData, so that must be set first.
Event *SkeletonBuilder::newEvent(float time, EventData &eventData, const EventValues &v, const String *string) {
    auto *event = new Event(time, eventData);
    event->setIntValue(v.intValue);
    event->setFloatValue(v.floatValue);
    if (string)
        event->setStringValue(*string);
    if (!eventData.getAudioPath().isEmpty()) {
        event->setVolume(v.volume);
        event->setBalance(v.balance);
    }
    return event;
}

// Makes an attachment through the loader and puts it in the skin still without its values; the
// caller fills it in and then finishes it. Null means the error is already recorded.
Attachment *SkeletonBuilder::newAttachment(AttachmentKind kind, Skin &skin, size_t slotIndex, const String &key,
                                           const String &name, const String &path) {
    Attachment *attachment = nullptr;
    const char *what = "";
    switch (kind) {
    case AttachmentKind::Region:
        attachment = _loader.newRegionAttachment(skin, name, path);
        what = "region";
        break;
    case AttachmentKind::Mesh:
    // A linked mesh starts as an ordinary mesh and gets its geometry later, in
    // resolveLinkedMeshes.
    case AttachmentKind::LinkedMesh:
        attachment = _loader.newMeshAttachment(skin, name, path);
        what = "mesh";
        break;
    case AttachmentKind::BoundingBox:
        attachment = _loader.newBoundingBoxAttachment(skin, name);
        what = "bounding box";
        break;
    case AttachmentKind::Path:
        attachment = _loader.newPathAttachment(skin, name);
        what = "path";
        break;
    case AttachmentKind::Point:
        attachment = _loader.newPointAttachment(skin, name);
        what = "point";
        break;
    case AttachmentKind::Clipping:
        attachment = _loader.newClippingAttachment(skin, name);
        what = "clipping";
        break;
    }
    if (!attachment) {
        if (kind == AttachmentKind::Region || kind == AttachmentKind::Mesh || kind == AttachmentKind::LinkedMesh)
            fail("Region not found in atlas: %s (%s attachment: %s)", path.buffer(), what, name.buffer());
        else
            fail("Cannot make %s: %s", what, name.buffer());
        return nullptr;
    }
    // The skin files it under key, which may differ from the name the loader was given.
    skin.addAttachment(slotIndex, key, attachment);
    return attachment;
}

void SkeletonBuilder::finishRegion(RegionAttachment &region, const RegionValues &v) {
    region.setX(v.x * _scale);
    region.setY(v.y * _scale);
    region.setScaleX(v.scaleX);
    region.setScaleY(v.scaleY);
    region.setRotation(v.rotation);
    region.setWidth(v.width * _scale);
    region.setHeight(v.height * _scale);
    // The offsets are worked out from the size, scale and position above, so this call must come
    // after them.
    region.updateOffset();
    configure(region);
}

void SkeletonBuilder::finishPoint(PointAttachment &point, float x, float y, float rotation) {
    point.setX(x * _scale);
    point.setY(y * _scale);
    point.setRotation(rotation);
    configure(point);
}

// Needs the region UVs and triangles to be set already. The checks come before updateUVs and
// configure, so neither sees a mesh with bad indices. Eight UV floats make 4 vertices, so indices
// run from 0 to 3 and a hull of 4 is stored as length 8.
bool SkeletonBuilder::finishMesh(MeshAttachment &mesh, size_t hullVertices) {
    const char *name = mesh.getName().buffer();
    size_t vertexCount = mesh.getRegionUVs().size() / 2;
    if (vertexCount > kMaxMeshVertices) return fail("Mesh has more than 65535 vertices: %s", name);
    if (mesh.getTriangles().size() % 3 != 0) return fail("Invalid mesh triangles: %s", name);
    for (size_t i = 0; i < mesh.getTriangles().size(); ++i)
        if (mesh.getTriangles()[i] >= vertexCount) return fail("Mesh triangle index out of range: %s", name);
    if (hullVertices > vertexCount) return fail("Invalid mesh hull: %s", name);
    mesh.setHullLength(static_cast<int>(hullVertices * 2));
    mesh.updateUVs();
    configure(mesh);
    return true;
}

// Only queues the link, since the parent may be in a skin that has not been read yet. The extra
// reference keeps the mesh alive until then.
void SkeletonBuilder::addLinkedMesh(MeshAttachment &mesh, const String &skin, size_t slotIndex, const String &parent,
                                    bool inheritDeform) {
    mesh.reference();
    _linkedMeshes.add(LinkedMesh{&mesh, skin, slotIndex, parent, inheritDeform});
}

// Must run after all skins are filled, because parents are found by skin, slot and key. On failure
// the list stays as it is, and the destructor releases the references.
bool SkeletonBuilder::resolveLinkedMeshes(SkeletonData &data) {
    // A linked mesh's parent may itself be linked: follow links to the mesh that has geometry, at
    // most once round the list (further means a cycle).
    auto pendingParent = [&](const LinkedMesh &linked, MeshAttachment *&parent) {
        Skin *skin = linked.skin.isEmpty() ? data.getDefaultSkin() : data.findSkin(linked.skin);
        if (!skin) return fail("Linked mesh skin not found: %s", linked.skin.isEmpty() ? "default" : linked.skin.buffer());
        // The cast gives null both for a missing attachment and for one that is not a mesh.
        parent = dynamic_cast<MeshAttachment *>(skin->getAttachment(linked.slotIndex, linked.parent));
        if (!parent || parent == linked.mesh) return fail("Parent mesh not found: %s", linked.parent.buffer());
        return true;
    };
    auto findLinked = [&](MeshAttachment *mesh) -> const LinkedMesh * {
        for (size_t i = 0; i < _linkedMeshes.size(); ++i)
            if (_linkedMeshes[i].mesh == mesh) return &_linkedMeshes[i];
        return nullptr;
    };
    for (size_t i = 0; i < _linkedMeshes.size(); ++i) {
        LinkedMesh &linked = _linkedMeshes[i];
        // The reference taken by addLinkedMesh accounts for one, so a mesh still held by its skin
        // has more.
        if (linked.mesh->getRefCount() <= 1) continue; // replaced in its skin: never shown
        MeshAttachment *parent = nullptr;
        if (!pendingParent(linked, parent)) return false;
        for (size_t steps = 0; const LinkedMesh *up = findLinked(parent); ++steps) {
            // Two meshes naming each other show the limit: the climb goes from one to the other
            // and back, and stops at step 2, the size of the list. If the lookup itself failed,
            // its message was recorded first and stays.
            if (steps >= _linkedMeshes.size() || !pendingParent(*up, parent))
                return fail("Linked meshes form a cycle: %s", linked.mesh->getName().buffer());
        }
        if (parent->getParentMesh()) parent = parent->getParentMesh();
        linked.mesh->setInheritDeform(linked.inheritDeform);
        linked.mesh->setParentMesh(parent);
        // The geometry comes with the parent, so the UVs can only be computed after setParentMesh.
        linked.mesh->updateUVs();
        configure(*linked.mesh);
    }
    for (size_t i = 0; i < _linkedMeshes.size(); ++i) Attachment::release(_linkedMeshes[i].mesh);
    _linkedMeshes.clear();
    return true;
}

void SkeletonBuilder::configure(Attachment &attachment) { _loader.configureAttachment(&attachment); }

// Expands the keyed values, which cover a run beginning at start, into a full frame. Weighted
// meshes get offsets, others get final positions. With unweighted setup 10, 20, start 1, one value
// 4 and _scale 0.5, out becomes 10, 22.
bool SkeletonBuilder::deformFrame(VertexAttachment &attachment, size_t start, const float *values, size_t count,
                                  Vector<float> &out) {
    bool weighted = attachment.getBones().size() != 0;
    Vector<float> &setup = attachment.getVertices();
    // Weighted vertices hold x, y and weight for each bone influence, and only x and y deform: 12
    // setup floats give 8 deform floats.
    size_t deformLength = weighted ? setup.size() / 3 * 2 : setup.size();
    out.clear();
    // Null values mean the setup shape: zero offsets when weighted, a copy of the setup positions
    // otherwise.
    if (!values) {
        if (weighted)
            out.setSize(deformLength, 0);
        else
            out.clearAndAddAll(setup);
        return true;
    }
    // Subtracting after the first test avoids start + count, which could wrap round for huge
    // values.
    if (start > deformLength || count > deformLength - start)
        return fail("Deform vertices out of range in %s", attachment.getName().buffer());
    out.setSize(deformLength, 0);
    for (size_t i = 0; i < count; ++i) out[start + i] = values[i] * _scale;
    if (!weighted)
        for (size_t i = 0; i < deformLength; ++i) out[i] += setup[i];
    return true;
}

// Charges keys times perKey to one running total, so call it before allocating the frames.
// Dividing avoids overflow in the product: with 100 entries left and 30 per key, 3 keys pass and 4
// fail.
bool SkeletonBuilder::expand(size_t keys, size_t perKey) {
    if (perKey != 0 && keys > (kMaxExpandedEntries - _expanded) / perKey) return fail("Too many deform or draw order keys");
    _expanded += keys * perKey;
    return true;
}

// Turns pairs of slot and offset into a full order, where order[place] is a slot. With 4 slots and
// the pair 0, +2, slot 0 takes place 2 and the result is 1, 2, 0, 3. No pairs gives an empty
// order.
bool SkeletonBuilder::drawOrderFrame(size_t slotCount, const int *pairs, size_t pairCount, Vector<int> &order) {
    order.clear();
    if (pairCount == 0) return true;
    if (pairCount > slotCount) return fail("Too many draw order offsets");
    order.setSize(slotCount, -1);
    // listed[slot] marks slots given a place; the others fill the free places in setup order.
    Vector<int> listed;
    listed.setSize(slotCount, 0);
    for (size_t i = 0; i < pairCount; ++i) {
        long slot = pairs[i * 2], target = slot + static_cast<long>(pairs[i * 2 + 1]);
        if (slot < 0 || slot >= static_cast<long>(slotCount)) return fail("Draw order slot out of range: %ld", slot);
        if (listed[static_cast<size_t>(slot)]) return fail("Draw order slots repeated: %ld", slot);
        // A place already taken is refused too, since a second slot would overwrite the first and
        // leave a gap.
        if (target < 0 || target >= static_cast<long>(slotCount) || order[static_cast<size_t>(target)] != -1)
            return fail("Draw order offset out of range: slot %ld", slot);
        listed[static_cast<size_t>(slot)] = 1;
        order[static_cast<size_t>(target)] = static_cast<int>(slot);
    }
    // The listed slots hold as many places as there are listed slots, so exactly enough free
    // places remain for the others and the search stays inside order.
    size_t place = 0;
    for (size_t slot = 0; slot < slotCount; ++slot) {
        if (listed[slot]) continue;
        while (order[place] != -1) ++place;
        order[place] = static_cast<int>(slot);
    }
    return true;
}

void SkeletonBuilder::addAnimation(SkeletonData &data, const String &name, float duration) {
    data.getAnimations().add(new Animation(name, _timelines, duration));
    // The animation now holds the timelines, so the list is emptied without deleting them;
    // otherwise the destructor would delete them too and the next animation would receive them
    // again.
    _timelines.clear();
}

} // namespace spine
