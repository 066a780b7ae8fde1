/*
 * Plays back frames recorded by a SkeletonCache, either a shared one or its own. update advances a
 * clock, turns it into a frame index, has the cache record up to that index and handles loops,
 * queued animations and listeners. render copies the chosen frame into the manager's mesh buffer,
 * rebasing indices and applying the node colour and, when batching, the world matrix. The two meet
 * in _curFrameIndex and in _animationData, a pointer into the cache. Skin and attachment changes
 * act on the cache, so players sharing it are affected too.
 */
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCacheAnimation.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/spine-kelvo-support/SlotGeometry.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <cmath>
#include <cstring>

namespace spine {

namespace {

using kelvo::middleware::MiddlewareManager;

constexpr std::size_t kStrideFloats = 6;

struct RunBytes {
    uint32_t light = 0;
    uint32_t dark = 0;
};

// Merges a recorded run (channels 0..255) with the node colour (0..1). With premultiplied alpha
// the channels are also scaled by the combined alpha: node alpha 0.5 on a run alpha of 255 gives
// 127.5 and m = 0.5, so red 255 becomes 127.5 before packing. The dark colour's alpha is 255 or 0
// to mark the premultiplied choice.
RunBytes runBytes(const SkeletonCache::ColorData &c, const kelvo::Color4F &node, bool premultiplied) {
    const float alpha = node.a * c.finalColor.a;
    const float m = premultiplied ? alpha / 255 : 1;
    RunBytes out;
    out.light = packColorBytes(c.finalColor.r * node.r * m, c.finalColor.g * node.g * m, c.finalColor.b * node.b * m,
                               alpha);
    out.dark = packColorBytes(node.r * m * c.darkColor.r, node.g * m * c.darkColor.g, node.b * m * c.darkColor.b,
                              premultiplied ? 255 : 0);
    return out;
}

} // namespace

SkeletonCacheAnimation::SkeletonCacheAnimation(const std::string &uuid, bool isShare) {
    if (isShare) {
        _skeletonCache = SkeletonCacheMgr::getInstance()->buildSkeletonCache(uuid);
    } else {
        _skeletonCache = kelvo::RefPtr<SkeletonCache>::adopt(new SkeletonCache());
        _skeletonCache->initWithUUID(uuid);
    }
    beginSchedule();
}

// _animationData points into the cache and must not be read once the cache reference is dropped.
SkeletonCacheAnimation::~SkeletonCacheAnimation() {
    _skeletonCache = nullptr;
    _animationQueue.clear();
    _headAnimation.reset();
    _nodeProxy = nullptr;
    _effect = nullptr;
    stopSchedule();
}

void SkeletonCacheAnimation::beginSchedule() { MiddlewareManager::getInstance()->addTimer(this); }

void SkeletonCacheAnimation::stopSchedule() { MiddlewareManager::getInstance()->removeTimer(this); }

void SkeletonCacheAnimation::onEnable() { beginSchedule(); }

void SkeletonCacheAnimation::onDisable() { stopSchedule(); }

void SkeletonCacheAnimation::update(float deltaTime) {
    if (_paused) return;
    const float delta = SkeletonAnimation::getGlobalTimeScale() * _timeScale * deltaTime;
    // A listener may let this object go: it lives until the update returns.
    kelvo::RefPtr<kelvo::Ref> hold(this);
    // The finished animation's last frame stays up while the queue is served. _accTime was zeroed
    // at completion, so it now measures the wait, and a delay counts from there in scaled time.
    if (_isAniComplete) {
        if (!_animationQueue.empty() && !_headAnimation) {
            _headAnimation = std::move(_animationQueue.front());
            _animationQueue.pop_front();
        }
        if (!_headAnimation) {
            // With nothing queued, a cache that was reset after playback ended is recorded to its
            // end again, so that the held last frame exists once more.
            if (_animationData && !_animationData->isComplete) _skeletonCache->updateToFrame(_animationName, -1);
            return;
        }
        _accTime += delta;
        if (_accTime > _headAnimation->delay) {
            std::unique_ptr<AniQueueData> head = std::move(_headAnimation);
            setAnimation(head->animationName, head->loop);
        }
        return;
    }
    if (!_animationData) return;
    // Holds on the first update after setAnimation; later loops have _playCount above 0. The
    // listener is copied because it may replace itself while running.
    if (_accTime <= 0.00001f && _playCount == 0 && _startListener) {
        AniCallback listener = _startListener;
        listener(_animationName);
    }
    _accTime += delta;
    // At 0.04 s the index is 2 (0.04 * 60 = 2.4), and the cache records up to frame 2 if it has
    // not yet.
    const int frameIdx = static_cast<int>(std::floor(_accTime / SkeletonCache::FrameTime));
    if (!_animationData->isComplete) _skeletonCache->updateToFrame(_animationName, frameIdx);
    // Counted after recording, which may just have completed the animation. Until it is complete
    // the final frame is unknown, so the pass cannot end.
    const int last = static_cast<int>(_animationData->getFrameCount()) - 1;
    if (!_animationData->isComplete || frameIdx < last) {
        _curFrameIndex = frameIdx;
        return;
    }
    _playCount += 1;
    _accTime = 0;
    // With 30 frames, reaching index 29 sends a looping animation (_playTimes 0) back to frame 0,
    // while one played once stays on 29.
    if (_playTimes <= 0 || _playCount < _playTimes) {
        _curFrameIndex = 0;
    } else {
        _playCount = 0;
        _isAniComplete = true;
        _curFrameIndex = last;
    }
    // A listener may call setAnimation and so change _animationName; the copy keeps the finished
    // name for both calls.
    const std::string name = _animationName;
    if (_endListener) {
        AniCallback listener = _endListener;
        listener(name);
    }
    if (_completeListener) {
        AniCallback listener = _completeListener;
        listener(name);
    }
}

void SkeletonCacheAnimation::render(float) {
    if (!_nodeProxy) return;
    auto *assembler = dynamic_cast<kelvo::renderer::CustomAssembler *>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // Done before the early returns, so a player with nothing to show does not keep the ranges of
    // an earlier render.
    assembler->reset();
    assembler->setUseModel(!_batch);
    if (!_animationData || _curFrameIndex < 0) return;
    SkeletonCache::FrameData *frame = _animationData->getFrameData(static_cast<std::size_t>(_curFrameIndex));
    if (!frame || frame->segments.empty() || frame->colors.empty()) return;
    MiddlewareManager *manager = MiddlewareManager::getInstance();
    if (!manager->isRendering()) return;

    // The node's real opacity replaces the alpha given to setColor.
    _nodeColor.a = static_cast<float>(_nodeProxy->getRealOpacity()) / 255.0f;
    kelvo::middleware::MeshBuffer *mb = manager->getMeshBuffer(static_cast<int>(kStrideFloats));
    kelvo::middleware::IOBuffer &vb = mb->getVB();
    kelvo::middleware::IOBuffer &ib = mb->getIB();
    const kelvo::Mat4 *world = _nodeProxy->getWorldMatrix();
    const float *wm = world ? world->m : kelvo::Mat4::IDENTITY.m;

    // Without a tint or premultiplication the recorded colour bytes are copied unchanged.
    const bool needColor = std::fabs(_nodeColor.r - 1) > 0.0001f || std::fabs(_nodeColor.g - 1) > 0.0001f ||
                           std::fabs(_nodeColor.b - 1) > 0.0001f || std::fabs(_nodeColor.a - 1) > 0.0001f ||
                           _premultipliedAlpha;
    std::size_t colorIndex = 0;
    RunBytes colors = runBytes(*frame->colors[0], _nodeColor, _premultipliedAlpha);
    std::size_t colorLimit = static_cast<std::size_t>(frame->colors[0]->vertexFloatOffset);

    const auto *frameVertices = reinterpret_cast<const float *>(frame->vb.getBuffer());
    const auto *frameIndices = reinterpret_cast<const uint16_t *>(frame->ib.getBuffer());
    std::size_t vertexFloatStart = 0;
    std::size_t indexStart = 0;
    for (std::size_t j = 0; j < frame->segments.size(); ++j) {
        const SkeletonCache::SegmentData &segment = *frame->segments[j];
        const auto floatCount = static_cast<std::size_t>(segment.vertexFloatCount);
        const auto indexCount = static_cast<std::size_t>(segment.indexCount);

        // Space is checked before the position and pointer are read, so that both refer to where
        // the bytes will land.
        vb.checkSpace(floatCount * sizeof(float), true);
        const std::size_t vertexStart = vb.getCurPos();
        auto *out = reinterpret_cast<float *>(vb.getCurBuffer());
        vb.writeBytes(frameVertices + vertexFloatStart, floatCount * sizeof(float));
        for (std::size_t f = 0; f < floatCount && vb.getCurPos() == vertexStart + floatCount * sizeof(float);
             f += kStrideFloats) {
            float *v = out + f;
            // Batched vertices are put in world space here; the others stay in skeleton space and
            // rely on the model matrix.
            if (_batch) {
                const float x = v[0];
                const float y = v[1];
                v[0] = wm[0] * x + wm[4] * y + wm[12];
                v[1] = wm[1] * x + wm[5] * y + wm[13];
            }
            if (needColor) {
                // Runs are cut independently of segments, so the position counts over the whole
                // frame: with runs ending at 24 and 48, float 24 moves on to the second. This is a
                // loop because a run may hold no vertices.
                while (vertexFloatStart + f >= colorLimit && colorIndex + 1 < frame->colors.size()) {
                    ++colorIndex;
                    colors = runBytes(*frame->colors[colorIndex], _nodeColor, _premultipliedAlpha);
                    colorLimit = static_cast<std::size_t>(frame->colors[colorIndex]->vertexFloatOffset);
                }
                std::memcpy(v + 4, &colors.light, 4);
                std::memcpy(v + 5, &colors.dark, 4);
            }
        }

        ib.checkSpace(indexCount * sizeof(uint16_t), true);
        assembler->updateIARange(j, static_cast<int32_t>(ib.getCurPos() / 2), static_cast<int32_t>(indexCount));
        auto *indices = reinterpret_cast<uint16_t *>(ib.getCurBuffer());
        const std::size_t before = ib.getCurPos();
        ib.writeBytes(frameIndices + indexStart, indexCount * sizeof(uint16_t));
        if (ib.getCurPos() == before + indexCount * sizeof(uint16_t)) {
            // Recorded indices count from the segment's first vertex. For a segment landing at
            // byte 240 the base is 240 / 24 = 10, and 0, 1, 2 become 10, 11, 12.
            const auto base = static_cast<uint16_t>(vertexStart / (kStrideFloats * sizeof(float)));
            for (std::size_t i = 0; i < indexCount; ++i) indices[i] += base;
        }
        assembler->updateIABuffer(j, mb->getGLVB(), mb->getGLIB());

        kelvo::middleware::Texture2D *texture = segment.getTexture();
        const double key = runKey(textureNameOf(texture), segment.blendMode, 16777216u + (_batch ? 33554432u : 0u));
        if (!effectForRun(*assembler, j, _effect.get(), texture, segment.blendMode, _premultipliedAlpha, key)) {
            kelvo::log("SkeletonCacheAnimation:update get effect failed");
            // Drops the ranges already set, so a half-built frame is not drawn.
            assembler->reset();
            return;
        }
        vertexFloatStart += floatCount;
        indexStart += indexCount;
    }
}

// Nothing is recorded here; the next update does that and reports the start. An unknown name
// leaves _animationData null, which makes update and render idle. The queue is kept, but a looping
// animation does not complete, so its entries wait for one that is played once.
void SkeletonCacheAnimation::setAnimation(const std::string &name, bool loop) {
    _playTimes = loop ? 0 : 1;
    _animationName = name;
    _animationData = _skeletonCache ? _skeletonCache->buildAnimationData(name) : nullptr;
    _isAniComplete = false;
    _playCount = 0;
    _curFrameIndex = 0;
    _accTime = 0;
}

void SkeletonCacheAnimation::addAnimation(const std::string &name, bool loop, float delay) {
    auto entry = std::make_unique<AniQueueData>();
    entry->animationName = name;
    entry->loop = loop;
    entry->delay = delay;
    _animationQueue.push_back(std::move(entry));
}

Animation *SkeletonCacheAnimation::findAnimation(const std::string &name) const {
    return _skeletonCache ? _skeletonCache->findAnimation(name) : nullptr;
}

// The skeleton is the cache's, and its pose follows the recording, not the frame this player
// shows.
Skeleton *SkeletonCacheAnimation::getSkeleton() const { return _skeletonCache ? _skeletonCache->getSkeleton() : nullptr; }

Bone *SkeletonCacheAnimation::findBone(const std::string &boneName) const {
    return _skeletonCache ? _skeletonCache->findBone(boneName) : nullptr;
}

Slot *SkeletonCacheAnimation::findSlot(const std::string &slotName) const {
    return _skeletonCache ? _skeletonCache->findSlot(slotName) : nullptr;
}

Attachment *SkeletonCacheAnimation::getAttachment(const std::string &slotName,
                                                  const std::string &attachmentName) const {
    return _skeletonCache ? _skeletonCache->getAttachment(slotName, attachmentName) : nullptr;
}

void SkeletonCacheAnimation::setSkin(const std::string &skinName) { setSkin(skinName.c_str()); }

// The setup pose follows the skin change so that slots take the new skin's attachments. The
// recorded frames still show the old ones and are dropped for every animation.
void SkeletonCacheAnimation::setSkin(const char *skinName) {
    if (!_skeletonCache) return;
    _skeletonCache->setSkin(skinName);
    _skeletonCache->setToSetupPose();
    _skeletonCache->updateAllAnimationCache();
}

bool SkeletonCacheAnimation::setAttachment(const std::string &slotName, const std::string &attachmentName) {
    return setAttachment(slotName, attachmentName.c_str());
}

bool SkeletonCacheAnimation::setAttachment(const std::string &slotName, const char *attachmentName) {
    if (!_skeletonCache) return false;
    const bool found = _skeletonCache->setAttachment(slotName, attachmentName);
    _skeletonCache->updateAllAnimationCache();
    return found;
}

void SkeletonCacheAnimation::setColor(kelvo::Color4B color) {
    _nodeColor.r = color.r / 255.0f;
    _nodeColor.g = color.g / 255.0f;
    _nodeColor.b = color.b / 255.0f;
    _nodeColor.a = color.a / 255.0f;
}

void SkeletonCacheAnimation::setEffect(kelvo::renderer::Effect *effect) {
    if (_effect.get() != effect) _effect = effect;
}

void SkeletonCacheAnimation::bindNodeProxy(kelvo::renderer::NodeProxy *node) {
    if (_nodeProxy.get() != node) _nodeProxy = node;
}

// Playback keeps its place: the next update of a running animation records from frame 0 up to the
// current index again.
void SkeletonCacheAnimation::updateAnimationCache(const std::string &animationName) {
    if (_skeletonCache) _skeletonCache->updateAnimationCache(animationName);
}

void SkeletonCacheAnimation::updateAllAnimationCache() {
    if (_skeletonCache) _skeletonCache->updateAllAnimationCache();
}

} // namespace spine
