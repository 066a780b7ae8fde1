/*
 * Plays back recorded armature frames as a lightweight display that never animates bones itself.
 * The constructor takes a cache, playAnimation picks one of its animations, update turns elapsed
 * time into a frame index, and render copies the frame at that index into the mesh buffer, segment
 * by segment. The two halves meet only in _animationData and _curFrameIndex, so render draws
 * nothing until an animation is chosen. _animationData is borrowed from _armatureCache and must
 * never outlive it.
 */
#include "kelvo/editor-support/dragonbones-integration/KLArmatureCacheDisplay.h"

#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"
#include "kelvo/editor-support/dragonbones-integration/RangeMaterial.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/EventObject.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <cmath>
#include <cstring>

namespace dragonBones {

using kelvo::middleware::MiddlewareManager;

namespace {

// Stride used to turn byte positions in the shared vertex buffer into vertex numbers and back.
constexpr std::size_t kVertexBytes = sizeof(kelvo::middleware::V2F_T2F_C4B);

// Clamps before converting, because casting a float outside the byte's range is undefined. The
// fraction is cut off: 127.5 gives 127, 300 gives 255, and a negative or NaN value gives 0.
uint8_t colorByte(float value) {
    return static_cast<uint8_t>(value > 0.0f ? std::min(value, 255.0f) : 0.0f);
}

} // namespace

// Both branches end with one reference held by this display, which dispose gives back. Ticking
// starts here, but update has nothing to do until playAnimation clears _isAniComplete and sets the
// animation.
KLArmatureCacheDisplay::KLArmatureCacheDisplay(const std::string &armatureName, const std::string &armatureKey,
                                               const std::string &atlasUUID, bool isShare) {
    _eventObject = BaseObject::borrowObject<EventObject>();
    if (isShare) {
        _armatureCache = ArmatureCacheMgr::getInstance()->buildArmatureCache(armatureName, armatureKey, atlasUUID);
        _armatureCache->retain();
    } else {
        _armatureCache = new ArmatureCache(armatureName, armatureKey, atlasUUID);
        _armatureCache->retain();
        // Hands the reference that came with new to the autorelease pool, leaving the one retained
        // above.
        _armatureCache->autorelease();
    }
    MiddlewareManager::getInstance()->addTimer(this);
}

KLArmatureCacheDisplay::~KLArmatureCacheDisplay() {
    dispose();
}

// Also run by the destructor, so it must stand being called twice: each owned pointer is cleared
// once it is given up, and a second call finds nothing to release.
void KLArmatureCacheDisplay::dispose() {
    if (_armatureCache != nullptr) {
        _armatureCache->release();
        _armatureCache = nullptr;
    }
    if (_eventObject != nullptr) {
        _eventObject->returnToPool();
        _eventObject = nullptr;
    }
    // The frames belong to the cache released above, so this pointer may already be dangling and
    // is dropped with it.
    _animationData = nullptr;
    _nodeProxy = nullptr;
    _effect = nullptr;
    MiddlewareManager::getInstance()->removeTimer(this);
}

void KLArmatureCacheDisplay::beginSchedule() {
    MiddlewareManager::getInstance()->addTimer(this);
}

void KLArmatureCacheDisplay::stopSchedule() {
    MiddlewareManager::getInstance()->removeTimer(this);
}

void KLArmatureCacheDisplay::onEnable() {
    beginSchedule();
}

void KLArmatureCacheDisplay::onDisable() {
    stopSchedule();
}

void KLArmatureCacheDisplay::setEffect(kelvo::renderer::Effect *effect) {
    if (effect != _effect.get())
        _effect = effect;
}

void KLArmatureCacheDisplay::bindNodeProxy(kelvo::renderer::NodeProxy *node) {
    if (node != _nodeProxy.get())
        _nodeProxy = node;
}

// Restarts playback from frame 0, even when the same animation is already playing. A playTimes of
// 0 or less loops without end. For an unknown name the data is null, so update and render return
// early. Zeroing both _accTime and _playCount is what makes the next update send the start event.
void KLArmatureCacheDisplay::playAnimation(const std::string &name, int playTimes) {
    if (_armatureCache == nullptr)
        return;
    _playTimes = playTimes;
    _animationName = name;
    _animationData = _armatureCache->buildAnimationData(name);
    _isAniComplete = false;
    _playCount = 0;
    _curFrameIndex = 0;
    _accTime = 0.0f;
}

Armature *KLArmatureCacheDisplay::getArmature() const {
    if (_armatureCache == nullptr || _armatureCache->getArmatureDisplay() == nullptr)
        return nullptr;
    return _armatureCache->getArmatureDisplay()->getArmature();
}

Animation *KLArmatureCacheDisplay::getAnimation() const {
    Armature *armature = getArmature();
    return armature != nullptr ? armature->getAnimation() : nullptr;
}

void KLArmatureCacheDisplay::updateAnimationCache(const std::string &name) {
    if (_armatureCache != nullptr)
        _armatureCache->updateAnimationCache(name);
}

void KLArmatureCacheDisplay::updateAllAnimationCache() {
    if (_armatureCache != nullptr)
        _armatureCache->updateAllAnimationCache();
}

// Only the presence of the key counts, so adding a type twice is the same as once, and one removal
// undoes it.
void KLArmatureCacheDisplay::addDBEventListener(const std::string &type) {
    _listenerIDs[type] = true;
}

void KLArmatureCacheDisplay::removeDBEventListener(const std::string &type) {
    _listenerIDs.erase(type);
}

void KLArmatureCacheDisplay::dispatchDBEvent(const std::string &type, EventObject *value) {
    if (_listenerIDs.count(type) == 0 || !_dbEventCallback)
        return;
    // The callback may drop the script's last reference to this display.
    kelvo::RefPtr<KLArmatureCacheDisplay> self(this);
    // Calls a copy, since the callback may install another one through setDBEventCallback and
    // would otherwise destroy the function object while it runs.
    DBEventCallback callback = _dbEventCallback;
    callback(value);
}

// One pooled event object serves every synthesised event, so its type holds only until the next
// dispatch. After dispose it is null and the call does nothing; this covers a callback that
// disposes the display between two dispatches in update.
void KLArmatureCacheDisplay::dispatch(const char *type) {
    if (_eventObject == nullptr)
        return;
    _eventObject->type = type;
    dispatchDBEvent(type, _eventObject);
}

// Order of a tick: send start if playback is at its beginning, advance the time, let the cache
// record up to the wanted frame, then either show that frame or handle the end of the pass.
void KLArmatureCacheDisplay::update(float dt) {
    if (_armatureCache == nullptr)
        return;
    // Without the runtime instance (the engine destroyed the factory) nothing advances; asking for
    // the factory here would make a new one behind the engine's back.
    WorldClock *clock = KLFactory::getClock();
    if (clock == nullptr)
        return;
    const float globalScale = clock->timeScale;
    // A finished display keeps showing its last frame. If the cached animation is no longer
    // complete, it is recorded again to its end so that this frame exists.
    if (_isAniComplete) {
        if (_animationData != nullptr && !_animationData->isComplete)
            _armatureCache->updateToFrame(_animationName, -1);
        return;
    }
    if (_animationData == nullptr)
        return;
    // The event callback may dispose this display or play another animation: keep it alive and
    // re-read the state after each dispatch.
    kelvo::RefPtr<KLArmatureCacheDisplay> self(this);
    if (_accTime <= 0.00001f && _playCount == 0) {
        dispatch(EventObject::START);
        // The callback may have disposed the display or asked for an animation that does not
        // exist.
        if (_animationData == nullptr || _armatureCache == nullptr)
            return;
    }
    // The clock's scale and the display's own scale multiply. With both at 1, 0.04 s of play time
    // is 2.4 steps of 1/60 s, which gives frame 2.
    _accTime += globalScale * _timeScale * dt;
    auto frameIndex = static_cast<int32_t>(std::floor(_accTime / ArmatureCache::FrameTime));
    if (!_animationData->isComplete)
        _armatureCache->updateToFrame(_animationName, frameIndex);
    // Read after the recording above, which can add frames and mark the animation complete.
    const auto frameCount = static_cast<int32_t>(_animationData->getFrameCount());
    // The pass ends on reaching the last frame. With 30 frames and _playTimes 2, index 29 or more
    // first sets _playCount to 1 and goes back to frame 0; the second time playback stops and
    // holds frame 29. Time beyond the end is discarded, not carried into the next loop.
    if (_animationData->isComplete && frameIndex >= frameCount - 1) {
        _playCount += 1;
        _accTime = 0.0f;
        frameIndex = 0;
        if (_playTimes > 0 && _playCount >= _playTimes) {
            _playCount = 0;
            _isAniComplete = true;
            frameIndex = frameCount - 1;
        }
        // Stored before the events go out, so that a playAnimation call made in the callback is
        // not overwritten afterwards.
        _curFrameIndex = frameIndex;
        dispatch(EventObject::COMPLETE);
        dispatch(EventObject::LOOP_COMPLETE);
        return;
    }
    _curFrameIndex = frameIndex;
}

// Copies the current frame's segments to the assembler as ranges with the same numbers. The
// assembler is reset before the frame is looked up, so this happens even when there is nothing to
// draw.
void KLArmatureCacheDisplay::render(float) {
    if (_nodeProxy == nullptr)
        return;
    auto *assembler = dynamic_cast<kelvo::renderer::CustomAssembler *>(_nodeProxy->getAssembler());
    if (assembler == nullptr)
        return;
    assembler->reset();
    assembler->setUseModel(!_batch);

    MiddlewareManager *manager = MiddlewareManager::getInstance();
    // The index is -1 until the first playAnimation.
    if (_animationData == nullptr || _curFrameIndex < 0 || !manager->isRendering())
        return;
    const ArmatureCache::FrameData *frame = _animationData->getFrameData(static_cast<std::size_t>(_curFrameIndex));
    if (frame == nullptr || frame->segments.empty() || frame->colors.empty())
        return;

    const float opacity = _nodeProxy->getRealOpacity() / 255.0f;
    // The node's opacity replaces whatever alpha setColor stored.
    _nodeColor.a = opacity;
    kelvo::middleware::MeshBuffer *mb = manager->getMeshBuffer(5);
    kelvo::middleware::IOBuffer &vb = mb->getVB();
    kelvo::middleware::IOBuffer &ib = mb->getIB();
    const kelvo::Mat4 *nodeWorld = _nodeProxy->getWorldMatrix();

    // When neither tint, opacity nor premultiplication changes anything, the colour bytes copied
    // with the frame are kept and the per-vertex rewrite is skipped.
    const bool needColor = std::fabs(_nodeColor.r - 1.0f) > 0.0001f || std::fabs(_nodeColor.g - 1.0f) > 0.0001f ||
                           std::fabs(_nodeColor.b - 1.0f) > 0.0001f || std::fabs(opacity - 1.0f) > 0.0001f ||
                           _premultipliedAlpha;
    std::size_t colorIndex = 0;
    uint8_t colorBytes[4] = {0, 0, 0, 0};
    std::size_t colorEnd = 0;
    // Computes the bytes for one colour run and where it ends. With opacity 0.5, run alpha 255, a
    // white node colour and premultiplication, alpha is 127.5 (byte 127), the multiplier is 0.5,
    // and a red of 200 becomes 100.
    const auto takeColor = [&](std::size_t index) {
        const ArmatureCache::ColorData *run = frame->colors[index];
        const float alpha = opacity * run->color.a;
        const float mult = needColor && _premultipliedAlpha ? alpha / 255.0f : 1.0f;
        colorBytes[0] = colorByte(_nodeColor.r * mult * run->color.r);
        colorBytes[1] = colorByte(_nodeColor.g * mult * run->color.g);
        colorBytes[2] = colorByte(_nodeColor.b * mult * run->color.b);
        colorBytes[3] = colorByte(alpha);
        colorEnd = run->vertexFloatOffset;
    };
    takeColor(0);

    const uint8_t *frameVertices = frame->vb.getBuffer();
    const uint8_t *frameIndices = frame->ib.getBuffer();
    // Segments lie back to back in the frame's buffers, so these offsets run on from one segment
    // to the next.
    std::size_t vertexByteOffset = 0;
    std::size_t indexByteOffset = 0;
    for (std::size_t i = 0; i < frame->segments.size(); ++i) {
        const ArmatureCache::SegmentData *segment = frame->segments[i];
        const std::size_t vertexBytes = segment->vertexFloatCount * 4;
        const std::size_t indexBytes = segment->indexCount * 2;

        vb.checkSpace(vertexBytes, true);
        const std::size_t vertexStart = vb.getCurPos();
        vb.writeBytes(frameVertices + vertexByteOffset, vertexBytes);
        // Counts what was really written, so the loops below touch no vertex that the buffer did
        // not take.
        const std::size_t copied = vb.getCurPos() - vertexStart;
        auto *vertices = reinterpret_cast<kelvo::middleware::V2F_T2F_C4B *>(vb.getBuffer() + vertexStart);
        const std::size_t vertexCount = copied / kVertexBytes;
        // In batch mode the model matrix is off, so the node's transform is baked into the
        // vertices. Both coordinates are read first because each result needs the old x and y.
        if (_batch && nodeWorld != nullptr) {
            const float *m = nodeWorld->m;
            for (std::size_t k = 0; k < vertexCount; ++k) {
                const float x = vertices[k].x, y = vertices[k].y;
                vertices[k].x = m[0] * x + m[4] * y + m[12];
                vertices[k].y = m[1] * x + m[5] * y + m[13];
            }
        }
        if (needColor) {
            for (std::size_t k = 0; k < vertexCount; ++k) {
                // Run ends are counted in floats over the whole frame, five per vertex. In a
                // segment starting at byte 80, vertex 2 is float 20 + 10 = 30, so a run ending at
                // 30 is over and the next is taken. The last run covers the rest.
                const std::size_t floatIndex = vertexByteOffset / 4 + k * 5;
                while (floatIndex >= colorEnd && colorIndex + 1 < frame->colors.size())
                    takeColor(++colorIndex);
                std::memcpy(&vertices[k].r, colorBytes, 4);
            }
        }

        ib.checkSpace(indexBytes, true);
        assembler->updateIARange(i, static_cast<int32_t>(ib.getCurPos() / 2), static_cast<int32_t>(segment->indexCount));
        // Recorded indices start at 0 in each segment and are shifted to where its vertices
        // landed: at byte 400 the first vertex is 20, so index 3 becomes 23.
        const auto first = static_cast<uint16_t>(vertexStart / kVertexBytes);
        for (std::size_t j = 0; j < segment->indexCount; ++j) {
            uint16_t index;
            std::memcpy(&index, frameIndices + indexByteOffset + j * 2, 2);
            ib.writeUint16(static_cast<uint16_t>(index + first));
        }
        assembler->updateIABuffer(i, mb->getGLVB(), mb->getGLIB());

        kelvo::middleware::Texture2D *texture = segment->getTexture();
        kelvo::renderer::Texture2D *native = texture != nullptr ? texture->getNativeTexture() : nullptr;
        const uint32_t textureName = native != nullptr ? native->getHandle() : 0;
        // The key combines the inputs that distinguish one range's material from another's; a
        // segment without a native texture uses handle 0.
        const double key = rangeMaterialKey(segment->blendMode, textureName, _batch);
        if (!applyRangeMaterial(assembler, i, _effect.get(), native,
                                blendFactorsOf(segment->blendMode, _premultipliedAlpha), key,
                                "ArmatureCacheAnimation:update get effect failed"))
            return;

        vertexByteOffset += vertexBytes;
        indexByteOffset += indexBytes;
    }
}

} // namespace dragonBones
