#include "kelvo/editor-support/dragonbones/Armature.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/Constraint.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/EventObject.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

void Armature::init(ArmatureData *armatureData, IArmatureProxy *proxy, void *display, DragonBones *dragonBones) {
    if (_armatureData || !armatureData)
        return;
    _armatureData = armatureData;
    _animation = BaseObject::borrowObject<Animation>();
    _proxy = proxy;
    _display = display;
    _dragonBones = dragonBones;
    _disposed = false;
    if (_proxy)
        _proxy->dbInit(this);
    _animation->init(this);
    _animation->setAnimations(armatureData->animations);
}

const std::string &Armature::getName() const {
    static const std::string empty;
    return _armatureData ? _armatureData->name : empty;
}

void Armature::_addBone(Bone *value) {
    if (value && std::find(_bones.begin(), _bones.end(), value) == _bones.end())
        _bones.push_back(value);
}

void Armature::_addSlot(Slot *value) {
    if (value && std::find(_slots.begin(), _slots.end(), value) == _slots.end()) {
        _slots.push_back(value);
        _setupSlots.push_back(value);
    }
}

void Armature::_addConstraint(Constraint *value) {
    if (value && std::find(_constraints.begin(), _constraints.end(), value) == _constraints.end())
        _constraints.push_back(value);
}

Bone *Armature::getBone(const std::string &name) const {
    for (Bone *bone : _bones)
        if (bone->getName() == name)
            return bone;
    return nullptr;
}

Slot *Armature::getSlot(const std::string &name) const {
    for (Slot *slot : _slots)
        if (slot->getName() == name)
            return slot;
    return nullptr;
}

IEventDispatcher *Armature::getEventDispatcher() const {
    return _proxy;
}

void Armature::setClock(WorldClock *value) {
    if (_clock == value)
        return;
    if (_clock) {
        WorldClock *previous = _clock;
        _clock = nullptr;
        previous->remove(this);
    }
    _clock = value;
    if (value)
        value->add(this);
    // Child armatures follow their parent slot, not a clock.
    for (Slot *slot : _slots)
        if (Armature *child = slot->getChildArmature())
            child->setClock(nullptr);
}

void Armature::_markDirty() {
    for (Bone *bone : _bones)
        bone->invalidUpdate();
    for (Slot *slot : _slots)
        slot->invalidUpdate();
}

void Armature::setFlipX(bool value) {
    if (_flipX == value)
        return;
    _flipX = value;
    _markDirty();
}

void Armature::setFlipY(bool value) {
    if (_flipY == value)
        return;
    _flipY = value;
    _markDirty();
}

unsigned Armature::getCacheFrameRate() const {
    return _armatureData ? _armatureData->cacheFrameRate : 0;
}

void Armature::setCacheFrameRate(unsigned value) {
    if (!_armatureData || _armatureData->cacheFrameRate == value)
        return;
    _armatureData->cacheFrames(value);
    for (Slot *slot : _slots)
        if (Armature *child = slot->getChildArmature())
            child->setCacheFrameRate(value);
}

void Armature::setReplacedTexture(void *value) {
    if (_replacedTexture == value)
        return;
    if (_replaceTextureAtlasData) {
        _replaceTextureAtlasData->returnToPool();
        _replaceTextureAtlasData = nullptr;
    }
    _replacedTexture = value;
    for (Slot *slot : _slots)
        slot->invalidUpdate();
}

void Armature::invalidUpdate(const std::string &boneName, bool updateSlot) {
    if (!boneName.empty()) {
        Bone *bone = getBone(boneName);
        if (!bone)
            return;
        bone->invalidUpdate();
        if (updateSlot)
            for (Slot *slot : _slots)
                if (slot->getParent() == bone)
                    slot->invalidUpdate();
        return;
    }
    for (Bone *bone : _bones)
        bone->invalidUpdate();
    if (updateSlot)
        for (Slot *slot : _slots)
            slot->invalidUpdate();
}

void Armature::_bufferAction(const ActionData *action, bool append) {
    if (!action)
        return;
    if (append)
        _actions.push_back(action);
    else
        _actions.insert(_actions.begin(), action);
}

void Armature::_bufferEvent(EventObject *value, const std::string &type) {
    value->type = type;
    value->armature = this;
    if (_dragonBones)
        _dragonBones->bufferEvent(value);
    else
        value->returnToPool();
}

void Armature::_sortZOrder(const std::vector<int> *slotIndices) {
    const std::size_t count = _setupSlots.size();
    std::vector<Slot *> order;
    order.reserve(count);
    if (slotIndices && slotIndices->size() == count) {
        for (int index : *slotIndices)
            if (index >= 0 && static_cast<std::size_t>(index) < count)
                order.push_back(_setupSlots[index]);
    }
    if (order.size() != count)
        order = _setupSlots;
    if (order == _slots)
        return;
    _slots = order;
    for (std::size_t i = 0; i < count; ++i)
        _slots[i]->_setZOrder(static_cast<int>(i));
}

void Armature::_advanceFirstPose() {
    _firstPose = true;
    advanceTime(0.0f);
    _firstPose = false;
}

void Armature::_runActions(const Slot *only) {
    if (_actions.empty())
        return;
    std::vector<const ActionData *> actions;
    if (only) {
        // Those for this slot's child armature; the others wait.
        auto mine = [&](const ActionData *action) { return action->slot && action->slot->name == only->getName(); };
        if (std::none_of(_actions.begin(), _actions.end(), mine))
            return;
        std::vector<const ActionData *> rest;
        for (const ActionData *action : _actions)
            (mine(action) ? actions : rest).push_back(action);
        _actions.swap(rest);
    } else {
        actions.swap(_actions);
    }
    for (const ActionData *action : actions) {
        if (action->type != ActionType::Play || !_animation)
            continue;
        if (action->slot) {
            Slot *slot = only ? const_cast<Slot *>(only) : getSlot(action->slot->name);
            if (slot && slot->getChildArmature())
                slot->getChildArmature()->getAnimation()->fadeIn(action->name);
        } else {
            _animation->fadeIn(action->name);
        }
    }
}

void Armature::_updateBonesAndConstraints() {
    for (Bone *bone : _bones) {
        bone->update(-1);
        bone->_childrenTransformDirty = true;
    }
    for (Constraint *constraint : _constraints) {
        constraint->update();
        Bone *first = constraint->_root ? constraint->_root : constraint->_bone;
        if (!first)
            continue;
        // Bones below the chain follow its new pose, in update order.
        for (Bone *bone : _bones)
            if (bone != constraint->_bone && first->contains(bone))
                bone->update(-1);
    }
}

void Armature::advanceTime(float passedTime) {
    if (_lockUpdate || _disposed || !_armatureData || !_armatureData->parent)
        return;
    if (!(passedTime >= 0.0f) || std::isinf(passedTime))
        passedTime = 0.0f;
    _lockUpdate = true;
    _runActions(); // actions of the build (default animation) and of the previous advance
    for (Bone *bone : _bones) {
        bone->animationPose.identity();
        bone->_blendState.clear();
    }
    for (Slot *slot : _slots) {
        slot->_shown.clear();
        slot->_deformBlend.clear();
    }
    if (!_firstPose)
        _animation->advanceTime(passedTime);
    for (Bone *bone : _bones)
        if (bone->_holdsPose) {
            if (bone->_blendState.dirty == 0)
                bone->animationPose = bone->_heldPose;
            else
                bone->_holdsPose = false;
        }
    // A mesh no playing state deforms any more goes back to its undeformed shape.
    if (!_firstPose && !_animation->getStates().empty())
        for (Slot *slot : _slots)
            if (DeformVertices *deform = slot->getDeformVertices();
                deform && deform->animated && slot->_deformBlend.dirty == 0) {
                std::fill(deform->vertices.begin(), deform->vertices.end(), 0.0f);
                deform->animated = false;
                deform->verticesDirty = true;
            }
    _updateBonesAndConstraints();
    for (Slot *slot : _slots) {
        slot->update(-1);
        Armature *child = slot->getChildArmature();
        if (!child)
            continue;
        // Key-frame actions for the child start before it advances: it plays them from this step on.
        _runActions(slot);
        if (child->inheritAnimation) {
            child->_firstPose = _firstPose;
            child->advanceTime(passedTime);
            child->_firstPose = false;
        }
    }
    _runActions(); // key-frame actions start right away, so the next frame shows them
    _lockUpdate = false;
    if (_disposeRequested) {
        _disposeRequested = false;
        dispose();
        return;
    }
    if (_proxy)
        _proxy->dbUpdate();
}

void Armature::render() {
    if (_proxy && !_disposed)
        _proxy->dbRender();
}

void Armature::dispose() {
    if (!_armatureData || _disposed)
        return;
    if (_lockUpdate) {
        _disposeRequested = true;
        return;
    }
    _disposed = true;
    if (_clock)
        setClock(nullptr);
    if (_dragonBones)
        _dragonBones->bufferObject(this);
    else
        returnToPool();
}

Slot *Armature::containsPoint(float x, float y) const {
    for (Slot *slot : _slots)
        if (slot->containsPoint(x, y))
            return slot;
    return nullptr;
}

Slot *Armature::intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA,
                                  Point *intersectionPointB, Point *normalRadians) const {
    const bool reversed = xA == xB ? yA > yB : xA > xB;
    const float dx = xB - xA, dy = yB - yA;
    Slot *first = nullptr, *last = nullptr;
    float firstDistance = 0.0f, lastDistance = 0.0f;
    Point firstA, lastB, firstN, lastN;
    for (Slot *slot : _slots) {
        Point a, b, n;
        if (slot->intersectsSegment(xA, yA, xB, yB, &a, &b, &n) <= 0)
            continue;
        const float da = (a.x - xA) * dx + (a.y - yA) * dy;
        const float db = (b.x - xA) * dx + (b.y - yA) * dy;
        if (!first || da < firstDistance)
            first = slot, firstDistance = da, firstA = a, firstN.x = n.x;
        if (!last || db > lastDistance)
            last = slot, lastDistance = db, lastB = b, lastN.y = n.y;
    }
    (void)reversed;
    if (!first)
        return nullptr;
    if (intersectionPointA)
        *intersectionPointA = firstA;
    if (intersectionPointB)
        *intersectionPointB = lastB;
    if (normalRadians)
        normalRadians->x = firstN.x, normalRadians->y = lastN.y;
    return first;
}

void Armature::_onClear() {
    if (_clock) {
        WorldClock *clock = _clock;
        _clock = nullptr;
        clock->remove(this);
    }
    if (_dragonBones)
        _dragonBones->dropEventsOf(this);
    // Slots first: they hold child armatures and read their bones while clearing.
    for (Slot *slot : _setupSlots) {
        slot->_armature = nullptr;
        slot->returnToPool();
    }
    for (Constraint *constraint : _constraints) {
        constraint->_armature = nullptr;
        constraint->returnToPool();
    }
    for (Bone *bone : _bones) {
        bone->_armature = nullptr;
        bone->returnToPool();
    }
    if (_animation) {
        _animation->returnToPool();
        _animation = nullptr;
    }
    if (_replaceTextureAtlasData)
        _replaceTextureAtlasData->returnToPool();
    IArmatureProxy *proxy = _proxy;
    _proxy = nullptr;
    if (proxy)
        proxy->dbClear();
    inheritAnimation = true;
    userData = nullptr;
    _replaceTextureAtlasData = nullptr;
    _cacheFrameIndex = -1;
    _flipX = _flipY = false;
    _lockUpdate = false;
    _disposeRequested = false;
    _firstPose = false;
    _disposed = false;
    _zOrderDirty = false;
    _bones.clear();
    _slots.clear();
    _setupSlots.clear();
    _constraints.clear();
    _actions.clear();
    _armatureData = nullptr;
    _display = nullptr;
    _parent = nullptr;
    _dragonBones = nullptr;
    _replacedTexture = nullptr;
}

} // namespace dragonBones
