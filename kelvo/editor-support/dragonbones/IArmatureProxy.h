#pragma once
// The display side of an armature: takes the armature over, is told of updates and renders it.
#include "kelvo/editor-support/dragonbones/IEventDispatcher.h"

namespace dragonBones {

class Animation;
class Armature;

class IArmatureProxy : public IEventDispatcher {
public:
    virtual void dbInit(Armature *armature) = 0;
    // The armature is being cleared: drop every reference to it.
    virtual void dbClear() = 0;
    virtual void dbUpdate() = 0;
    virtual void dbRender() {}
    virtual void dispose(bool disposeProxy = true) = 0;
    virtual Armature *getArmature() const = 0;
    virtual Animation *getAnimation() const = 0;
};

} // namespace dragonBones
