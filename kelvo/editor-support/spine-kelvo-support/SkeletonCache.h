#pragma once
// Frame caches of one skeleton: each animation is played once at a fixed 1/60 s step and every
// resulting frame (two-colour vertices in skeleton space, indices, colour runs and draw segments) is
// kept, so any number of cached players replay it by copying. Frames are recorded lazily as players
// ask for them, until the animation completes or 120 s are recorded. The manager shares one cache
// per skeleton data UUID. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/editor-support/middleware/IOBuffer.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::middleware {
class Texture2D;
}

namespace spine {

class SkeletonCache : public SkeletonAnimation {
public:
    static constexpr float FrameTime = 1.0f / 60.0f;
    static constexpr float MaxCacheTime = 120.0f;

    struct SegmentData {
        int32_t indexCount = 0;
        int32_t vertexFloatCount = 0;
        int32_t blendMode = 0;
        kelvo::RefPtr<kelvo::middleware::Texture2D> texture;
        kelvo::middleware::Texture2D *getTexture() const { return texture.get(); }
    };

    // Channels 0..255; the run covers the frame's vertex floats from the previous run's offset to
    // this one's.
    struct ColorData {
        kelvo::Color4F finalColor;
        kelvo::Color4F darkColor;
        int32_t vertexFloatOffset = 0;
    };

    struct FrameData {
        std::vector<std::unique_ptr<ColorData>> colors;
        std::vector<std::unique_ptr<SegmentData>> segments;
        kelvo::middleware::IOBuffer ib; // indices of each segment count from its first vertex
        kelvo::middleware::IOBuffer vb; // 6 floats a vertex
        std::size_t getSegmentCount() const { return segments.size(); }
        std::size_t getColorCount() const { return colors.size(); }
    };

    struct AnimationData {
        std::string animationName;
        bool isComplete = false;
        float totalTime = 0;
        std::vector<std::unique_ptr<FrameData>> frames;
        // Null out of range.
        FrameData *getFrameData(std::size_t index) const;
        std::size_t getFrameCount() const { return frames.size(); }
        void reset();
    };

    SkeletonCache();
    ~SkeletonCache() override;

    // Never scheduled or drawn itself.
    void render(float) override {}
    void beginSchedule() override {}
    void stopSchedule() override {}
    // The state and world transform advance; no pause, no time scales.
    void update(float deltaTime) override;
    void onAnimationStateEvent(TrackEntry *entry, EventType type, Event *event) override;

    // Empty data, made on first request for an animation of the skeleton; null for an unknown name.
    AnimationData *buildAnimationData(const std::string &animationName);
    AnimationData *getAnimationData(const std::string &animationName) const;
    // Records frames up to and including toFrameIndex (-1: to the end). Moving to another animation
    // first records the rest of the current one.
    void updateToFrame(const std::string &animationName, int toFrameIndex = -1);
    // Drops the recorded frames (the data objects stay, so players simply record again).
    void updateAnimationCache(const std::string &animationName);
    void updateAllAnimationCache();

private:
    void recordFrame(AnimationData &data);

    std::string _curAnimationName;
    std::map<std::string, std::unique_ptr<AnimationData>> _animationCaches;
    bool _oversizeLogged = false;
};

class SkeletonCacheMgr {
public:
    static SkeletonCacheMgr *getInstance();
    // Null before the first getInstance and after destroyInstance.
    static SkeletonCacheMgr *existingInstance();
    static void destroyInstance();
    // Releases every cache it holds (players keep theirs).
    ~SkeletonCacheMgr();

    // The shared cache of the skeleton data UUID, made on first request (autoreleased, kept here).
    SkeletonCache *buildSkeletonCache(const std::string &uuid);
    void removeSkeletonCache(const std::string &uuid);

private:
    SkeletonCacheMgr() = default;

    std::unordered_map<std::string, SkeletonCache *> _caches; // retained
};

} // namespace spine
