/*
 * Plays animations on numbered tracks and reports their progress to listeners. Callers start or
 * queue an animation through AnimationState, which returns a TrackEntry whose timing, alpha and
 * mix settings can then be tuned. Each frame, update advances time and apply poses the given
 * skeleton. Entries are linked to each other for queueing and mixing. Notifications go through
 * EventQueue, which the state can hold back with its disable flag.
 */
#pragma once
// Tracks of animations applied to a skeleton, with queues, mixes and listener events. Events are
// queued and delivered synchronously at the end of the operation that caused them. Track entries
// are pooled: a disposed entry is reset and handed out again, most recently freed first.
// Main thread only.
#include "kelvo/editor-support/spine/HasRendererObject.h"
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Timeline.h"

namespace spine {

class Animation;
class AnimationState;
class AnimationStateData;
class AttachmentTimeline;
class Event;
class RotateTimeline;
class Skeleton;
class Slot;
class TrackEntry;

enum EventType {
    EventType_Start = 0,
    EventType_Interrupt = 1,
    EventType_End = 2,
    EventType_Complete = 3,
    EventType_Dispose = 4,
    EventType_Event = 5
};

// Same arguments as AnimationStateListenerObject::callback. It carries no user data pointer, so a
// listener that needs its own context should use the object form.
typedef void (*AnimationStateListener)(AnimationState *state, EventType type, TrackEntry *entry, Event *event);

class AnimationStateListenerObject {
public:
    virtual ~AnimationStateListenerObject() = default;
    virtual void callback(AnimationState *state, EventType type, TrackEntry *entry, Event *event) = 0;
};

// One playback of an animation on a track. The animation, track index and entry links have getters
// but no public setters; AnimationState changes them as a friend. Since entries are pooled, a
// pointer kept after the dispose event may later describe a different playback.
class TrackEntry : public SpineObject, public HasRendererObject {
    friend class AnimationState;
    friend class EventQueue;

public:
    TrackEntry() = default;

    int getTrackIndex() const { return _trackIndex; }
    Animation *getAnimation() const { return _animation; }
    bool getLoop() const { return _loop; }
    void setLoop(bool v) { _loop = v; }
    bool getHoldPrevious() const { return _holdPrevious; }
    void setHoldPrevious(bool v) { _holdPrevious = v; }
    float getDelay() const { return _delay; }
    void setDelay(float v) { _delay = v; }
    float getTrackTime() const { return _trackTime; }
    void setTrackTime(float v) { _trackTime = v; }
    float getTrackEnd() const { return _trackEnd; }
    void setTrackEnd(float v) { _trackEnd = v; }
    float getAnimationStart() const { return _animationStart; }
    void setAnimationStart(float v) { _animationStart = v; }
    float getAnimationEnd() const { return _animationEnd; }
    void setAnimationEnd(float v) { _animationEnd = v; }
    float getAnimationLast() const { return _animationLast; }
    // Writes the current and the pending position together, so no older value is left in either of
    // them.
    void setAnimationLast(float v) {
        _animationLast = v;
        _nextAnimationLast = v;
    }
    // animationStart + trackTime, wrapped into [start, end) when looping, else held at end.
    float getAnimationTime();
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    float getAlpha() const { return _alpha; }
    void setAlpha(float v) { _alpha = v; }
    float getEventThreshold() const { return _eventThreshold; }
    void setEventThreshold(float v) { _eventThreshold = v; }
    float getAttachmentThreshold() const { return _attachmentThreshold; }
    void setAttachmentThreshold(float v) { _attachmentThreshold = v; }
    float getDrawOrderThreshold() const { return _drawOrderThreshold; }
    void setDrawOrderThreshold(float v) { _drawOrderThreshold = v; }
    TrackEntry *getNext() const { return _next; }
    // Compares unwrapped track time with the length of one pass and ignores _loop. With start 0.5
    // and end 2.0 it turns true at track time 1.5, and a looping entry then stays complete during
    // later passes. Setting the track time back below 1.5 makes it false again.
    bool isComplete() const { return _trackTime >= _animationEnd - _animationStart; }
    float getMixTime() const { return _mixTime; }
    void setMixTime(float v) { _mixTime = v; }
    float getMixDuration() const { return _mixDuration; }
    void setMixDuration(float v) { _mixDuration = v; }
    MixBlend getMixBlend() const { return _mixBlend; }
    void setMixBlend(MixBlend v) { _mixBlend = v; }
    TrackEntry *getMixingFrom() const { return _mixingFrom; }
    TrackEntry *getMixingTo() const { return _mixingTo; }
    // Drops the stored rotation state of this entry's timelines only; entries it is mixing from
    // keep theirs.
    void resetRotationDirections() { _timelinesRotation.clear(); }

    // The function and object forms exclude each other: setting one clears the other, so the last
    // call wins. A bare nullptr is ambiguous between the two overloads, so cast it to either type
    // to remove the listener.
    void setListener(AnimationStateListener listener) {
        _listener = listener;
        _listenerObject = nullptr;
    }
    void setListener(AnimationStateListenerObject *listener) {
        _listener = nullptr;
        _listenerObject = listener;
    }

private:
    // Pooled entries are reused without being constructed again, so a field added below must be
    // restored here too, or its value would carry over into the next animation.
    void reset();
    void notify(AnimationState *state, EventType type, Event *event);

    Animation *_animation = nullptr;
    // Plain pointers to other pooled entries. Before an entry is freed, links to it must be cut,
    // or they would end up pointing at a reused entry.
    TrackEntry *_next = nullptr, *_mixingFrom = nullptr, *_mixingTo = nullptr;
    int _trackIndex = 0;
    bool _loop = false, _holdPrevious = false;
    float _eventThreshold = 0, _attachmentThreshold = 0, _drawOrderThreshold = 0;
    float _animationStart = 0, _animationEnd = 0, _animationLast = 0, _nextAnimationLast = 0;
    float _delay = 0, _trackTime = 0, _trackLast = 0, _nextTrackLast = 0, _trackEnd = 0, _timeScale = 1;
    float _alpha = 1, _mixTime = 0, _mixDuration = 0, _interruptAlpha = 1, _totalAlpha = 0;
    MixBlend _mixBlend = MixBlend_Replace;
    Vector<int> _timelineMode;
    Vector<TrackEntry *> _timelineHoldMix;
    Vector<float> _timelinesRotation;
    AnimationStateListener _listener = nullptr;
    AnimationStateListenerObject *_listenerObject = nullptr;
};

class EventQueue : public SpineObject {
    friend class AnimationState;

public:
    // Keeps a reference to the state, so the queue must not be used after that state is gone.
    explicit EventQueue(AnimationState &state) : _state(state) {}
    void start(TrackEntry *entry);
    void interrupt(TrackEntry *entry);
    void end(TrackEntry *entry);
    void dispose(TrackEntry *entry);
    void complete(TrackEntry *entry);
    void event(TrackEntry *entry, Event *event);
    // Delivers the queued notifications in order unless the hold flag is set.
    void drain();

private:
    // Holds pointers, not copies, so the entry and event must stay valid until the item is
    // delivered.
    struct Item {
        EventType type;
        TrackEntry *entry;
        Event *event;
    };
    AnimationState &_state;
    Vector<Item> _items;
    // A plain flag, not a counter: after two disableQueue calls a single enableQueue lifts the
    // hold.
    bool _drainDisabled = false;
};

class AnimationState : public SpineObject, public HasRendererObject {
    friend class EventQueue;

public:
    // Track indices above this are refused: tracks are a dense list grown up to the index.
    static constexpr size_t kMaxTrackIndex = 1023;

    explicit AnimationState(AnimationStateData *data);
    ~AnimationState() override;

    void update(float delta);
    bool apply(Skeleton &skeleton);
    void clearTracks();
    void clearTrack(size_t trackIndex);

    // Null (and no change) for an unknown name, a null animation or a track index above the limit.
    TrackEntry *setAnimation(size_t trackIndex, const String &animationName, bool loop);
    TrackEntry *setAnimation(size_t trackIndex, Animation *animation, bool loop);
    TrackEntry *addAnimation(size_t trackIndex, const String &animationName, bool loop, float delay);
    TrackEntry *addAnimation(size_t trackIndex, Animation *animation, bool loop, float delay);
    TrackEntry *setEmptyAnimation(size_t trackIndex, float mixDuration);
    TrackEntry *addEmptyAnimation(size_t trackIndex, float mixDuration, float delay);
    void setEmptyAnimations(float mixDuration);

    TrackEntry *getCurrent(size_t trackIndex);
    AnimationStateData *getData() { return _data; }
    // Returns the live list, not a copy, so changes made through it affect playback directly.
    // Starting with track 5 on an empty state makes the list six long while giving only index 5 an
    // animation, so check the slots when iterating. The index limit caps it at 1024 slots.
    Vector<TrackEntry *> &getTracks() { return _tracks; }
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    // Listener for the state as a whole, separate from the one on each entry. As there, the two
    // forms replace each other.
    void setListener(AnimationStateListener listener) {
        _listener = listener;
        _listenerObject = nullptr;
    }
    void setListener(AnimationStateListenerObject *listener) {
        _listener = nullptr;
        _listenerObject = listener;
    }
    // Holds back delivery only; the flag does not stop notifications from being added to the
    // queue.
    void disableQueue() { _queue->_drainDisabled = true; }
    // Clears the flag without draining, so anything held back waits for the next drain call.
    void enableQueue() { _queue->_drainDisabled = false; }

private:
    TrackEntry *obtainEntry();
    void freeEntry(TrackEntry *entry);
    TrackEntry *newTrackEntry(size_t trackIndex, Animation *animation, bool loop, TrackEntry *last);
    TrackEntry *expandToIndex(size_t index);
    void setCurrent(size_t index, TrackEntry *current, bool interrupt);
    void disposeNext(TrackEntry *entry);
    bool updateMixingFrom(TrackEntry *to, float delta);
    float applyMixingFrom(TrackEntry *to, Skeleton &skeleton, MixBlend currentBlend);
    void applyRotateTimeline(RotateTimeline *timeline, Skeleton &skeleton, float time, float alpha, MixBlend blend,
                             Vector<float> &timelinesRotation, size_t i, bool firstFrame);
    void applyAttachmentTimeline(AttachmentTimeline *timeline, Skeleton &skeleton, float time, MixBlend blend,
                                 bool attachments);
    void setAttachment(Skeleton &skeleton, Slot &slot, const String &attachmentName, bool attachments);
    void queueEvents(TrackEntry *entry, float animationTime);
    void animationsChanged();
    void computeHold(TrackEntry *entry);
    void notify(EventType type, TrackEntry *entry, Event *event);

    // Adds id to the sorted set; false when it was there already.
    bool addPropertyId(int id);

    AnimationStateData *_data;
    Animation *_emptyAnimation;
    Vector<TrackEntry *> _tracks;
    Vector<TrackEntry *> _freeEntries;
    Vector<Event *> _events;
    // Must be set for the whole life of the state, because disableQueue and enableQueue
    // dereference it unchecked.
    EventQueue *_queue;
    // Kept sorted and free of duplicates by addPropertyId. Adding 7, 3 and 7 again to an empty set
    // returns true, true and false and leaves 3, 7. Appending directly would break the order.
    Vector<int> _propertyIDs;
    bool _animationsChanged = false;
    AnimationStateListener _listener = nullptr;
    AnimationStateListenerObject *_listenerObject = nullptr;
    float _timeScale = 1;
    int _unkeyedState = 0;
};

} // namespace spine
