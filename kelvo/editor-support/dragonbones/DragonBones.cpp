/*
 * Buffers animation events and released objects while the clock runs and settles them at the start
 * of the next advance, so neither is delivered nor pooled in the middle of an armature's update.
 * advanceTime swaps a buffer out before walking it, which lets listeners buffer more without
 * disturbing the loop. Live instances are kept in one shared list, through which _forgetObject
 * purges a deleted object from their buffers. The event manager is borrowed, while the clock is
 * owned.
 */
#include "kelvo/editor-support/dragonbones/DragonBones.h"

#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/EventObject.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"

#include <algorithm>

namespace dragonBones {

const char *const DragonBones::VERSION = "5.6.300";
bool DragonBones::yDown = false;
bool DragonBones::debug = false;

// The list is allocated once and not freed, so instances destroyed during program exit still find
// it, whatever the order of static destruction.
std::vector<DragonBones *> &DragonBones::_instances() {
    static auto *instances = new std::vector<DragonBones *>();
    return *instances;
}

DragonBones::DragonBones(IEventDispatcher *eventManager) : _clock(new WorldClock()), _eventManager(eventManager) {
    _instances().push_back(this);
}

DragonBones::~DragonBones() {
    clearBuffers();
    // Armatures that scripts still hold outlive their instance: they buffer nothing into it from now on.
    for (BaseObject *object : BaseObject::getAllObjects()) {
        auto *armature = dynamic_cast<Armature *>(object);
        if (armature != nullptr && armature->_getDragonBones() == this)
            armature->_forgetDragonBones();
    }
    auto &instances = _instances();
    instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
    delete _clock;
}

// Both buffers are swapped out first, so anything that returnToPool buffers again lands in a fresh
// vector instead of invalidating the loop. An event's flag goes down before returnToPool because
// _isInUse answers from _queued.
void DragonBones::clearBuffers() {
    std::vector<EventObject *> events;
    events.swap(_events);
    for (EventObject *event : events) {
        event->_queued = false;
        event->returnToPool();
    }
    std::vector<BaseObject *> objects;
    objects.swap(_objects);
    for (BaseObject *object : objects) {
        object->_buffered = false;
        object->returnToPool();
    }
}

void DragonBones::_forgetObject(BaseObject *object) {
    for (DragonBones *instance : _instances()) {
        auto &objects = instance->_objects;
        objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
    }
}

void DragonBones::advanceTime(float passedTime) {
    if (!_events.empty()) {
        // Listeners may buffer new events (a script that plays another animation): those wait for
        // the next advance.
        std::vector<EventObject *> events;
        events.swap(_events);
        for (EventObject *event : events) {
            Armature *armature = event->armature;
            if (armature && armature->getArmatureData()) {
                IArmatureProxy *proxy = armature->getProxy();
                if (proxy && proxy->hasDBEventListener(event->type))
                    proxy->dispatchDBEvent(event->type, event);
                // Sound events reach the shared manager as well as the proxy, and the pointer
                // comparison keeps a manager that is itself the proxy from hearing one twice.
                if (event->type == EventObject::SOUND_EVENT && _eventManager &&
                    _eventManager != static_cast<IEventDispatcher *>(proxy))
                    _eventManager->dispatchDBEvent(event->type, event);
            }
            event->_queued = false;
            event->returnToPool();
        }
    }
    if (!_objects.empty()) {
        std::vector<BaseObject *> objects;
        objects.swap(_objects);
        for (BaseObject *object : objects) {
            object->_buffered = false;
            object->returnToPool();
        }
    }
    // The clock runs last: events raised by this step stay buffered until the next call.
    _clock->advanceTime(passedTime);
}

void DragonBones::bufferEvent(EventObject *value) {
    if (value && !value->_queued) {
        value->_queued = true;
        _events.push_back(value);
    }
}

void DragonBones::dropEventsOf(const Armature *armature) {
    auto kept = std::remove_if(_events.begin(), _events.end(), [armature](EventObject *event) {
        if (event->armature != armature)
            return false;
        event->_queued = false;
        event->returnToPool();
        return true;
    });
    _events.erase(kept, _events.end());
}

// Duplicates are found by a linear scan here, whereas bufferEvent relies on its _queued flag; an
// object entered twice would be pooled twice.
void DragonBones::bufferObject(BaseObject *object) {
    if (object && std::find(_objects.begin(), _objects.end(), object) == _objects.end()) {
        object->_buffered = true;
        _objects.push_back(object);
    }
}

} // namespace dragonBones
