/*
 * run owns the skeleton data a reader returns and passes it to play, which poses the setup pose,
 * then up to four skins, then four steps of up to six animations. Each time, pose walks the draw
 * order and computes world vertices, with one clipper and one bounds object reused throughout.
 */
#pragma once
// What the Spine fuzz targets share: the atlas their corpus files name, a run with the reader's
// refusal lines sent to /dev/null, and posing and playing the data a reader accepted, so the
// indices it let through are used as the runtime uses them.
#include <cstdio>
#include <memory>

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationState.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonBounds.h"
#include "kelvo/editor-support/spine/SkeletonClipping.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Slot.h"

#include "FuzzSupport.h"

namespace spinefuzz {

// Regions the corpus files name; any other path fails the read like a missing image would.
const char kAtlas[] = "page.png\nsize: 64,64\n"
                      "box\n  xy: 0, 0\n  size: 16, 16\n"
                      "skin\n  rotate: true\n  xy: 16, 0\n  size: 32, 16\n"
                      "trimmed\n  xy: 0, 32\n  size: 8, 8\n  orig: 16, 16\n  offset: 4, 2\n"
                      "cape\n  xy: 32, 32\n  size: 8, 8\n";

// Built on first use and kept until exit, so callers must not delete it. The length leaves out the
// terminating NUL, and with a null loader no page image is loaded.
inline spine::Atlas *atlas() {
    static spine::Atlas instance(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", nullptr);
    return &instance;
}

inline void pose(spine::Skeleton &skeleton, spine::SkeletonClipping &clipping, spine::SkeletonBounds &bounds) {
    // Must come first: the vertices below are computed from the bones' world transforms.
    skeleton.updateWorldTransform();
    spine::Vector<float> world;
    spine::Vector<spine::Slot *> &order = skeleton.getDrawOrder();
    for (size_t i = 0; i < order.size(); ++i) {
        spine::Slot &slot = *order[i];
        spine::Attachment *attachment = slot.getAttachment();
        if (auto *region = dynamic_cast<spine::RegionAttachment *>(attachment)) {
            // Four corners of two floats each.
            world.setSize(8, 0);
            region->computeWorldVertices(slot.getBone(), world, 0, 2);
        } else if (auto *mesh = dynamic_cast<spine::MeshAttachment *>(attachment)) {
            // This counts floats, not vertices: an unweighted mesh of 5 vertices gives 10.
            size_t n = mesh->getWorldVerticesLength();
            world.setSize(n, 0);
            mesh->computeWorldVertices(slot, 0, n, world, 0, 2);
            // The clipper reads a UV pair for each vertex it is given, so the UVs must be at least
            // as long as the positions.
            if (clipping.isClipping() && mesh->getUVs().size() >= n)
                clipping.clipTriangles(world.buffer(), mesh->getTriangles().buffer(), mesh->getTriangles().size(),
                                       mesh->getUVs().buffer(), 2);
        } else if (auto *clip = dynamic_cast<spine::ClippingAttachment *>(attachment)) {
            clipping.clipStart(slot, clip);
            // Skips clipEnd for this slot, which would close the clip just opened if it names its
            // own slot as the end.
            continue;
        }
        clipping.clipEnd(slot);
    }
    // Closes a clip whose end slot never came up, so it can't leak into the next pose.
    clipping.clipEnd();
    bounds.update(skeleton, true);
    float x, y, w, h;
    skeleton.getBounds(x, y, w, h, world);
}

inline void play(spine::SkeletonData &skeletonData) {
    spine::Skeleton skeleton(&skeletonData);
    spine::SkeletonClipping clipping;
    spine::SkeletonBounds bounds;
    pose(skeleton, clipping, bounds);
    spine::Vector<spine::Skin *> &skins = skeletonData.getSkins();
    for (size_t i = 0; i < skins.size() && i < 4; ++i) {
        skeleton.setSkin(skins[i]);
        pose(skeleton, clipping, bounds);
    }
    spine::AnimationStateData stateData(&skeletonData);
    stateData.setDefaultMix(0.2f);
    spine::AnimationState state(&stateData);
    spine::Vector<spine::Animation *> &animations = skeletonData.getAnimations();
    for (size_t i = 0; i < animations.size() && i < 6; ++i) {
        // Track 0 switches at once and blends over the 0.2 default mix, while track 1 queues
        // behind what it already plays. Even indices loop.
        state.setAnimation(0, animations[i], i % 2 == 0);
        state.addAnimation(1, animations[i], false, 0);
        for (int step = 0; step < 4; ++step) {
            state.update(0.13f);
            state.apply(skeleton);
            pose(skeleton, clipping, bounds);
        }
    }
    state.setEmptyAnimations(0.1f);
    // Longer than the 0.1 mix to empty, so the fade-out runs to its end.
    state.update(0.2f);
    state.apply(skeleton);
    state.clearTracks();
}

// Runs read with stdout sent to /dev/null; plays what it gives.
template <typename Read> void run(Read read) {
    kelvo::fuzz::silenced([&] {
        // Declared outside play so the data outlives the skeleton and state that point into it.
        std::unique_ptr<spine::SkeletonData> skeletonData(read());
        if (skeletonData)
            play(*skeletonData);
    });
}

} // namespace spinefuzz
