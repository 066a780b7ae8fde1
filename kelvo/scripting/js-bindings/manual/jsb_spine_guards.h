#pragma once
// Checks the spine module runs on converted arguments before a runtime call: the runtime trusts
// entry numbers and object links that a script can get wrong, so these refuse them first (the call
// then fails as a failed conversion). Each is called with the receiver and the arguments.
#include <cstdint>

#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/editor-support/spine/VertexAttachment.h"

namespace jsb_spine {

// The first argument names a frame of the receiver: 0 to its frame count - 1 (a size given as -1
// arrives as -1 here too).
struct FrameIndex {
    template <typename T, typename... Rest> bool operator()(const T &timeline, int64_t frame, const Rest &...) const {
        return frame >= 0 && static_cast<uint64_t>(frame) < timeline.getFrameCount();
    }
};

// Both names are animations of the receiver's skeleton data.
struct AnimationsNamed {
    bool operator()(spine::AnimationStateData &data, const spine::String &from, const spine::String &to, float) const {
        spine::SkeletonData *skeleton = data.getSkeletonData();
        return skeleton != nullptr && skeleton->findAnimation(from) != nullptr && skeleton->findAnimation(to) != nullptr;
    }
};

// A frame of the receiver and one of its own events: the timeline frees the events it holds, so an
// event of another timeline would be freed twice.
struct OwnEventFrame {
    bool operator()(spine::EventTimeline &timeline, int64_t frame, spine::Event *event) const {
        if (!FrameIndex{}(timeline, frame)) {
            return false;
        }
        spine::Vector<spine::Event *> &events = timeline.getEvents();
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == event) {
                return true;
            }
        }
        return false;
    }
};

// A constraint's new target (a bone or slot, or none) belongs to the skeleton of its bones: one of
// another skeleton would outlive its own skeleton inside this one.
struct SameSkeleton {
    template <typename Constraint, typename Target> bool operator()(Constraint &constraint, Target *target) const {
        if (target == nullptr) {
            return true;
        }
        auto &bones = constraint.getBones();
        return bones.size() > 0 && bones[0] != nullptr && &bones[0]->getSkeleton() == &target->getSkeleton();
    }
};

// A world vertex count the attachment's vertices serve: 0 to two per vertex.
struct WorldVerticesLength {
    bool operator()(const spine::VertexAttachment &attachment, int64_t length) const {
        return length >= 0 && static_cast<uint64_t>(length) <= attachment.getVertexCapacity() * 2;
    }
};

// None, or one of the receiver's own skins: the data keeps the pointer, and frees only its own.
struct OwnSkin {
    bool operator()(spine::SkeletonData &data, spine::Skin *skin) const {
        return skin == nullptr || data.getSkins().contains(skin);
    }
};

} // namespace jsb_spine
