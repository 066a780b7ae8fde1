#pragma once
// Frame caches of one armature: each animation is played once at a fixed 1/60 s step and every
// resulting frame recorded (vertices in armature space, indices, colour runs, draw segments), so
// any number of cached displays replay it by copying. The manager shares one cache per armature key.
// Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/editor-support/middleware/IOBuffer.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::middleware {
class Texture2D;
}

namespace dragonBones {

class Armature;
class KLArmatureDisplay;

class ArmatureCache : public kelvo::Ref {
public:
    static constexpr float FrameTime = 1.0f / 60.0f;
    static constexpr float MaxCacheTime = 120.0f;

    // One colour for the vertex floats below vertexFloatOffset (and at or above the previous run's).
    struct ColorData {
        kelvo::Color4F color;
        std::size_t vertexFloatOffset = 0;
    };

    struct SegmentData {
        SegmentData() = default;
        ~SegmentData();
        SegmentData(const SegmentData &) = delete;
        SegmentData &operator=(const SegmentData &) = delete;
        // Keeps the texture with a reference.
        void setTexture(kelvo::middleware::Texture2D *value);
        kelvo::middleware::Texture2D *getTexture() const { return texture; }

        int32_t blendMode = 0;
        std::size_t indexCount = 0;
        std::size_t vertexFloatCount = 0;
        kelvo::middleware::Texture2D *texture = nullptr; // one reference
    };

    struct FrameData {
        FrameData() = default;
        ~FrameData();
        FrameData(const FrameData &) = delete;
        FrameData &operator=(const FrameData &) = delete;
        // The entry at index; index == count appends a new zeroed one; null past that.
        ColorData *buildColorData(std::size_t index);
        SegmentData *buildSegmentData(std::size_t index);
        std::size_t getColorCount() const { return colors.size(); }
        std::size_t getSegmentCount() const { return segments.size(); }

        std::vector<ColorData *> colors;     // owned
        std::vector<SegmentData *> segments; // owned
        kelvo::middleware::IOBuffer ib;      // indices, counted from each segment's first vertex
        kelvo::middleware::IOBuffer vb;      // 20-byte vertices in armature space
    };

    struct AnimationData {
        AnimationData() = default;
        ~AnimationData();
        AnimationData(const AnimationData &) = delete;
        AnimationData &operator=(const AnimationData &) = delete;
        FrameData *getFrameData(std::size_t index) const {
            return index < frames.size() ? frames[index] : nullptr;
        }
        std::size_t getFrameCount() const { return frames.size(); }
        // Drops the frames: they are recorded again on demand.
        void reset();

        std::string animationName;
        bool isComplete = false;
        float totalTime = 0.0f;
        std::vector<FrameData *> frames; // owned
    };

    ArmatureCache(const std::string &armatureName, const std::string &armatureKey, const std::string &atlasUUID);
    ~ArmatureCache() override;

    KLArmatureDisplay *getArmatureDisplay() const { return _armatureDisplay; }
    // Null without a display or when the armature has no such animation.
    AnimationData *buildAnimationData(const std::string &animationName);
    AnimationData *getAnimationData(const std::string &animationName) const;
    // Records frames of the animation up to toFrameIndex (-1: to its end or 120 s).
    void updateToFrame(const std::string &animationName, int toFrameIndex = -1);
    void updateAnimationCache(const std::string &animationName);
    void updateAllAnimationCache();

private:
    void renderAnimationFrame(AnimationData *animationData);
    void traverseArmature(Armature *armature, float parentOpacity);
    void resetFrameState();
    void closeSegment();

    FrameData *_curFrame = nullptr;
    kelvo::Color4F _preColor{-1, -1, -1, -1};
    KLArmatureDisplay *_armatureDisplay = nullptr; // one reference
    int32_t _preBlendMode = -1;
    int32_t _preTextureIndex = -1;
    int32_t _curTextureIndex = -1;
    int32_t _preISegWritePos = -1;
    int32_t _curISegLen = 0;
    int32_t _curVSegLen = 0;
    int32_t _materialLen = 0;
    std::string _curAnimationName;
    std::map<std::string, AnimationData *> _animationCaches; // owned
};

class ArmatureCacheMgr {
public:
    static ArmatureCacheMgr *getInstance();
    // Releases every cache and deletes the manager; its script wrapper is unbound.
    static void destroyInstance();

    // The cache of the key, made (autoreleased, the manager holding its own reference) when missing.
    ArmatureCache *buildArmatureCache(const std::string &armatureName, const std::string &armatureKey,
                                      const std::string &atlasUUID);
    // Every cache whose key contains the text (all for an empty one) is released.
    void removeArmatureCache(const std::string &armatureKey);

private:
    ArmatureCacheMgr() = default;
    ~ArmatureCacheMgr();

    std::unordered_map<std::string, ArmatureCache *> _caches; // one reference each
};

} // namespace dragonBones
