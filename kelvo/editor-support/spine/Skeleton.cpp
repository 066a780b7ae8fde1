/*
 * Creates the posable objects from skeleton data, works out the order in which they update, and
 * runs that order to pose them. updateCache() fills two lists: _updateCache, holding bones and
 * constraints in running order, and _updateCacheReset, holding bones whose applied values are
 * reloaded beforehand. updateWorldTransform() plays both back, so it can run often without sorting
 * again. The _sorted flag on bones is the working state shared by the sort methods. A skin change
 * rebuilds the lists, because the skin decides which skin-bound bones and constraints are active.
 */
#include "kelvo/editor-support/spine/Skeleton.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/IkConstraint.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/PathAttachment.h"
#include "kelvo/editor-support/spine/PathConstraint.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/TransformConstraint.h"
#include "kelvo/base/Log.h"

#include <algorithm>
#include <cfloat>

namespace spine {

namespace {

// Lookups of bones, slots and constraints by the name of their data: -1 or null when none has it.
template <typename T> int indexByName(Vector<T *> &items, const String &name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->getData().getName() == name) return static_cast<int>(i);
    return -1;
}

template <typename T> T *findByName(Vector<T *> &items, const String &name) {
    int index = indexByName(items, name);
    return index < 0 ? nullptr : items[static_cast<size_t>(index)];
}

} // namespace

// Bones come first, then slots, then constraints, since later objects take references to earlier
// ones or to the skeleton itself. The data has to be non-null and is kept, not owned.
Skeleton::Skeleton(SkeletonData *skeletonData) : _data(skeletonData) {
    Vector<BoneData *> &boneData = _data->getBones();
    _bones.ensureCapacity(boneData.size());
    for (size_t i = 0; i < boneData.size(); ++i) {
        BoneData *data = boneData[i];
        // The parent is looked up among bones already created, so the data has to list parents
        // before their children.
        Bone *parent = data->getParent() ? _bones[data->getParent()->getIndex()] : nullptr;
        Bone *bone = new Bone(*data, *this, parent);
        if (parent) parent->getChildren().add(bone);
        _bones.add(bone);
    }
    Vector<SlotData *> &slotData = _data->getSlots();
    _slots.ensureCapacity(slotData.size());
    _drawOrder.ensureCapacity(slotData.size());
    for (size_t i = 0; i < slotData.size(); ++i) {
        SlotData *data = slotData[i];
        Slot *slot = new Slot(*data, *_bones[data->getBoneData().getIndex()]);
        // Both lists share the same Slot pointers; _slots keeps data order while _drawOrder may be
        // rearranged.
        _slots.add(slot);
        _drawOrder.add(slot);
    }
    for (size_t i = 0; i < _data->getIkConstraints().size(); ++i)
        _ikConstraints.add(new IkConstraint(*_data->getIkConstraints()[i], *this));
    for (size_t i = 0; i < _data->getTransformConstraints().size(); ++i)
        _transformConstraints.add(new TransformConstraint(*_data->getTransformConstraints()[i], *this));
    for (size_t i = 0; i < _data->getPathConstraints().size(); ++i)
        _pathConstraints.add(new PathConstraint(*_data->getPathConstraints()[i], *this));
    updateCache();
}

// Frees what the constructor created. _drawOrder and the update lists point at these same objects
// and are not deleted again; the data and the skin are left alone.
Skeleton::~Skeleton() {
    for (size_t i = 0; i < _bones.size(); ++i) delete _bones[i];
    for (size_t i = 0; i < _slots.size(); ++i) delete _slots[i];
    for (size_t i = 0; i < _ikConstraints.size(); ++i) delete _ikConstraints[i];
    for (size_t i = 0; i < _transformConstraints.size(); ++i) delete _transformConstraints[i];
    for (size_t i = 0; i < _pathConstraints.size(); ++i) delete _pathConstraints[i];
}

// A constraint that needs no skin passes at once; otherwise the current skin has to list the same
// data object, compared by address. The default skin is not consulted.
bool Skeleton::constraintActive(bool skinRequired, const void *data) {
    if (!skinRequired) return true;
    if (!_skin) return false;
    Vector<ConstraintData *> &constraints = _skin->getConstraints();
    for (size_t i = 0; i < constraints.size(); ++i)
        if (constraints[i] == data) return true;
    return false;
}

// Deactivates skin-bound bones, brings back those the skin names, sorts the constraints, then lets
// each active one list the bones it depends on before itself.
void Skeleton::updateCache() {
    _updateCache.clear();
    _updateCacheReset.clear();
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone *bone = _bones[i];
        // Presetting _sorted makes sortBone() skip an inactive bone, which keeps it out of the
        // update list.
        bone->_sorted = bone->getData().isSkinRequired();
        bone->setActive(!bone->_sorted);
    }
    if (_skin) {
        Vector<BoneData *> &skinBones = _skin->getBones();
        for (size_t i = 0; i < skinBones.size(); ++i) {
            // Walks up to the root, because a bone needs active parents even if the skin does not
            // name them.
            for (Bone *bone = _bones[skinBones[i]->getIndex()]; bone; bone = bone->getParent()) {
                bone->_sorted = false;
                bone->setActive(true);
            }
        }
    }

    // Constraints run in ascending order; equal orders keep ik, transform, path, then list order.
    struct Entry {
        size_t order;
        int kind;
        size_t index;
    };
    Vector<Entry> constraints;
    for (size_t i = 0; i < _ikConstraints.size(); ++i) constraints.add({_ikConstraints[i]->getData().getOrder(), 0, i});
    for (size_t i = 0; i < _transformConstraints.size(); ++i)
        constraints.add({_transformConstraints[i]->getData().getOrder(), 1, i});
    for (size_t i = 0; i < _pathConstraints.size(); ++i)
        constraints.add({_pathConstraints[i]->getData().getOrder(), 2, i});
    // Insertion sort: stable, and it allocates nothing outside the extension.
    for (size_t i = 1; i < constraints.size(); ++i) {
        Entry entry = constraints[i];
        size_t j = i;
        // The strict comparison keeps equal orders in place: ik 1, transform 0, path 1 becomes
        // transform 0, ik 1, path 1.
        for (; j > 0 && constraints[j - 1].order > entry.order; --j) constraints[j] = constraints[j - 1];
        constraints[j] = entry;
    }
    for (size_t c = 0; c < constraints.size(); ++c) {
        const Entry &entry = constraints[c];
        if (entry.kind == 0)
            sortIkConstraint(_ikConstraints[entry.index]);
        else if (entry.kind == 1)
            sortTransformConstraint(_transformConstraints[entry.index]);
        else
            sortPathConstraint(_pathConstraints[entry.index]);
    }
    // Adds bones no constraint asked for, and those a constraint reset so that they update again
    // after it.
    for (size_t i = 0; i < _bones.size(); ++i) sortBone(_bones[i]);
}

void Skeleton::printUpdateCache() {
    for (size_t i = 0; i < _updateCache.size(); ++i) {
        Updatable *updatable = _updateCache[i];
        if (auto *bone = dynamic_cast<Bone *>(updatable))
            kelvo::log("bone %s", bone->getData().getName().buffer());
        else if (auto *ik = dynamic_cast<IkConstraint *>(updatable))
            kelvo::log("ik %s", ik->getData().getName().buffer());
        else if (auto *transform = dynamic_cast<TransformConstraint *>(updatable))
            kelvo::log("transform %s", transform->getData().getName().buffer());
        else if (auto *path = dynamic_cast<PathConstraint *>(updatable))
            kelvo::log("path %s", path->getData().getName().buffer());
    }
}

void Skeleton::sortIkConstraint(IkConstraint *constraint) {
    Bone *target = constraint->getTarget();
    Vector<Bone *> &constrained = constraint->getBones();
    constraint->setActive(target && constrained.size() > 0 && target->isActive() &&
                          constraintActive(constraint->getData().isSkinRequired(), &constraint->getData()));
    if (!constraint->isActive()) return;
    sortBone(target);
    Bone *parent = constrained[0];
    sortBone(parent);
    if (constrained.size() > 1) {
        Bone *child = constrained[constrained.size() - 1];
        // A child with no earlier update has its applied values loaded from the local pose in
        // updateWorldTransform(), before the constraint runs.
        if (!_updateCache.contains(child)) _updateCacheReset.add(child);
    }
    _updateCache.add(constraint);
    // Bones below the parent have to follow its new pose, so they are unmarked and can be listed
    // again after the constraint. The last constrained bone is marked again next, which keeps the
    // closing pass in updateCache() from updating it after the constraint.
    sortReset(parent->getChildren());
    constrained[constrained.size() - 1]->_sorted = true;
}

void Skeleton::sortPathConstraint(PathConstraint *constraint) {
    Slot *slot = constraint->getTarget();
    Vector<Bone *> &constrained = constraint->getBones();
    constraint->setActive(slot && constrained.size() > 0 && slot->getBone().isActive() &&
                          constraintActive(constraint->getData().isSkinRequired(), &constraint->getData()));
    if (!constraint->isActive()) return;
    size_t slotIndex = static_cast<size_t>(slot->getData().getIndex());
    Bone &slotBone = slot->getBone();
    // Looks at paths the skins hold for this slot as well as the one showing now, so the order
    // still fits when the slot switches to another of them.
    if (_skin) sortPathConstraintAttachment(_skin, slotIndex, slotBone);
    if (_data->getDefaultSkin() && _data->getDefaultSkin() != _skin)
        sortPathConstraintAttachment(_data->getDefaultSkin(), slotIndex, slotBone);
    sortPathConstraintAttachment(slot->getAttachment(), slotBone);
    for (size_t i = 0; i < constrained.size(); ++i) sortBone(constrained[i]);
    _updateCache.add(constraint);
    for (size_t i = 0; i < constrained.size(); ++i) sortReset(constrained[i]->getChildren());
    // A separate loop after the resets: if bone A and its child B are both constrained, resetting
    // A's children clears B, so marking B earlier would be undone.
    for (size_t i = 0; i < constrained.size(); ++i) constrained[i]->_sorted = true;
}

void Skeleton::sortTransformConstraint(TransformConstraint *constraint) {
    Bone *target = constraint->getTarget();
    Vector<Bone *> &constrained = constraint->getBones();
    constraint->setActive(target && constrained.size() > 0 && target->isActive() &&
                          constraintActive(constraint->getData().isSkinRequired(), &constraint->getData()));
    if (!constraint->isActive()) return;
    sortBone(target);
    // In local mode the bones' own updates are not requested here, just their parents'; a bone not
    // yet listed gets its applied values from the reset list instead. In world mode the bones
    // themselves have to be updated first.
    if (constraint->getData().isLocal()) {
        for (size_t i = 0; i < constrained.size(); ++i) {
            Bone *child = constrained[i];
            if (child->getParent()) sortBone(child->getParent());
            if (!_updateCache.contains(child)) _updateCacheReset.add(child);
        }
    } else {
        for (size_t i = 0; i < constrained.size(); ++i) sortBone(constrained[i]);
    }
    _updateCache.add(constraint);
    for (size_t i = 0; i < constrained.size(); ++i) sortReset(constrained[i]->getChildren());
    for (size_t i = 0; i < constrained.size(); ++i) constrained[i]->_sorted = true;
}

void Skeleton::sortPathConstraintAttachment(Skin *skin, size_t slotIndex, Bone &slotBone) {
    Vector<Vector<Skin::Entry>> &table = skin->getAttachments();
    if (slotIndex >= table.size()) return;
    Vector<Skin::Entry> &entries = table[slotIndex];
    for (size_t i = 0; i < entries.size(); ++i) sortPathConstraintAttachment(entries[i].attachment, slotBone);
}

void Skeleton::sortPathConstraintAttachment(Attachment *attachment, Bone &slotBone) {
    auto *path = dynamic_cast<PathAttachment *>(attachment);
    if (!path) return;
    Vector<size_t> &pathBones = path->getBones();
    // Without a bone list the path depends on the slot's bone alone.
    if (pathBones.size() == 0) {
        sortBone(&slotBone);
        return;
    }
    // The list holds groups, a count followed by that many bone indices: 2, 4, 7, 1, 3 sorts bones
    // 4 and 7, then 3. The bounds checks stop a short group at the end of the list and skip
    // indices outside the skeleton.
    for (size_t i = 0; i < pathBones.size();) {
        size_t n = pathBones[i++];
        for (size_t end = i + n; i < end && i < pathBones.size(); ++i)
            if (pathBones[i] < _bones.size()) sortBone(_bones[pathBones[i]]);
    }
}

void Skeleton::sortBone(Bone *bone) {
    if (!bone || bone->_sorted) return;
    // Parents first, without recursion: bone chains in files can be long.
    Vector<Bone *> chain;
    // The climb ends at the first bone already sorted. With a sorted root above a, a above b and b
    // above c, sorting c collects c, b, a, and the loop below adds them from the back as a, b, c.
    for (Bone *b = bone; b && !b->_sorted; b = b->getParent()) chain.add(b);
    for (size_t i = chain.size(); i-- > 0;) {
        chain[i]->_sorted = true;
        _updateCache.add(chain[i]);
    }
}

// Unmarks bones below a constrained one so they can be listed again. An inactive bone ends its
// branch and keeps its preset flag, which holds it out of the list; an unsorted bone ends its
// branch too.
void Skeleton::sortReset(Vector<Bone *> &bones) {
    Vector<Bone *> stack;
    for (size_t i = 0; i < bones.size(); ++i) stack.add(bones[i]);
    while (stack.size() > 0) {
        Bone *bone = stack[stack.size() - 1];
        stack.removeAt(stack.size() - 1);
        if (!bone->isActive()) continue;
        if (bone->_sorted) {
            Vector<Bone *> &children = bone->getChildren();
            for (size_t i = 0; i < children.size(); ++i) stack.add(children[i]);
        }
        bone->_sorted = false;
    }
}

// The lists have to match the present bones, constraints and skin, so run updateCache() first
// after a change there.
void Skeleton::updateWorldTransform() {
    for (size_t i = 0; i < _updateCacheReset.size(); ++i) {
        Bone *bone = _updateCacheReset[i];
        // Local values become the applied ones before the list runs, so what a constraint left in
        // these bones last time does not carry over.
        bone->_ax = bone->_x;
        bone->_ay = bone->_y;
        bone->_arotation = bone->_rotation;
        bone->_ascaleX = bone->_scaleX;
        bone->_ascaleY = bone->_scaleY;
        bone->_ashearX = bone->_shearX;
        bone->_ashearY = bone->_shearY;
        bone->_appliedValid = true;
    }
    for (size_t i = 0; i < _updateCache.size(); ++i) _updateCache[i]->update();
}

void Skeleton::setToSetupPose() {
    setBonesToSetupPose();
    setSlotsToSetupPose();
}

// Restores constraint settings as well as bones. World transforms follow at the next
// updateWorldTransform().
void Skeleton::setBonesToSetupPose() {
    for (size_t i = 0; i < _bones.size(); ++i) _bones[i]->setToSetupPose();
    for (size_t i = 0; i < _ikConstraints.size(); ++i) {
        IkConstraint *c = _ikConstraints[i];
        IkConstraintData &d = c->getData();
        c->setBendDirection(d.getBendDirection());
        c->setCompress(d.getCompress());
        c->setStretch(d.getStretch());
        c->setMix(d.getMix());
        c->setSoftness(d.getSoftness());
    }
    for (size_t i = 0; i < _transformConstraints.size(); ++i) {
        TransformConstraint *c = _transformConstraints[i];
        TransformConstraintData &d = c->getData();
        c->setRotateMix(d.getRotateMix());
        c->setTranslateMix(d.getTranslateMix());
        c->setScaleMix(d.getScaleMix());
        c->setShearMix(d.getShearMix());
    }
    for (size_t i = 0; i < _pathConstraints.size(); ++i) {
        PathConstraint *c = _pathConstraints[i];
        PathConstraintData &d = c->getData();
        c->setPosition(d.getPosition());
        c->setSpacing(d.getSpacing());
        c->setRotateMix(d.getRotateMix());
        c->setTranslateMix(d.getTranslateMix());
    }
}

void Skeleton::setSlotsToSetupPose() {
    // Undoes draw order changes too, by going back to the data order in _slots.
    _drawOrder.clearAndAddAll(_slots);
    for (size_t i = 0; i < _slots.size(); ++i) _slots[i]->setToSetupPose();
}

Bone *Skeleton::findBone(const String &boneName) { return findByName(_bones, boneName); }
int Skeleton::findBoneIndex(const String &boneName) { return indexByName(_bones, boneName); }
Slot *Skeleton::findSlot(const String &slotName) { return findByName(_slots, slotName); }
int Skeleton::findSlotIndex(const String &slotName) { return indexByName(_slots, slotName); }

void Skeleton::setSkin(const String &skinName) {
    if (skinName.isEmpty()) {
        setSkin(static_cast<Skin *>(nullptr));
        return;
    }
    Skin *skin = _data->findSkin(skinName);
    if (skin) setSkin(skin);
}

// With a previous skin, attachAll() handles the change, given the old skin; without one, slots
// take the attachment named in their setup data if the new skin has it. Passing null leaves the
// slots' attachments in place.
void Skeleton::setSkin(Skin *newSkin) {
    if (_skin == newSkin) return;
    if (newSkin) {
        if (_skin) {
            newSkin->attachAll(*this, *_skin);
        } else {
            for (size_t i = 0; i < _slots.size(); ++i) {
                Slot *slot = _slots[i];
                const String &name = slot->getData().getAttachmentName();
                if (name.isEmpty()) continue;
                Attachment *attachment = newSkin->getAttachment(i, name);
                if (attachment) slot->setAttachment(attachment);
            }
        }
    }
    // Has to be set before updateCache(), which reads it to decide what is active.
    _skin = newSkin;
    updateCache();
}

Attachment *Skeleton::getAttachment(const String &slotName, const String &attachmentName) {
    return getAttachment(_data->findSlotIndex(slotName), attachmentName);
}

Attachment *Skeleton::getAttachment(int slotIndex, const String &attachmentName) {
    if (slotIndex < 0 || static_cast<size_t>(slotIndex) >= _data->getSlots().size() || attachmentName.isEmpty())
        return nullptr;
    if (_skin) {
        Attachment *attachment = _skin->getAttachment(static_cast<size_t>(slotIndex), attachmentName);
        if (attachment) return attachment;
    }
    Skin *defaultSkin = _data->getDefaultSkin();
    return defaultSkin ? defaultSkin->getAttachment(static_cast<size_t>(slotIndex), attachmentName) : nullptr;
}

bool Skeleton::setAttachment(const String &slotName, const String &attachmentName) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        Slot *slot = _slots[i];
        if (slot->getData().getName() != slotName) continue;
        if (attachmentName.isEmpty()) {
            slot->setAttachment(nullptr);
            return true;
        }
        // The loop index serves as the data index because the constructor created the slots in
        // data order.
        Attachment *attachment = getAttachment(static_cast<int>(i), attachmentName);
        if (!attachment) return false;
        slot->setAttachment(attachment);
        return true;
    }
    return false;
}

IkConstraint *Skeleton::findIkConstraint(const String &constraintName) {
    return findByName(_ikConstraints, constraintName);
}

TransformConstraint *Skeleton::findTransformConstraint(const String &constraintName) {
    return findByName(_transformConstraints, constraintName);
}

PathConstraint *Skeleton::findPathConstraint(const String &constraintName) {
    return findByName(_pathConstraints, constraintName);
}

// Advances the clock and poses nothing.
void Skeleton::update(float delta) { _time += delta; }

// Reads the current world transforms, so run updateWorldTransform() first. outVertexBuffer is
// scratch space, resized for each measured attachment, and can be reused between calls.
void Skeleton::getBounds(float &outX, float &outY, float &outWidth, float &outHeight, Vector<float> &outVertexBuffer) {
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (size_t i = 0; i < _drawOrder.size(); ++i) {
        Slot *slot = _drawOrder[i];
        if (!slot->getBone().isActive()) continue;
        size_t count = 0;
        Attachment *attachment = slot->getAttachment();
        if (auto *region = dynamic_cast<RegionAttachment *>(attachment)) {
            count = 8;
            outVertexBuffer.setSize(8, 0);
            region->computeWorldVertices(slot->getBone(), outVertexBuffer, 0, 2);
        } else if (auto *mesh = dynamic_cast<MeshAttachment *>(attachment)) {
            count = mesh->getWorldVerticesLength();
            outVertexBuffer.setSize(count, 0);
            mesh->computeWorldVertices(*slot, 0, count, outVertexBuffer, 0, 2);
        }
        for (size_t ii = 0; ii + 1 < count; ii += 2) {
            float x = outVertexBuffer[ii], y = outVertexBuffer[ii + 1];
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    }
    // Still inverted means nothing was measured, and the result is a zero box at the origin. One
    // axis is enough to test, as both change together. With x from -2 to 3 the width is 5.
    if (minX > maxX) minX = minY = maxX = maxY = 0;
    outX = minX;
    outY = minY;
    outWidth = maxX - minX;
    outHeight = maxY - minY;
}

// Bone 0 is the root, since parents have to come before their children.
Bone *Skeleton::getRootBone() { return _bones.size() == 0 ? nullptr : _bones[0]; }

} // namespace spine
