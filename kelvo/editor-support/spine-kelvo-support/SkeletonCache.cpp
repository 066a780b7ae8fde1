/*
 * Plays a skeleton's animations at a fixed step and keeps the geometry of the resulting frames for
 * replay. Requests enter through updateToFrame, which starts the animation on track 0 and then
 * alternates update, which poses the skeleton, with recordFrame, which turns the posed slots into
 * vertices, indices, colour runs and segments. The state's completion event, the frame asked for
 * or the time limit ends that loop. One skeleton and one state serve all animations, so
 * _curAnimationName tells whose playback they hold. The manager maps UUIDs to retained caches.
 */
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCache.h"

#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/AttachmentVertices.h"
#include "kelvo/editor-support/spine-kelvo-support/SlotGeometry.h"
#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonClipping.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/SlotData.h"

namespace spine {

namespace {
// Floats 0 and 1 are the position, 4 and 5 the packed light and dark colours. The cached player
// declares the same stride and the two must agree.
constexpr std::size_t kStrideFloats = 6;
constexpr std::size_t kStride = kStrideFloats * sizeof(float);
} // namespace

SkeletonCache::FrameData *SkeletonCache::AnimationData::getFrameData(std::size_t index) const {
    return index < frames.size() ? frames[index].get() : nullptr;
}

// Clearing isComplete lets updateToFrame record again, and the empty frame list makes it restart
// playback. FrameData pointers taken earlier are dead after this.
void SkeletonCache::AnimationData::reset() {
    frames.clear();
    isComplete = false;
    totalTime = 0;
}

SkeletonCache::SkeletonCache() = default;

SkeletonCache::~SkeletonCache() = default;

void SkeletonCache::update(float deltaTime) {
    if (!_skeleton) return;
    if (_ownsSkeleton) _skeleton->update(deltaTime);
    if (_state) {
        _state->update(deltaTime);
        _state->apply(*_skeleton);
    }
    _skeleton->updateWorldTransform();
}

// Completion is reported while update runs, so the flag set here stops the loop in updateToFrame
// once the current frame is recorded. Other animations' events do not set it.
void SkeletonCache::onAnimationStateEvent(TrackEntry *entry, EventType type, Event *event) {
    SkeletonAnimation::onAnimationStateEvent(entry, type, event);
    if (type != EventType_Complete || !entry || !entry->getAnimation()) return;
    const String &name = entry->getAnimation()->getName();
    if (_curAnimationName != (name.buffer() ? name.buffer() : "")) return;
    if (AnimationData *data = getAnimationData(_curAnimationName)) data->isComplete = true;
}

// The map holds its entries by pointer, so the returned address stays valid as the map grows and
// across resets.
SkeletonCache::AnimationData *SkeletonCache::buildAnimationData(const std::string &animationName) {
    if (AnimationData *data = getAnimationData(animationName)) return data;
    if (!findAnimation(animationName)) return nullptr;
    auto data = std::make_unique<AnimationData>();
    data->animationName = animationName;
    AnimationData *made = data.get();
    _animationCaches[animationName] = std::move(data);
    return made;
}

SkeletonCache::AnimationData *SkeletonCache::getAnimationData(const std::string &animationName) const {
    auto it = _animationCaches.find(animationName);
    return it != _animationCaches.end() ? it->second.get() : nullptr;
}

void SkeletonCache::updateToFrame(const std::string &animationName, int toFrameIndex) {
    AnimationData *data = getAnimationData(animationName);
    if (!data || data->isComplete) return;
    // For -1 this wraps to 0 and is not consulted. For index 3 it is 4, so four recorded frames
    // already satisfy the request.
    const auto wanted = static_cast<std::size_t>(toFrameIndex) + 1;
    if (data->totalTime > MaxCacheTime || (toFrameIndex != -1 && data->getFrameCount() >= wanted)) return;
    // The state's playback is about to be replaced and could not be resumed later, so the current
    // animation is recorded to its end first. The nested call finds the name unchanged and goes no
    // deeper.
    if (_curAnimationName != animationName) {
        if (!_curAnimationName.empty()) updateToFrame(_curAnimationName, -1);
        _curAnimationName = animationName;
    }
    // No frames means a new or reset entry, so playback starts over, unlooped so that the last
    // frame holds the end pose. With frames present, the state carries on from the last recorded
    // step.
    if (data->frames.empty() && _state && _skeleton) {
        Animation *animation = findAnimation(animationName);
        if (animation) _state->setAnimation(0, animation, false);
    }
    // Stepping before recording makes frame 0 the pose at 1/60 s, and the step that completes the
    // animation is still recorded.
    do {
        update(FrameTime);
        recordFrame(*data);
        data->totalTime += FrameTime;
    } while (!data->isComplete && data->totalTime <= MaxCacheTime &&
             (toFrameIndex == -1 || data->getFrameCount() < wanted));
}

void SkeletonCache::updateAnimationCache(const std::string &animationName) {
    if (AnimationData *data = getAnimationData(animationName)) data->reset();
}

void SkeletonCache::updateAllAnimationCache() {
    for (auto &entry : _animationCaches) entry.second->reset();
}

// Slots are staged at the write positions of vb and ib and join the frame when move is called, so
// a slot skipped before that leaves nothing behind. Colour runs and segments are cut
// independently: runs where a colour changes, segments where texture or blend mode changes or the
// vertex limit is reached.
void SkeletonCache::recordFrame(AnimationData &data) {
    // Added before the early returns, so an invisible skeleton still yields an empty frame and
    // frame indices stay in step with time.
    data.frames.push_back(std::make_unique<FrameData>());
    FrameData &frame = *data.frames.back();
    if (!_skeleton || !_clipper) return;
    const Color &skeletonColor = _skeleton->getColor();
    if (skeletonColor.a == 0) return;

    kelvo::Color4F preColor(-1, -1, -1, -1);
    kelvo::Color4F preDarkColor(-1, -1, -1, -1);
    uint32_t preTextureIndex = UINT32_MAX;
    int preBlendMode = -1;
    SegmentData *segment = nullptr;
    int32_t curISegLen = 0;
    int32_t curVSegLen = 0;
    kelvo::middleware::IOBuffer &vb = frame.vb;
    kelvo::middleware::IOBuffer &ib = frame.ib;

    Vector<Slot *> &drawOrder = _skeleton->getDrawOrder();
    for (std::size_t n = 0; n < drawOrder.size(); ++n) {
        Slot &slot = *drawOrder[n];
        StagedSlot staged;
        if (!stageSlot(slot, *_clipper, vb, ib, kStrideFloats, staged, _oversizeLogged)) continue;
        // From here on, leaving the slot goes through clipEnd(slot); without it, a clip ending at
        // this slot would go on cutting later ones.
        if (!clipStagedSlot(*_clipper, vb, ib, kStrideFloats, staged, _oversizeLogged)) {
            _clipper->clipEnd(slot);
            continue;
        }
        const Color &attachmentColor = *staged.attachmentColor;
        const Color &slotColor = slot.getColor();
        const float alpha = skeletonColor.a * slotColor.a * attachmentColor.a * 255;
        if (alpha == 0) {
            _clipper->clipEnd(slot);
            continue;
        }
        const float red = skeletonColor.r * attachmentColor.r * 255;
        const float green = skeletonColor.g * attachmentColor.g * 255;
        const float blue = skeletonColor.b * attachmentColor.b * 255;
        const kelvo::Color4F light(slotColor.r * red, slotColor.g * green, slotColor.b * blue, alpha);
        kelvo::Color4F dark(0, 0, 0, 0);
        if (slot.hasDarkColor()) {
            const Color &d = slot.getDarkColor();
            dark = kelvo::Color4F(red * d.r, green * d.g, blue * d.b, 0);
        }
        if (light != preColor || dark != preDarkColor) {
            preColor = light;
            preDarkColor = dark;
            // The new slot is not committed yet, so the write position is where the previous run
            // ends: after one quad, 4 vertices or 96 bytes, the offset is 24.
            if (!frame.colors.empty()) frame.colors.back()->vertexFloatOffset = static_cast<int32_t>(vb.getCurPos() / 4);
            auto run = std::make_unique<ColorData>();
            run->finalColor = light;
            run->darkColor = dark;
            frame.colors.push_back(std::move(run));
        }
        writeStagedColors(vb, kStrideFloats, staged, Color(light.r, light.g, light.b, light.a),
                          Color(dark.r, dark.g, dark.b, dark.a), nullptr);

        kelvo::middleware::Texture2D *texture = staged.vertices->_texture;
        const uint32_t curTextureIndex = textureNameOf(texture);
        const int blendMode = static_cast<int>(slot.getData().getBlendMode());
        // A segment's indices are 16-bit and count from its first vertex: one more slot that would
        // take it past a page's vertices starts a new segment.
        const bool segmentFull =
            segment && static_cast<std::size_t>(curVSegLen) / kStrideFloats + staged.vertexCount >
                           kelvo::middleware::MeshBuffer::kMaxPageVertices;
        if (curTextureIndex != preTextureIndex || blendMode != preBlendMode || segmentFull) {
            if (segment) {
                segment->indexCount = curISegLen;
                segment->vertexFloatCount = curVSegLen;
            }
            auto made = std::make_unique<SegmentData>();
            made->texture = texture;
            made->blendMode = blendMode;
            segment = made.get();
            frame.segments.push_back(std::move(made));
            preTextureIndex = curTextureIndex;
            preBlendMode = blendMode;
            curISegLen = 0;
            curVSegLen = 0;
        }

        const std::size_t vertexBytes = staged.vertexCount * kStride;
        const std::size_t indexBytes = staged.indexCount * sizeof(uint16_t);
        if (vertexBytes > 0 && indexBytes > 0) {
            // Staged indices count from the slot's own first vertex and are shifted past the
            // segment's earlier ones: with 24 floats present the base is 4, and 0, 1, 2 become 4,
            // 5, 6.
            if (curVSegLen > 5) {
                const auto base = static_cast<uint16_t>(curVSegLen / 6);
                auto *indices = reinterpret_cast<uint16_t *>(ib.getCurBuffer());
                for (std::size_t i = 0; i < staged.indexCount; ++i) indices[i] += base;
            }
            vb.move(vertexBytes);
            ib.move(indexBytes);
            curISegLen += static_cast<int32_t>(staged.indexCount);
            curVSegLen += static_cast<int32_t>(staged.vertexCount * kStrideFloats);
        }
        _clipper->clipEnd(slot);
    }
    // Ends a clip whose end slot was not met in the draw order, so it does not reach into the next
    // frame.
    _clipper->clipEnd();
    if (segment) {
        segment->indexCount = curISegLen;
        segment->vertexFloatCount = curVSegLen;
    }
    if (!frame.colors.empty()) frame.colors.back()->vertexFloatOffset = static_cast<int32_t>(vb.getCurPos() / 4);
}

namespace {
SkeletonCacheMgr *g_cacheMgr = nullptr;
} // namespace

SkeletonCacheMgr *SkeletonCacheMgr::getInstance() {
    if (!g_cacheMgr) g_cacheMgr = new SkeletonCacheMgr();
    return g_cacheMgr;
}

SkeletonCacheMgr *SkeletonCacheMgr::existingInstance() { return g_cacheMgr; }

void SkeletonCacheMgr::destroyInstance() {
    delete g_cacheMgr;
    g_cacheMgr = nullptr;
}

SkeletonCacheMgr::~SkeletonCacheMgr() {
    for (auto &entry : _caches) {
        if (entry.second) entry.second->release();
    }
}

SkeletonCache *SkeletonCacheMgr::buildSkeletonCache(const std::string &uuid) {
    auto it = _caches.find(uuid);
    if (it != _caches.end() && it->second) return it->second;
    auto *cache = new SkeletonCache();
    cache->initWithUUID(uuid);
    if (it != _caches.end()) {
        it->second = cache;
    } else {
        _caches.emplace(uuid, cache);
    }
    // The map's reference; the creation reference goes to the autorelease pool.
    cache->retain();
    cache->autorelease();
    return cache;
}

// Erasing before the release keeps the map from holding a pointer to a destroyed cache. A later
// request for the UUID builds a new cache, while earlier players stay on the old one.
void SkeletonCacheMgr::removeSkeletonCache(const std::string &uuid) {
    auto it = _caches.find(uuid);
    if (it == _caches.end()) return;
    SkeletonCache *cache = it->second;
    _caches.erase(it);
    if (cache) cache->release();
}

} // namespace spine
