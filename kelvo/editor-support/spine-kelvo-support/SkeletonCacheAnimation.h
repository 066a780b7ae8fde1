#pragma once
// Plays the recorded frames of a skeleton cache on one node: a play position advances in 1/60 s
// frames, the cache records frames as they are first needed, an animation loops or stops after its
// plays, queued animations start after their delays, and each render copies the current frame into
// the two-colour mesh buffer, recoloured and (when batching) put into world space. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCache.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace kelvo::renderer {
class Effect;
class NodeProxy;
} // namespace kelvo::renderer

namespace spine {

class Animation;
class Attachment;
class Bone;
class Skeleton;
class Slot;

class SkeletonCacheAnimation : public kelvo::middleware::IMiddleware, public kelvo::Ref {
public:
    using AniCallback = std::function<void(std::string)>;

    // isShare: the manager's cache of the UUID; otherwise a private one.
    SkeletonCacheAnimation(const std::string &uuid, bool isShare);
    ~SkeletonCacheAnimation() override;

    void update(float deltaTime) override;
    void render(float deltaTime) override;

    void beginSchedule();
    void stopSchedule();
    void onEnable();
    void onDisable();

    // An unknown name plays and draws nothing.
    void setAnimation(const std::string &name, bool loop);
    void addAnimation(const std::string &name, bool loop, float delay = 0);
    Animation *findAnimation(const std::string &name) const;
    Skeleton *getSkeleton() const;
    Bone *findBone(const std::string &boneName) const;
    Slot *findSlot(const std::string &slotName) const;
    Attachment *getAttachment(const std::string &slotName, const std::string &attachmentName) const;
    // These change the pose of every frame: the cached frames are recorded again.
    void setSkin(const std::string &skinName);
    void setSkin(const char *skinName);
    bool setAttachment(const std::string &slotName, const std::string &attachmentName);
    bool setAttachment(const std::string &slotName, const char *attachmentName);

    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    void setColor(kelvo::Color4B color);
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setEffect(kelvo::renderer::Effect *effect);
    void bindNodeProxy(kelvo::renderer::NodeProxy *node);

    void setStartListener(const AniCallback &listener) { _startListener = listener; }
    void setEndListener(const AniCallback &listener) { _endListener = listener; }
    void setCompleteListener(const AniCallback &listener) { _completeListener = listener; }

    void updateAnimationCache(const std::string &animationName);
    void updateAllAnimationCache();

    SkeletonCache *getSkeletonCache() const { return _skeletonCache.get(); }
    int getCurrentFrameIndex() const { return _curFrameIndex; }

private:
    struct AniQueueData {
        std::string animationName;
        bool loop = false;
        float delay = 0;
    };

    float _timeScale = 1;
    bool _paused = false;
    bool _batch = false;
    kelvo::Color4F _nodeColor{1, 1, 1, 1};
    bool _premultipliedAlpha = false;
    kelvo::RefPtr<kelvo::renderer::NodeProxy> _nodeProxy;
    kelvo::RefPtr<kelvo::renderer::Effect> _effect;
    AniCallback _startListener;
    AniCallback _endListener;
    AniCallback _completeListener;
    kelvo::RefPtr<SkeletonCache> _skeletonCache;
    SkeletonCache::AnimationData *_animationData = nullptr;
    int _curFrameIndex = -1;
    float _accTime = 0;
    int _playCount = 0;
    int _playTimes = 0;
    bool _isAniComplete = true;
    std::string _animationName;
    std::deque<std::unique_ptr<AniQueueData>> _animationQueue;
    std::unique_ptr<AniQueueData> _headAnimation;
};

} // namespace spine
