#pragma once
// Receives the events of an armature. The engine's armature display implements it.
#include <string>

namespace dragonBones {

class EventObject;

class IEventDispatcher {
public:
    virtual ~IEventDispatcher() = default;
    virtual bool hasDBEventListener(const std::string &type) const = 0;
    virtual void dispatchDBEvent(const std::string &type, EventObject *value) = 0;
};

} // namespace dragonBones
