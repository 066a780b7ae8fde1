/*
 * Frees what the skeleton data owns and finds its items by name. The finders scan a vector from
 * the front through two templates, one giving the item or null, the other its place or -1. Nothing
 * here keeps names unique, so of several items with equal names the first is found.
 */
#include "kelvo/editor-support/spine/SkeletonData.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/BoneData.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/IkConstraintData.h"
#include "kelvo/editor-support/spine/PathConstraintData.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/TransformConstraintData.h"

namespace spine {

namespace {

// The vectors hold bare pointers, so clearing one without deleting its items would leak them.
template <typename T> void deleteAll(Vector<T *> &items) {
    for (size_t i = 0; i < items.size(); ++i) delete items[i];
    items.clear();
}

template <typename T> T *findNamed(Vector<T *> &items, const String &name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->getName() == name) return items[i];
    return nullptr;
}

// Serves callers that store a place in the list rather than a pointer, as timelines do for slots
// and bones.
template <typename T> int findNamedIndex(Vector<T *> &items, const String &name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->getName() == name) return static_cast<int>(i);
    return -1;
}

} // namespace

SkeletonData::~SkeletonData() {
    // Skins first: their attachments may refer to slot data (clipping end slots).
    deleteAll(_skins);
    deleteAll(_animations);
    // Constraints go before the slots and bones they target, and slots before the bones they were
    // built on. _defaultSkin needs no delete of its own, since the JSON reader points it at one of
    // _skins.
    deleteAll(_ikConstraints);
    deleteAll(_transformConstraints);
    deleteAll(_pathConstraints);
    deleteAll(_events);
    deleteAll(_slots);
    deleteAll(_bones);
}

BoneData *SkeletonData::findBone(const String &name) { return findNamed(_bones, name); }
int SkeletonData::findBoneIndex(const String &name) { return findNamedIndex(_bones, name); }
SlotData *SkeletonData::findSlot(const String &name) { return findNamed(_slots, name); }
int SkeletonData::findSlotIndex(const String &name) { return findNamedIndex(_slots, name); }
Skin *SkeletonData::findSkin(const String &name) { return findNamed(_skins, name); }
EventData *SkeletonData::findEvent(const String &name) { return findNamed(_events, name); }
Animation *SkeletonData::findAnimation(const String &name) { return findNamed(_animations, name); }
IkConstraintData *SkeletonData::findIkConstraint(const String &name) { return findNamed(_ikConstraints, name); }
TransformConstraintData *SkeletonData::findTransformConstraint(const String &name) {
    return findNamed(_transformConstraints, name);
}
PathConstraintData *SkeletonData::findPathConstraint(const String &name) { return findNamed(_pathConstraints, name); }
int SkeletonData::findPathConstraintIndex(const String &name) { return findNamedIndex(_pathConstraints, name); }

} // namespace spine
