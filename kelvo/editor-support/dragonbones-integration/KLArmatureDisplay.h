#pragma once
// The display object and proxy of one armature: renders its slots into the shared single-colour
// mesh buffer, batched into ranges of the bound node's custom assembler by texture and blend mode
// (each range with its own copy of the template effect), draws child armatures inside its parent's
// pass, writes the bones as line segments for a debug view and forwards the armature's events to one
// script callback. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Vec2.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kelvo::middleware {
class IOTypedArray;
}
namespace kelvo::renderer {
class CustomAssembler;
class Effect;
class NodeProxy;
class Texture2D;
} // namespace kelvo::renderer
namespace se {
class Object;
}

namespace dragonBones {

class Armature;
class EventObject;

class KLArmatureDisplay : public kelvo::Ref, public IArmatureProxy {
public:
    using DBEventCallback = std::function<void(EventObject *)>;
    // Bytes of the debug typed array.
    static constexpr std::size_t kMaxDebugBufferSize = 409600;

    // A new display, autoreleased.
    static KLArmatureDisplay *create();

    KLArmatureDisplay();
    ~KLArmatureDisplay() override;

    bool hasDBEventListener(const std::string &type) const override;
    void dispatchDBEvent(const std::string &type, EventObject *value) override;
    // The listener is not used: every listened type goes to the callback.
    void addDBEventListener(const std::string &type, const DBEventCallback &listener = nullptr);
    void removeDBEventListener(const std::string &type, const DBEventCallback &listener = nullptr);

    void dbInit(Armature *armature) override;
    // Forgets the armature and gives up the reference the factory took for it.
    void dbClear() override;
    void dbUpdate() override;
    void dbRender() override;
    // Disposes the armature held (the argument has no effect).
    void dispose(bool disposeProxy = true) override;
    Armature *getArmature() const override { return _armature; }
    // Null without an armature.
    Animation *getAnimation() const override;

    void setEffect(kelvo::renderer::Effect *effect);
    void bindNodeProxy(kelvo::renderer::NodeProxy *node);
    void setColor(const kelvo::Color4B &color) {
        _nodeColor = kelvo::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    }
    void setBatchEnabled(bool value) { _batch = value; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    void setDebugBonesEnabled(bool value) { _debugDraw = value; }
    void setDBEventCallback(DBEventCallback callback) { _dbEventCallback = std::move(callback); }
    // The debug typed array, or null before the first debug write.
    se::Object *getDebugData() const;

    // A point of this (child) armature in the root armature's space.
    kelvo::Vec2 convertToRootSpace(const kelvo::Vec2 &point) const;
    // The display of the outermost armature of the parent-slot chain (this one without a parent);
    // null without an armature.
    KLArmatureDisplay *getRootDisplay();

    // The factory's armature hook: the display keeps one reference for the armature it is given,
    // which dbClear gives up (and only that one).
    void retainForArmature();

private:
    void traverse(Armature *armature, float parentOpacity);
    void openRange(int blendMode, kelvo::renderer::Texture2D *texture);
    void writeDebugData();

    bool _armatureReference = false;

    bool _debugDraw = false;
    Armature *_armature = nullptr;
    std::map<std::string, bool> _listenerIDs;
    std::unique_ptr<kelvo::middleware::IOTypedArray> _debugBuffer;
    kelvo::Color4F _nodeColor{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t _preBlendMode = -1;
    int32_t _preTextureIndex = -1;
    int32_t _curTextureIndex = -1;
    uint16_t _curBlendSrc = 0;
    uint16_t _curBlendDst = 0;
    int32_t _preISegWritePos = -1;
    int32_t _curISegLen = 0;
    int32_t _materialLen = 0;
    bool _batch = false;
    bool _premultipliedAlpha = false;
    DBEventCallback _dbEventCallback;
    kelvo::RefPtr<kelvo::renderer::NodeProxy> _nodeProxy;
    kelvo::RefPtr<kelvo::renderer::Effect> _effect;
    kelvo::renderer::CustomAssembler *_assembler = nullptr;
};

} // namespace dragonBones
