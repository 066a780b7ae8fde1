#pragma once
// Plays an armature from an armature cache instead of animating it: advances its own play time,
// has the cache record frames up to the one it needs and copies that frame into the shared mesh
// buffer with the node's matrix, colour and opacity applied. Synthesises "start", "complete" and
// "loopComplete" for scripts. Ticked by the middleware manager. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/editor-support/dragonbones-integration/ArmatureCache.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kelvo::renderer {
class Effect;
class NodeProxy;
} // namespace kelvo::renderer

namespace dragonBones {

class Animation;
class Armature;
class EventObject;

class KLArmatureCacheDisplay : public kelvo::middleware::IMiddleware, public kelvo::Ref {
public:
    using DBEventCallback = std::function<void(EventObject *)>;

    // isShare: the manager's cache of the key, else a private one. Registers with the manager.
    KLArmatureCacheDisplay(const std::string &armatureName, const std::string &armatureKey,
                           const std::string &atlasUUID, bool isShare);
    ~KLArmatureCacheDisplay() override;

    void update(float dt) override;
    void render(float dt) override;

    void beginSchedule();
    void stopSchedule();
    void onEnable();
    void onDisable();
    // Gives up the cache, the event object, the node and the effect; the display does nothing after.
    void dispose();

    void playAnimation(const std::string &name, int playTimes);
    // The cache's armature and its animation (shared by every display of a shared cache); null once
    // disposed.
    Armature *getArmature() const;
    Animation *getAnimation() const;
    void updateAnimationCache(const std::string &name);
    void updateAllAnimationCache();

    void addDBEventListener(const std::string &type);
    void removeDBEventListener(const std::string &type);
    void dispatchDBEvent(const std::string &type, EventObject *value);
    void setDBEventCallback(DBEventCallback callback) { _dbEventCallback = std::move(callback); }

    void setColor(const kelvo::Color4B &color) {
        _nodeColor = kelvo::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    }
    void setBatchEnabled(bool value) { _batch = value; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    void setTimeScale(float value) { _timeScale = value; }
    float getTimeScale() const { return _timeScale; }
    void setEffect(kelvo::renderer::Effect *effect);
    void bindNodeProxy(kelvo::renderer::NodeProxy *node);

    int32_t getCurFrameIndex() const { return _curFrameIndex; }
    ArmatureCache *getArmatureCache() const { return _armatureCache; }

private:
    void dispatch(const char *type);

    float _timeScale = 1.0f;
    int32_t _curFrameIndex = -1;
    float _accTime = 0.0f;
    int32_t _playCount = 0;
    int32_t _playTimes = 0;
    bool _isAniComplete = true;
    std::string _animationName;
    ArmatureCache::AnimationData *_animationData = nullptr;
    std::map<std::string, bool> _listenerIDs;
    kelvo::Color4F _nodeColor{1.0f, 1.0f, 1.0f, 1.0f};
    bool _batch = false;
    bool _premultipliedAlpha = false;
    DBEventCallback _dbEventCallback;
    kelvo::RefPtr<kelvo::renderer::NodeProxy> _nodeProxy;
    kelvo::RefPtr<kelvo::renderer::Effect> _effect;
    ArmatureCache *_armatureCache = nullptr; // one reference
    EventObject *_eventObject = nullptr;      // from the runtime's pool
};

} // namespace dragonBones
