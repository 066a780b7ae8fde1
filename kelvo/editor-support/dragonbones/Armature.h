#pragma once
// A live armature: bones, slots and constraints built from armature data, posed by its animation
// and advanced by a world clock (or by its parent slot when it is a child armature).
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/IAnimatable.h"

#include <string>
#include <vector>

namespace dragonBones {

class ActionData;
class Animation;
class ArmatureData;
class Bone;
class Constraint;
class DragonBones;
class EventObject;
class IArmatureProxy;
class IEventDispatcher;
class Point;
class Slot;
class TextureAtlasData;

class Armature : public BaseObject, public virtual IAnimatable {
    DRAGONBONES_BIND_CLASS_TYPE(Armature)
public:
    bool inheritAnimation = true;
    void *userData = nullptr;

    void init(ArmatureData *armatureData, IArmatureProxy *proxy, void *display, DragonBones *dragonBones);
    void advanceTime(float passedTime) override;
    void render() override;
    WorldClock *getClock() const override { return _clock; }
    void setClock(WorldClock *value) override;
    // Gives the armature back to its pool, after its proxy let go (safe to call while it advances:
    // the return then waits for the end of the advance).
    void dispose();
    void invalidUpdate(const std::string &boneName = "", bool updateSlot = false);
    Slot *containsPoint(float x, float y) const;
    Slot *intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA = nullptr,
                            Point *intersectionPointB = nullptr, Point *normalRadians = nullptr) const;
    Bone *getBone(const std::string &name) const;
    Slot *getSlot(const std::string &name) const;
    const std::vector<Bone *> &getBones() const { return _bones; }
    const std::vector<Slot *> &getSlots() const { return _slots; }
    const std::vector<Constraint *> &getConstraints() const { return _constraints; }
    const std::string &getName() const;
    bool getFlipX() const { return _flipX; }
    void setFlipX(bool value);
    bool getFlipY() const { return _flipY; }
    void setFlipY(bool value);
    unsigned getCacheFrameRate() const;
    void setCacheFrameRate(unsigned value);
    ArmatureData *getArmatureData() const { return _armatureData; }
    Animation *getAnimation() const { return _animation; }
    IArmatureProxy *getProxy() const { return _proxy; }
    IEventDispatcher *getEventDispatcher() const;
    void *getDisplay() const { return _display; }
    Slot *getParent() const { return _parent; }
    IAnimatable *getAnimatable() { return this; }
    void *getReplacedTexture() const { return _replacedTexture; }
    void setReplacedTexture(void *value);

    // Used by the runtime.
    void _addBone(Bone *value);
    void _addSlot(Slot *value);
    void _addConstraint(Constraint *value);
    void _bufferAction(const ActionData *action, bool append);
    void _bufferEvent(EventObject *value, const std::string &type);
    void _sortZOrder(const std::vector<int> *slotIndices);
    void _setParent(Slot *value) { _parent = value; }
    DragonBones *_getDragonBones() const { return _dragonBones; }
    // The instance is going away while the armature lives on.
    void _forgetDragonBones() { _dragonBones = nullptr; }
    bool _isLocked() const { return _lockUpdate; }
    // Marks the armature's own pose to be rebuilt (bones, slots), e.g. after a flip.
    void _markDirty();
    // The first pose of a build, the setup pose: the actions buffered at the build start their
    // states, which first advance with the armature (a child armature's with its parent).
    void _advanceFirstPose();

    TextureAtlasData *_replaceTextureAtlasData = nullptr;
    int _cacheFrameIndex = -1;

protected:
    void _onClear() override;
    bool _isInUse() const override { return _lockUpdate; }

private:
    void _updateBonesAndConstraints();
    // The buffered actions, or only those for the child armature of one slot.
    void _runActions(const Slot *only = nullptr);

    bool _flipX = false;
    bool _flipY = false;
    bool _lockUpdate = false;
    bool _disposeRequested = false;
    bool _firstPose = false; // this armature or one above it is taking its first pose
    bool _disposed = false;
    bool _zOrderDirty = false;
    std::vector<Bone *> _bones;      // update order
    std::vector<Slot *> _slots;      // draw order
    std::vector<Slot *> _setupSlots; // build order, which z-order keys index
    std::vector<Constraint *> _constraints;
    std::vector<const ActionData *> _actions;
    ArmatureData *_armatureData = nullptr;
    Animation *_animation = nullptr;
    IArmatureProxy *_proxy = nullptr;
    void *_display = nullptr;
    Slot *_parent = nullptr;
    WorldClock *_clock = nullptr;
    DragonBones *_dragonBones = nullptr;
    void *_replacedTexture = nullptr;
};

} // namespace dragonBones
