/*
 * Records armature animations as lists of ready-made frames, each with vertex and index buffers,
 * segments and colour runs. buildAnimationData registers an empty entry; updateToFrame then steps
 * the cache's one armature forward and has renderAnimationFrame append a frame per step. The _cur
 * and _pre members are scratch state shared by the functions that fill a frame, so frames are
 * recorded one at a time and in order. ArmatureCacheMgr keeps reference-counted caches by armature
 * key.
 */
#include "kelvo/editor-support/dragonbones-integration/ArmatureCache.h"

#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"
#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"

#include <algorithm>

namespace dragonBones {

namespace {

constexpr std::size_t kVertexBytes = sizeof(KLSlot::Vertex);
// Has to agree with kVertexBytes / 4: segment lengths are counted with this, while the vertex
// buffer advances by kVertexBytes.
constexpr int32_t kFloatsPerVertex = 5;
constexpr int32_t kMaxSegmentVertices = 65535;

// Clamps before the cast, since converting an out-of-range float to an integer type is undefined.
// NaN fails the comparison and gives 0; fractions are cut off.
uint8_t colorByte(float value) {
    return static_cast<uint8_t>(value > 0.0f ? std::min(value, 255.0f) : 0.0f);
}

} // namespace

ArmatureCache::SegmentData::~SegmentData() {
    setTexture(nullptr);
}

// The segment holds one reference to its texture. The new one is retained before the old one is
// released, so the swap cannot drop something the new texture depends on.
void ArmatureCache::SegmentData::setTexture(kelvo::middleware::Texture2D *value) {
    if (value == texture)
        return;
    if (value != nullptr)
        value->retain();
    if (texture != nullptr)
        texture->release();
    texture = value;
}

ArmatureCache::FrameData::~FrameData() {
    for (ColorData *color : colors)
        delete color;
    for (SegmentData *segment : segments)
        delete segment;
}

// Returns the entry at index, appending one when index is exactly the current size. A larger index
// would leave a gap and yields null. The frame keeps ownership.
ArmatureCache::ColorData *ArmatureCache::FrameData::buildColorData(std::size_t index) {
    if (index > colors.size())
        return nullptr;
    if (index == colors.size())
        colors.push_back(new ColorData());
    return colors[index];
}

// Follows the same rule as buildColorData. closeSegment relies on it to find the segment that is
// already open.
ArmatureCache::SegmentData *ArmatureCache::FrameData::buildSegmentData(std::size_t index) {
    if (index > segments.size())
        return nullptr;
    if (index == segments.size())
        segments.push_back(new SegmentData());
    return segments[index];
}

ArmatureCache::AnimationData::~AnimationData() {
    reset();
}

// Deletes the frames but keeps the entry and its name, so frame pointers taken earlier become
// invalid. The empty list makes the next updateToFrame play the animation from its start.
void ArmatureCache::AnimationData::reset() {
    for (FrameData *frame : frames)
        delete frame;
    frames.clear();
    isComplete = false;
    totalTime = 0.0f;
}

ArmatureCache::ArmatureCache(const std::string &armatureName, const std::string &armatureKey,
                             const std::string &atlasUUID) {
    // The result may be null; the cache then still exists, but buildAnimationData returns null and
    // updateToFrame does nothing.
    _armatureDisplay = KLFactory::getFactory()->buildArmatureDisplay(armatureName, armatureKey, "", atlasUUID);
    if (_armatureDisplay != nullptr)
        _armatureDisplay->retain();
}

ArmatureCache::~ArmatureCache() {
    if (_armatureDisplay != nullptr) {
        // The cache's own armature is never on the clock; it goes back to its pool with the cache.
        _armatureDisplay->dispose();
        _armatureDisplay->release();
        _armatureDisplay = nullptr;
    }
    for (auto &[name, data] : _animationCaches)
        delete data;
    _animationCaches.clear();
}

ArmatureCache::AnimationData *ArmatureCache::getAnimationData(const std::string &animationName) const {
    auto found = _animationCaches.find(animationName);
    return found != _animationCaches.end() ? found->second : nullptr;
}

// Only registers the entry and records nothing. An existing entry is returned as it is, with the
// frames it already has; an animation the armature lacks yields null.
ArmatureCache::AnimationData *ArmatureCache::buildAnimationData(const std::string &animationName) {
    if (_armatureDisplay == nullptr || _armatureDisplay->getArmature() == nullptr)
        return nullptr;
    if (AnimationData *existing = getAnimationData(animationName))
        return existing;
    Animation *animation = _armatureDisplay->getArmature()->getAnimation();
    if (animation == nullptr || !animation->hasAnimation(animationName))
        return nullptr;
    auto *data = new AnimationData();
    data->animationName = animationName;
    _animationCaches[animationName] = data;
    return data;
}

// Records frames until toFrameIndex exists, or up to the end when it is -1. The entry must already
// have been made by buildAnimationData. Recording also stops when the animation completes or
// totalTime passes MaxCacheTime.
void ArmatureCache::updateToFrame(const std::string &animationName, int toFrameIndex) {
    AnimationData *data = getAnimationData(animationName);
    if (data == nullptr || data->isComplete || _armatureDisplay == nullptr)
        return;
    Armature *armature = _armatureDisplay->getArmature();
    if (armature == nullptr)
        return;
    const auto wanted = [&] {
        // An index of 4 needs 5 frames, hence the added 1.
        return toFrameIndex == -1 || data->getFrameCount() < static_cast<std::size_t>(toFrameIndex) + 1;
    };
    if (data->totalTime > MaxCacheTime || !wanted())
        return;
    // The single armature holds one playback position, and switching loses it. The animation in
    // progress is therefore recorded to its end first, as it could not be resumed later. The
    // nested call finds its own name in _curAnimationName, so it goes no deeper.
    if (_curAnimationName != animationName) {
        if (!_curAnimationName.empty())
            updateToFrame(_curAnimationName, -1);
        _curAnimationName = animationName;
    }
    Animation *animation = armature->getAnimation();
    // Playback starts only for an empty list; otherwise the armature continues from the last
    // recorded pose. Playing once, not in a loop, lets isCompleted end the recording.
    if (data->frames.empty())
        animation->play(animationName, 1);
    do {
        armature->advanceTime(FrameTime);
        renderAnimationFrame(data);
        data->totalTime += FrameTime;
        // Tested after the frame is stored, so the final pose is part of the recording.
        if (animation->isCompleted()) {
            data->isComplete = true;
            break;
        }
    } while (data->totalTime <= MaxCacheTime && wanted());
}

void ArmatureCache::updateAnimationCache(const std::string &animationName) {
    for (auto &[name, data] : _animationCaches) {
        if (data->animationName == animationName) {
            // The frames are not rebuilt here; that waits for the next updateToFrame.
            data->reset();
            return;
        }
    }
}

void ArmatureCache::updateAllAnimationCache() {
    for (auto &[name, data] : _animationCaches)
        data->reset();
}

void ArmatureCache::resetFrameState() {
    // The -1 values mean "nothing yet", so a first slot with an ordinary colour and texture opens
    // both a colour run and a segment.
    _preColor = kelvo::Color4F(-1, -1, -1, -1);
    _preBlendMode = _preTextureIndex = _curTextureIndex = _preISegWritePos = -1;
    _curISegLen = _curVSegLen = 0;
    _materialLen = 0;
}

// Writes the lengths of the open segment, which are known only once its last slot is in. It must
// run before the counters are cleared for the next segment.
void ArmatureCache::closeSegment() {
    if (_preISegWritePos == -1)
        return;
    // _materialLen already counts the open segment, so its index is one less.
    SegmentData *segment = _curFrame->buildSegmentData(static_cast<std::size_t>(_materialLen - 1));
    segment->indexCount = static_cast<std::size_t>(_curISegLen);
    segment->vertexFloatCount = static_cast<std::size_t>(_curVSegLen);
}

void ArmatureCache::renderAnimationFrame(AnimationData *animationData) {
    animationData->frames.push_back(new FrameData());
    _curFrame = animationData->frames.back();
    resetFrameState();
    traverseArmature(_armatureDisplay->getArmature(), 1.0f);
    closeSegment();
    // A colour run stores where it ends, in floats from the start of the buffer. Later runs close
    // earlier ones, so the last must be closed here.
    if (!_curFrame->colors.empty())
        _curFrame->colors.back()->vertexFloatOffset = _curFrame->vb.getCurPos() / 4;
    _curFrame = nullptr;
}

// Appends each visited slot to the current frame, opening segments and colour runs as needed. The
// two are split independently: one segment may hold several colours, and one colour may span
// several segments.
void ArmatureCache::traverseArmature(Armature *armature, float parentOpacity) {
    kelvo::middleware::IOBuffer &vb = _curFrame->vb;
    kelvo::middleware::IOBuffer &ib = _curFrame->ib;
    visitDrawnSlots(armature, parentOpacity, [&](KLSlot *slot, kelvo::middleware::Texture2D *texture,
                                                 int32_t textureName, float opacity) {
        _curTextureIndex = textureName;
        const std::size_t vertexBytes = static_cast<std::size_t>(slot->vertexCount) * kVertexBytes;
        vb.checkSpace(vertexBytes, true);
        const int32_t blendMode = static_cast<int32_t>(slot->getBlendMode());
        // A segment's indices count from its first vertex in 16 bits: split before they would wrap.
        const bool segmentFull = _curVSegLen / kFloatsPerVertex + slot->vertexCount > kMaxSegmentVertices;
        // A segment has one texture and one blend mode. The size test counts this slot too: 65532
        // vertices plus 4 is over the limit, so the slot starts a new segment.
        if (_preTextureIndex != _curTextureIndex || _preBlendMode != blendMode || segmentFull) {
            // Has to come first, while _materialLen and the length counters still describe the
            // previous segment.
            closeSegment();
            SegmentData *segment = _curFrame->buildSegmentData(static_cast<std::size_t>(_materialLen));
            segment->setTexture(texture);
            segment->blendMode = blendMode;
            _preISegWritePos = static_cast<int32_t>(ib.getCurPos() / 2);
            _preBlendMode = blendMode;
            _preTextureIndex = _curTextureIndex;
            _curISegLen = _curVSegLen = 0;
            _materialLen += 1;
        }

        // The opacity is folded into alpha, so a fade alone also starts a new colour run.
        const kelvo::Color4F color(slot->color.r, slot->color.g, slot->color.b, slot->color.a * opacity);
        if (color != _preColor) {
            _preColor = color;
            // The current slot's vertices are not written yet, so this position is exactly the end
            // of the previous run.
            if (!_curFrame->colors.empty())
                _curFrame->colors.back()->vertexFloatOffset = vb.getCurPos() / 4;
            _curFrame->buildColorData(_curFrame->colors.size())->color = color;
        }
        slot->writeWorldVertices(slot->worldMatrix, kelvo::Color4B(colorByte(color.r), colorByte(color.g),
                                                                   colorByte(color.b), colorByte(color.a)));
        vb.writeBytes(slot->worldVertices, vertexBytes);

        ib.checkSpace(static_cast<std::size_t>(slot->indexCount) * 2, true);
        // Counts the vertices already in the segment, so it must be read before _curVSegLen grows
        // below. After a 4-vertex slot, indices 0, 1, 2 are stored as 4, 5, 6.
        const auto first = static_cast<uint16_t>(_curVSegLen / kFloatsPerVertex);
        for (int32_t j = 0; j < slot->indexCount; ++j)
            ib.writeUint16(static_cast<uint16_t>(slot->indices[j] + first));
        _curISegLen += slot->indexCount;
        _curVSegLen += slot->vertexCount * kFloatsPerVertex;
    });
}

namespace {

// Null until the first getInstance and again after destroyInstance; a later getInstance creates a
// fresh, empty manager.
ArmatureCacheMgr *managerInstance = nullptr;

} // namespace

ArmatureCacheMgr *ArmatureCacheMgr::getInstance() {
    if (managerInstance == nullptr)
        managerInstance = new ArmatureCacheMgr();
    return managerInstance;
}

void ArmatureCacheMgr::destroyInstance() {
    ArmatureCacheMgr *dying = managerInstance;
    // Cleared before the teardown, so getInstance can no longer hand out the dying object.
    managerInstance = nullptr;
    // A script may still hold the manager's wrapper: its calls fail from now on.
    se::unbindWrapperOf(dying);
    delete dying;
}

ArmatureCacheMgr::~ArmatureCacheMgr() {
    for (auto &[key, cache] : _caches)
        if (cache != nullptr)
            cache->release();
    _caches.clear();
}

ArmatureCache *ArmatureCacheMgr::buildArmatureCache(const std::string &armatureName, const std::string &armatureKey,
                                                    const std::string &atlasUUID) {
    // Only armatureKey is compared. On a hit the other two arguments are ignored, and the caller
    // must retain the cache to keep it beyond the manager's hold.
    auto found = _caches.find(armatureKey);
    if (found != _caches.end()) {
        if (found->second != nullptr)
            return found->second;
        _caches.erase(found);
    }
    auto *cache = new ArmatureCache(armatureName, armatureKey, atlasUUID);
    _caches[armatureKey] = cache;
    cache->autorelease();
    // The map holds the creation reference; the autorelease above is the caller's to keep or lose.
    cache->retain();
    return cache;
}

void ArmatureCacheMgr::removeArmatureCache(const std::string &armatureKey) {
    for (auto it = _caches.begin(); it != _caches.end();) {
        // Matches any key that contains the text: "hero" also removes "hero2", and an empty string
        // removes every entry.
        if (it->first.find(armatureKey) != std::string::npos) {
            if (it->second != nullptr)
                it->second->release();
            // erase returns the following entry, so the iterator is advanced by hand only when
            // nothing was removed.
            it = _caches.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace dragonBones
