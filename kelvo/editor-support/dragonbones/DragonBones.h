#pragma once
// The runtime instance: its world clock, the event manager that also hears every sound event, and
// the events and released objects buffered during one advance. Script thread only.
#include <string>
#include <vector>

namespace dragonBones {

class BaseObject;
class EventObject;
class IEventDispatcher;
class WorldClock;

class DragonBones {
public:
    static const char *const VERSION;
    // False (the default): globals are mirrored at the armature root so that y points up, the way
    // the engine draws; true keeps the files' y-down space.
    static bool yDown;
    static bool debug;

    explicit DragonBones(IEventDispatcher *eventManager);
    ~DragonBones();
    DragonBones(const DragonBones &) = delete;
    DragonBones &operator=(const DragonBones &) = delete;

    // Dispatches the events buffered by the previous advance, pools them and the released objects,
    // then advances the clock.
    void advanceTime(float passedTime);
    void bufferEvent(EventObject *value);
    void bufferObject(BaseObject *object);
    // Gives the buffered events and objects back without dispatching anything (teardown).
    void clearBuffers();
    // An object deleted while buffered leaves every instance's buffer.
    static void _forgetObject(BaseObject *object);
    // An armature going back to its pool takes its undelivered events with it.
    void dropEventsOf(const class Armature *armature);
    WorldClock *getClock() const { return _clock; }
    IEventDispatcher *getEventManager() const { return _eventManager; }

private:
    static std::vector<DragonBones *> &_instances();

    std::vector<BaseObject *> _objects;
    std::vector<EventObject *> _events;
    WorldClock *_clock;
    IEventDispatcher *_eventManager;
};

} // namespace dragonBones
