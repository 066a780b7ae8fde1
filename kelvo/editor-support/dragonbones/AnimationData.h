/*
 * Holds one animation as indices into arrays shared by the whole data set, not as key values. A
 * TimelineData points at a header, and TimelineReader combines that header with the animation's
 * base offsets to find keys and values. AnimationState looks timelines up by bone, slot or
 * constraint name when it rebuilds its lists, then reads them on each apply.
 */
#pragma once
// An animation's timelines: where each lies in the data set's frame arrays, per bone, slot and
// constraint, plus the action and z-order timelines.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"

#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class ArmatureData;
class ConstraintData;

class TimelineData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(TimelineData)
public:
    TimelineType type = TimelineType::BoneAll;
    // With offset 10, TimelineReader takes scale, offset, key count, value count and value offset
    // from entries 10 to 14, and the key offsets from 15 on.
    unsigned offset = 0;         // header index in the timeline array
    int frameIndicesOffset = -1; // first entry of its frame-to-key table in the data's frame indices

protected:
    void _onClear() override {
        type = TimelineType::BoneAll;
        offset = 0;
        frameIndicesOffset = -1;
    }
};

class AnimationData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(AnimationData)
public:
    // Added to a timeline's own value offset: the int base for colours, deform headers and
    // constraints, the float base for bone values and deform vertices. frameOffset is added to key
    // offsets instead.
    unsigned frameIntOffset = 0; // bases of the animation's values in the data set's arrays
    unsigned frameFloatOffset = 0;
    unsigned frameOffset = 0;
    unsigned frameCount = 0; // duration in frames
    unsigned playTimes = 1;  // 0: forever
    float duration = 0.0f;   // seconds
    // A divisor: AnimationState::init uses 1 / scale as the default time scale, so it must not be
    // 0.
    float scale = 1.0f;
    float fadeInTime = 0.0f;
    float cacheFrameRate = 0.0f;
    std::string name;
    std::vector<bool> cachedFrames;
    std::map<std::string, std::vector<TimelineData *>> boneTimelines;
    std::map<std::string, std::vector<TimelineData *>> slotTimelines;
    std::map<std::string, std::vector<TimelineData *>> constraintTimelines;
    // cacheFrames gives each bone and slot of the parent as many entries as cachedFrames has, all
    // starting at -1.
    std::map<std::string, std::vector<int>> boneCachedFrameIndices;
    std::map<std::string, std::vector<int>> slotCachedFrameIndices;
    TimelineData *actionTimeline = nullptr;
    TimelineData *zOrderTimeline = nullptr;
    // Not owned: _onClear drops the pointer without returning the armature data to the pool.
    ArmatureData *parent = nullptr;

    void cacheFrames(float frameRate);
    // The first timeline for a name creates its list, and later ones are appended in the order
    // added. The animation takes ownership.
    void addBoneTimeline(const std::string &boneName, TimelineData *value) { boneTimelines[boneName].push_back(value); }
    void addSlotTimeline(const std::string &slotName, TimelineData *value) { slotTimelines[slotName].push_back(value); }
    void addConstraintTimeline(ConstraintData *constraint, TimelineData *value);

    std::vector<TimelineData *> *getBoneTimelines(const std::string &boneName) { return find(boneTimelines, boneName); }
    std::vector<TimelineData *> *getSlotTimelines(const std::string &slotName) { return find(slotTimelines, slotName); }
    std::vector<TimelineData *> *getConstraintTimelines(const std::string &name) {
        return find(constraintTimelines, name);
    }
    std::vector<int> *getBoneCachedFrameIndices(const std::string &boneName) {
        return find(boneCachedFrameIndices, boneName);
    }
    std::vector<int> *getSlotCachedFrameIndices(const std::string &slotName) {
        return find(slotCachedFrameIndices, slotName);
    }
    TimelineData *getActionTimeline() const { return actionTimeline; }
    void setActionTimeline(TimelineData *value) { actionTimeline = value; }
    TimelineData *getZOrderTimeline() const { return zOrderTimeline; }
    void setZOrderTimeline(TimelineData *value) { zOrderTimeline = value; }
    ArmatureData *getParent() const { return parent; }
    void setParent(ArmatureData *value) { parent = value; }

protected:
    void _onClear() override;

private:
    // Uses find rather than operator[], so asking for an unknown name gives null and leaves no
    // empty list behind. The pointer leads into the map and holds until that entry is erased or
    // the map cleared.
    template <class T> static T *find(std::map<std::string, T> &map, const std::string &key) {
        auto found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    }
};

} // namespace dragonBones
