/*
 * Plays animations on numbered tracks and blends them into a skeleton's pose. A track holds its
 * current entry, with later ones linked through _next and entries still fading out through
 * _mixingFrom. update moves the times on, starts queued entries and ends finished ones; apply then
 * poses the skeleton, oldest fading entry first, and stores the times the next update takes over.
 * Notifications collect in the event queue, and drain delivers them once the tracks are
 * consistent, then returns disposed entries to a pool. Starting or ending an entry marks the state
 * changed, which makes the next apply work out again how the timelines of neighbouring entries
 * combine.
 */
#include "kelvo/editor-support/spine/AnimationState.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/MathUtil.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/base/Log.h"

#include <cfloat>
#include <cmath>

namespace spine {

namespace {

// How a timeline of an entry meets the entries around it.
enum TimelineMode { Subsequent = 0, First = 1, HoldSubsequent = 2, HoldFirst = 3, HoldMix = 4 };
// Slot attachment states, relative to the state's unkeyed counter.
constexpr int kSetup = 1, kCurrent = 2;

float wrap(float r) { return MathUtil::wrapDeg(r); }

} // namespace

// ---- track entry

float TrackEntry::getAnimationTime() {
    // Looping wraps the track time into the played range: with start 1, end 3 and track time 5,
    // fmod(5, 2) + 1 gives 2. An empty range returns the start, as fmod by zero would give NaN.
    // Without looping the time stops at the end.
    if (_loop) {
        float duration = _animationEnd - _animationStart;
        if (duration == 0) return _animationStart;
        return std::fmod(_trackTime, duration) + _animationStart;
    }
    float t = _trackTime + _animationStart;
    return t < _animationEnd ? t : _animationEnd;
}

// Drops links, listeners and per-timeline lists so that a pooled entry carries nothing of its old
// use. The numeric fields keep their old values until newTrackEntry sets them.
void TrackEntry::reset() {
    _animation = nullptr;
    _next = _mixingFrom = _mixingTo = nullptr;
    setRendererObject(nullptr);
    _timelineMode.clear();
    _timelineHoldMix.clear();
    _timelinesRotation.clear();
    _listener = nullptr;
    _listenerObject = nullptr;
}

void TrackEntry::notify(AnimationState *state, EventType type, Event *event) {
    if (_listener) _listener(state, type, this, event);
    if (_listenerObject) _listenerObject->callback(state, type, this, event);
}

// ---- event queue

void EventQueue::start(TrackEntry *entry) {
    _items.add(Item{EventType_Start, entry, nullptr});
    // Who keys a property first depends on which entries are present, so the timeline modes must
    // be computed again before the next apply.
    _state._animationsChanged = true;
}

void EventQueue::interrupt(TrackEntry *entry) { _items.add(Item{EventType_Interrupt, entry, nullptr}); }

void EventQueue::end(TrackEntry *entry) {
    _items.add(Item{EventType_End, entry, nullptr});
    _state._animationsChanged = true;
}

void EventQueue::dispose(TrackEntry *entry) { _items.add(Item{EventType_Dispose, entry, nullptr}); }

void EventQueue::complete(TrackEntry *entry) { _items.add(Item{EventType_Complete, entry, nullptr}); }

void EventQueue::event(TrackEntry *entry, Event *event) { _items.add(Item{EventType_Event, entry, event}); }

void EventQueue::drain() {
    // A listener that calls back into the state ends up here while the outer drain is running.
    // Returning leaves its items to the outer loop, which keeps the order of delivery.
    if (_drainDisabled) return;
    _drainDisabled = true;
    // Listeners may queue more (they may call the state); those are delivered in this pass too.
    for (size_t i = 0; i < _items.size(); ++i) {
        // Taken by value, because a listener may add items and make the vector move its storage.
        Item item = _items[i];
        TrackEntry *entry = item.entry;
        switch (item.type) {
        case EventType_End:
            // Ending implies disposal: the fall-through sends both notifications in this order,
            // without a separate dispose item in the queue.
            entry->notify(&_state, EventType_End, nullptr);
            _state.notify(EventType_End, entry, nullptr);
            [[fallthrough]];
        case EventType_Dispose:
            entry->notify(&_state, EventType_Dispose, nullptr);
            _state.notify(EventType_Dispose, entry, nullptr);
            // The entry is emptied and pooled after the last listener has seen it. A listener must
            // not keep the pointer beyond the dispose event, since the same object may come back
            // as a different entry.
            entry->reset();
            _state.freeEntry(entry);
            break;
        default:
            entry->notify(&_state, item.type, item.event);
            _state.notify(item.type, entry, item.event);
            break;
        }
    }
    _items.clear();
    _drainDisabled = false;
}

// ---- animation state

AnimationState::AnimationState(AnimationStateData *data) : _data(data), _queue(new EventQueue(*this)) {
    // The empty animation has no timelines and no length; entries that play it exist to fade out
    // what came before them.
    Vector<Timeline *> none;
    _emptyAnimation = new Animation(String("<empty>"), none, 0);
}

// Frees entries directly, without end or dispose events. Each link is read before its entry is
// deleted. The animation state data is not deleted here.
AnimationState::~AnimationState() {
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry *entry = _tracks[i];
        if (!entry) continue;
        for (TrackEntry *from = entry->_mixingFrom; from;) {
            TrackEntry *next = from->_mixingFrom;
            delete from;
            from = next;
        }
        for (TrackEntry *next = entry->_next; next;) {
            TrackEntry *after = next->_next;
            delete next;
            next = after;
        }
        delete entry;
    }
    for (size_t i = 0; i < _freeEntries.size(); ++i) delete _freeEntries[i];
    delete _queue;
    delete _emptyAnimation;
}

void AnimationState::notify(EventType type, TrackEntry *entry, Event *event) {
    if (_listener) _listener(this, type, entry, event);
    if (_listenerObject) _listenerObject->callback(this, type, entry, event);
}

TrackEntry *AnimationState::obtainEntry() {
    if (_freeEntries.size() > 0) {
        TrackEntry *entry = _freeEntries[_freeEntries.size() - 1];
        _freeEntries.removeAt(_freeEntries.size() - 1);
        return entry;
    }
    return new TrackEntry();
}

void AnimationState::freeEntry(TrackEntry *entry) {
    // An entry pooled twice would be handed out to two users at once.
    if (!_freeEntries.contains(entry)) _freeEntries.add(entry);
}

// Keeps the ids sorted and reports whether this one is new. Adding 5 to 3, 7 finds position 1,
// appends to make room, shifts the 7 up and stores the 5, giving 3, 5, 7.
bool AnimationState::addPropertyId(int id) {
    size_t low = 0, high = _propertyIDs.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (_propertyIDs[mid] < id)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < _propertyIDs.size() && _propertyIDs[low] == id) return false;
    _propertyIDs.add(id);
    for (size_t i = _propertyIDs.size() - 1; i > low; --i) _propertyIDs[i] = _propertyIDs[i - 1];
    _propertyIDs[low] = id;
    return true;
}

void AnimationState::update(float delta) {
    delta *= _timeScale;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry *current = _tracks[i];
        if (!current) continue;
        // Takes over the times the previous apply stored, so the interval for events begins where
        // that apply ended.
        current->_animationLast = current->_nextAnimationLast;
        current->_trackLast = current->_nextTrackLast;
        float currentDelta = delta * current->_timeScale;
        // A waiting entry uses up its delay first and plays with the rest: a delay of 0.3 and a
        // step of 0.5 leave 0.2 to play.
        if (current->_delay > 0) {
            current->_delay -= currentDelta;
            if (current->_delay > 0) continue;
            currentDelta = -current->_delay;
            current->_delay = 0;
        }
        TrackEntry *next = current->_next;
        if (next) {
            // The next entry starts once the current one's time passes its delay; the time beyond
            // carries over.
            float nextTime = current->_trackLast - next->_delay;
            if (nextTime >= 0) {
                next->_delay = 0;
                // The overshoot is in the current entry's time, so it is divided by that entry's
                // time scale before the next one's is applied. With the last time 1.1, a delay of
                // 1.0, scales of 1 and a delta of 0.1, the next entry starts at 0.1 + 0.1 = 0.2. A
                // time scale of 0 adds nothing and avoids the division.
                next->_trackTime +=
                    current->_timeScale == 0 ? 0 : (nextTime / current->_timeScale + delta) * next->_timeScale;
                current->_trackTime += currentDelta;
                setCurrent(i, next, true);
                // This path skips updateMixingFrom, so the mix times along the chain are moved on
                // here.
                while (next->_mixingFrom) {
                    next->_mixTime += delta;
                    next = next->_mixingFrom;
                }
                continue;
            }
        } else if (current->_trackLast >= current->_trackEnd && !current->_mixingFrom) {
            // The test uses the time of the last apply, so the entry has been posed at or past its
            // end before it goes. The track is emptied now, while the events wait for the drain
            // after the loop.
            _tracks[i] = nullptr;
            _queue->end(current);
            disposeNext(current);
            continue;
        }
        if (current->_mixingFrom && updateMixingFrom(current, delta)) {
            // All entries mixed from are done: end them.
            TrackEntry *from = current->_mixingFrom;
            // updateMixingFrom may already have unlinked the final source and queued its end,
            // which is why the pointer can be null here.
            current->_mixingFrom = nullptr;
            if (from) from->_mixingTo = nullptr;
            while (from) {
                _queue->end(from);
                from = from->_mixingFrom;
            }
        }
        current->_trackTime += currentDelta;
    }
    _queue->drain();
}

// Works from the oldest source towards the newest and returns true when the whole chain has
// finished mixing. Mix time and source time move on just while this mix is unfinished.
bool AnimationState::updateMixingFrom(TrackEntry *to, float delta) {
    TrackEntry *from = to->_mixingFrom;
    if (!from) return true;
    bool finished = updateMixingFrom(from, delta);
    from->_animationLast = from->_nextAnimationLast;
    from->_trackLast = from->_nextTrackLast;
    // The entry mixed from must have been applied at least once (mixTime > 0).
    if (to->_mixTime > 0 && to->_mixTime >= to->_mixDuration) {
        // A source that added nothing in the last apply can go at once. One that still holds a
        // property stays linked, and update ends it together with the rest of the chain.
        if (from->_totalAlpha == 0 || to->_mixDuration == 0) {
            // The target now mixes from whatever the removed entry was mixing from, and so takes
            // over that entry's interrupt alpha as well.
            to->_mixingFrom = from->_mixingFrom;
            if (from->_mixingFrom) from->_mixingFrom->_mixingTo = to;
            to->_interruptAlpha = from->_interruptAlpha;
            _queue->end(from);
        }
        return finished;
    }
    from->_trackTime += delta * from->_timeScale;
    to->_mixTime += delta;
    return false;
}

bool AnimationState::apply(Skeleton &skeleton) {
    if (_animationsChanged) animationsChanged();
    bool applied = false;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry *current = _tracks[i];
        if (!current || current->_delay > 0) continue;
        applied = true;
        // The lowest track has no track below it to build on, so it uses the First blend whatever
        // the entry asks for. Values above MixBlend_Add are treated as Replace.
        MixBlend blend = i == 0 ? MixBlend_First : current->_mixBlend;
        if (blend > MixBlend_Add) blend = MixBlend_Replace;

        float mix = current->_alpha;
        // The sources are applied first, and the returned mix scales this entry's alpha. An entry
        // past its track end with nothing mixing or queued is applied at 0; the next update then
        // removes it.
        if (current->_mixingFrom)
            mix *= applyMixingFrom(current, skeleton, blend);
        else if (current->_trackTime >= current->_trackEnd && !current->_next)
            mix = 0;

        float animationLast = current->_animationLast, animationTime = current->getAnimationTime();
        Vector<Timeline *> &timelines = current->_animation->getTimelines();
        size_t timelineCount = timelines.size();
        // At full weight on track 0, or when adding, there is no fade between entries to work out,
        // so the modes and rotation history are not needed.
        if ((i == 0 && mix == 1) || blend == MixBlend_Add) {
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                Timeline *timeline = timelines[ii];
                if (auto *attachmentTimeline = dynamic_cast<AttachmentTimeline *>(timeline))
                    applyAttachmentTimeline(attachmentTimeline, skeleton, animationTime, blend, true);
                else
                    timeline->apply(skeleton, animationLast, animationTime, &_events, mix, blend, MixDirection_In);
            }
        } else {
            Vector<int> &timelineMode = current->_timelineMode;
            // The rotation list is empty until the first blended apply and again after setCurrent
            // clears it. It holds two floats per timeline, the running total and the last
            // difference, so timeline 3 uses slots 6 and 7.
            bool firstFrame = current->_timelinesRotation.size() == 0;
            if (firstFrame) current->_timelinesRotation.setSize(timelineCount << 1, 0);
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                Timeline *timeline = timelines[ii];
                int mode = ii < timelineMode.size() ? timelineMode[ii] : First;
                // The first entry to key a property in this frame mixes from the setup pose; later
                // ones mix from the value already applied.
                MixBlend timelineBlend = (mode == Subsequent || mode == HoldSubsequent) ? blend : MixBlend_Setup;
                if (auto *rotateTimeline = dynamic_cast<RotateTimeline *>(timeline))
                    applyRotateTimeline(rotateTimeline, skeleton, animationTime, mix, timelineBlend,
                                        current->_timelinesRotation, ii << 1, firstFrame);
                else if (auto *attachmentTimeline = dynamic_cast<AttachmentTimeline *>(timeline))
                    applyAttachmentTimeline(attachmentTimeline, skeleton, animationTime, blend, true);
                else
                    timeline->apply(skeleton, animationLast, animationTime, &_events, mix, timelineBlend,
                                    MixDirection_In);
            }
        }
        queueEvents(current, animationTime);
        // The list is shared by the tracks, so leftovers would be reported again for the next
        // entry.
        _events.clear();
        // These become the last times in the next update. Applying twice without an update in
        // between covers the same interval again and queues its events again.
        current->_nextAnimationLast = animationTime;
        current->_nextTrackLast = current->_trackTime;
    }

    // Slots whose attachment an entry mixing out changed, and that nothing keyed since, return to
    // their setup attachment.
    int setupState = _unkeyedState + kSetup;
    Vector<Slot *> &slots = skeleton.getSlots();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot *slot = slots[i];
        if (slot->getAttachmentState() == setupState) {
            const String &name = slot->getData().getAttachmentName();
            slot->setAttachment(name.isEmpty() ? nullptr : skeleton.getAttachment(slot->getData().getIndex(), name));
        }
    }
    // Both marks of this frame now count as old: with the counter at 4 the slots were marked 5 or
    // 6, and the counter becomes 6. No slot has to be reset.
    _unkeyedState += 2;
    // Listeners run after the pose is complete, so they see the finished skeleton and may change
    // tracks without disturbing the loops above.
    _queue->drain();
    return applied;
}

float AnimationState::applyMixingFrom(TrackEntry *to, Skeleton &skeleton, MixBlend blend) {
    TrackEntry *from = to->_mixingFrom;
    // Older sources go first, so each newer one is laid over their result.
    if (from->_mixingFrom) applyMixingFrom(from, skeleton, blend);

    float mix;
    // Without a mix duration the source is fully faded at once. Blending from setup then clears
    // what it had left in the pose.
    if (to->_mixDuration == 0) {
        mix = 1;
        if (blend == MixBlend_First) blend = MixBlend_Setup;
    } else {
        mix = to->_mixTime / to->_mixDuration;
        if (mix > 1) mix = 1;
        // Track 0 keeps the First blend; on higher tracks the source goes out with its own blend,
        // not the one of its successor.
        if (blend != MixBlend_First) blend = from->_mixBlend > MixBlend_Add ? MixBlend_Replace : from->_mixBlend;
    }

    // Collects events while the mix is below the threshold. With the default threshold of 0 the
    // test fails from the start, so a fading entry fires no keyed events unless its threshold is
    // raised.
    Vector<Event *> *eventBuffer = mix < from->_eventThreshold ? &_events : nullptr;
    bool attachments = mix < from->_attachmentThreshold, drawOrder = mix < from->_drawOrderThreshold;
    float animationLast = from->_animationLast, animationTime = from->getAnimationTime();
    Vector<Timeline *> &timelines = from->_animation->getTimelines();
    size_t timelineCount = timelines.size();
    // The held weight ignores the progress of this mix, the other one fades with it. With alpha 1,
    // interrupt alpha 0.5 and mix 0.25 they are 0.5 and 0.375.
    float alphaHold = from->_alpha * to->_interruptAlpha, alphaMix = alphaHold * (1 - mix);
    if (blend == MixBlend_Add) {
        for (size_t i = 0; i < timelineCount; ++i)
            timelines[i]->apply(skeleton, animationLast, animationTime, eventBuffer, alphaMix, blend, MixDirection_Out);
    } else {
        Vector<int> &timelineMode = from->_timelineMode;
        Vector<TrackEntry *> &timelineHoldMix = from->_timelineHoldMix;
        bool firstFrame = from->_timelinesRotation.size() == 0;
        if (firstFrame) from->_timelinesRotation.setSize(timelineCount << 1, 0);
        // Summed up again over the timelines below; updateMixingFrom reads it to see whether the
        // source still has an effect.
        from->_totalAlpha = 0;
        for (size_t i = 0; i < timelineCount; ++i) {
            Timeline *timeline = timelines[i];
            MixDirection direction = MixDirection_Out;
            MixBlend timelineBlend;
            float alpha;
            int mode = i < timelineMode.size() ? timelineMode[i] : First;
            switch (mode) {
            case Subsequent:
                // Past its threshold a draw order timeline is skipped; the continue goes on with
                // the next timeline of the loop.
                if (!drawOrder && dynamic_cast<DrawOrderTimeline *>(timeline)) continue;
                timelineBlend = blend;
                alpha = alphaMix;
                break;
            case First:
                timelineBlend = MixBlend_Setup;
                alpha = alphaMix;
                break;
            case HoldSubsequent:
                timelineBlend = blend;
                alpha = alphaHold;
                break;
            case HoldFirst:
                timelineBlend = MixBlend_Setup;
                alpha = alphaHold;
                break;
            default: {
                timelineBlend = MixBlend_Setup;
                TrackEntry *holdMix = i < timelineHoldMix.size() ? timelineHoldMix[i] : nullptr;
                // The hold fades along with the later entry that no longer keys the property: 0.2
                // into a mix of 0.8 leaves 0.75 of the held weight. Once that mix is over, the
                // value is clamped at 0.
                float held = holdMix && holdMix->_mixDuration > 0 ? 1 - holdMix->_mixTime / holdMix->_mixDuration : 0;
                alpha = alphaHold * (held > 0 ? held : 0);
                break;
            }
            }
            from->_totalAlpha += alpha;
            if (auto *rotateTimeline = dynamic_cast<RotateTimeline *>(timeline)) {
                applyRotateTimeline(rotateTimeline, skeleton, animationTime, alpha, timelineBlend,
                                    from->_timelinesRotation, i << 1, firstFrame);
            } else if (auto *attachmentTimeline = dynamic_cast<AttachmentTimeline *>(timeline)) {
                applyAttachmentTimeline(attachmentTimeline, skeleton, animationTime, timelineBlend, attachments);
            } else {
                if (drawOrder && timelineBlend == MixBlend_Setup && dynamic_cast<DrawOrderTimeline *>(timeline))
                    direction = MixDirection_In;
                timeline->apply(skeleton, animationLast, animationTime, eventBuffer, alpha, timelineBlend, direction);
            }
        }
    }
    // With no mix duration the source's events and completion are dropped; the shared list is
    // cleared either way.
    if (to->_mixDuration > 0) queueEvents(from, animationTime);
    _events.clear();
    from->_nextAnimationLast = animationTime;
    from->_nextTrackLast = from->_trackTime;
    return mix;
}

// Picks the attachment for the time and marks the slot, so that the end of apply can tell which
// slots go back to their setup attachment. Slots of inactive bones are left alone.
void AnimationState::applyAttachmentTimeline(AttachmentTimeline *timeline, Skeleton &skeleton, float time,
                                             MixBlend blend, bool attachments) {
    size_t slotIndex = timeline->getSlotIndex();
    Vector<float> &frames = timeline->getFrames();
    if (slotIndex >= skeleton.getSlots().size() || frames.size() == 0) return;
    Slot *slot = skeleton.getSlots()[slotIndex];
    if (!slot->getBone().isActive()) return;
    // Before the first key the setup attachment is put back for the Setup and First blends;
    // otherwise what lower entries set stays.
    if (time < frames[0]) {
        if (blend == MixBlend_Setup || blend == MixBlend_First)
            setAttachment(skeleton, *slot, slot->getData().getAttachmentName(), attachments);
    } else {
        // The search returns the first frame after the time, so the one before it is in force: for
        // keys 0, 1, 2 and time 1.5 it returns 2, giving frame 1. At or past the last key the
        // search would end one frame short, hence the separate case.
        size_t frameIndex = time >= frames[frames.size() - 1]
                                ? frames.size() - 1
                                : static_cast<size_t>(Animation::binarySearch(frames, time) - 1);
        setAttachment(skeleton, *slot, timeline->getAttachmentNames()[frameIndex], attachments);
    }
    // A slot nothing else keys this frame returns to its setup attachment.
    if (slot->getAttachmentState() <= _unkeyedState) slot->setAttachmentState(_unkeyedState + kSetup);
}

void AnimationState::setAttachment(Skeleton &skeleton, Slot &slot, const String &attachmentName, bool attachments) {
    slot.setAttachment(attachmentName.isEmpty() ? nullptr
                                                : skeleton.getAttachment(slot.getData().getIndex(), attachmentName));
    // Without the mark the attachment still changes, but the caller then marks the slot for setup,
    // and apply restores it after the tracks.
    if (attachments) slot.setAttachmentState(_unkeyedState + kCurrent);
}

// Mixes a bone's rotation while remembering which way round it is turning. Slot i of the list
// holds the total turn and slot i + 1 the last difference, so the bone does not flip to the other
// side when the two poses pass 180 degrees apart.
void AnimationState::applyRotateTimeline(RotateTimeline *timeline, Skeleton &skeleton, float time, float alpha,
                                         MixBlend blend, Vector<float> &timelinesRotation, size_t i,
                                         bool firstFrame) {
    if (firstFrame) timelinesRotation[i] = 0;
    // At full weight the start angle has no influence, so no direction needs to be chosen.
    if (alpha == 1) {
        timeline->apply(skeleton, 0, time, nullptr, 1, blend, MixDirection_In);
        return;
    }
    int boneIndex = timeline->getBoneIndex();
    Vector<float> &frames = timeline->getFrames();
    if (boneIndex < 0 || static_cast<size_t>(boneIndex) >= skeleton.getBones().size() || frames.size() == 0) return;
    Bone *bone = skeleton.getBones()[static_cast<size_t>(boneIndex)];
    if (!bone->isActive()) return;
    float setup = bone->getData().getRotation();
    float r1, r2;
    if (time < frames[0]) {
        if (blend == MixBlend_Setup) bone->setRotation(setup);
        // The First blend goes on below and mixes back towards the setup angle. Setup has just
        // been restored, and other blends leave the bone as it is.
        if (blend != MixBlend_First) return;
        r1 = bone->getRotation();
        r2 = setup;
    } else {
        r1 = blend == MixBlend_Setup ? setup : bone->getRotation();
        // Frames are pairs of time and angle, so the last time is ENTRIES floats from the end and
        // the last angle is the final float.
        if (time >= frames[frames.size() - RotateTimeline::ENTRIES]) {
            r2 = setup + frames[frames.size() - 1];
        } else {
            int frame = Animation::binarySearch(frames, time, RotateTimeline::ENTRIES);
            float prev = frames[static_cast<size_t>(frame - 1)];
            float frameTime = frames[static_cast<size_t>(frame)];
            float prevTime = frames[static_cast<size_t>(frame - 2)];
            float span = frameTime - prevTime;
            // The curve belongs to the key before the time: frame 4 is the third key, and 4 / 2 -
            // 1 = 1 selects the second one. Two keys at the same time count as fully passed, which
            // avoids dividing by zero.
            float percent = timeline->getCurvePercent(static_cast<size_t>((frame >> 1) - 1),
                                                      span == 0 ? 1 : (time - prevTime) / span);
            // Keys are joined the short way: from 170 to -170 the wrapped step is 20, so halfway
            // gives 180 and not 0.
            r2 = prev + wrap(frames[static_cast<size_t>(frame + 1)] - prev) * percent + setup;
            r2 = wrap(r2);
        }
    }

    // Mix the short way on the first frame and keep that direction afterwards, also across 180.
    float total, diff = wrap(r2 - r1);
    if (diff == 0) {
        total = timelinesRotation[i];
    } else {
        float lastTotal, lastDiff;
        if (firstFrame) {
            lastTotal = 0;
            lastDiff = diff;
        } else {
            lastTotal = timelinesRotation[i];
            lastDiff = timelinesRotation[i + 1];
        }
        bool current = diff > 0, dir = lastTotal >= 0;
        // A change of sign after a small difference means the poses crossed 0, so the new
        // direction is taken. After a difference above 90 they crossed 180, and the old direction
        // stays.
        if (MathUtil::sign(lastDiff) != MathUtil::sign(diff) && MathUtil::abs(lastDiff) <= 90) {
            // Keeps the turn when a long way round passes a full circle. From a total of 355 (last
            // difference -5) to a difference of 3, 715 leaves 360 whole degrees below and the
            // total becomes 363; without this line it would drop to 3.
            if (MathUtil::abs(lastTotal) > 180) lastTotal += 360 * MathUtil::sign(lastTotal);
            dir = current;
        }
        // Whole turns of the old total are kept and the rest is replaced: 400 with a new
        // difference of 45 becomes 405.
        total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
        // Goes on the long way after crossing 180: from a total of 170 to a difference of -175 the
        // result is -175 + 360 = 185, a small step instead of a swing to the other side.
        if (dir != current) total += 360 * MathUtil::sign(lastTotal);
        timelinesRotation[i] = total;
    }
    timelinesRotation[i + 1] = diff;
    r1 += total * alpha;
    bone->setRotation(wrap(r1));
}

// Queues an entry's collected events and its completion in playing order. With a loop of length 2
// going from 1.8 to 2.3, an event at 1.9 comes first, then complete, then an event at 0.1.
void AnimationState::queueEvents(TrackEntry *entry, float animationTime) {
    float animationStart = entry->_animationStart, animationEnd = entry->_animationEnd;
    float duration = animationEnd - animationStart;
    float trackLastWrapped = duration == 0 ? 0 : std::fmod(entry->_trackLast, duration);

    // Events up to the end of this pass through the animation come before complete.
    size_t i = 0, n = _events.size();
    for (; i < n; ++i) {
        Event *event = _events[i];
        // An event earlier than the wrapped last time belongs to the next pass, so it and those
        // after it wait until complete has been queued.
        if (event->getTime() < trackLastWrapped) break;
        if (event->getTime() > animationEnd) continue;
        _queue->event(entry, event);
    }

    // A loop completes when its wrapped time has fallen back, or in each apply if its duration is
    // 0. A single pass completes once, when the time reaches the end and the previous apply was
    // still before it.
    bool complete;
    if (entry->_loop)
        complete = duration == 0 || trackLastWrapped > std::fmod(entry->_trackTime, duration);
    else
        complete = animationTime >= animationEnd && entry->_animationLast < animationEnd;
    if (complete) _queue->complete(entry);

    // Events from the start of the next pass come after it.
    for (; i < n; ++i) {
        Event *event = _events[i];
        if (event->getTime() < animationStart) continue;
        _queue->event(entry, event);
    }
}

void AnimationState::clearTracks() {
    bool oldDrainDisabled = _queue->_drainDisabled;
    // Holds back delivery so listeners do not run while the tracks are half cleared. Restoring the
    // old value matters when a listener made this call: the drain below then returns and the outer
    // one delivers.
    _queue->_drainDisabled = true;
    for (size_t i = 0; i < _tracks.size(); ++i) clearTrack(i);
    _tracks.clear();
    _queue->_drainDisabled = oldDrainDisabled;
    _queue->drain();
}

void AnimationState::clearTrack(size_t trackIndex) {
    if (trackIndex >= _tracks.size()) return;
    TrackEntry *current = _tracks[trackIndex];
    if (!current) return;
    _queue->end(current);
    disposeNext(current);
    TrackEntry *entry = current;
    // Ends the entries still fading out and cuts the links between them. The drain that resets
    // them may be held back, so the links are not left for it.
    while (true) {
        TrackEntry *from = entry->_mixingFrom;
        if (!from) break;
        _queue->end(from);
        entry->_mixingFrom = nullptr;
        entry->_mixingTo = nullptr;
        entry = from;
    }
    // The track is emptied before delivery, so a listener sees it as free and can start something
    // on it.
    _tracks[trackIndex] = nullptr;
    _queue->drain();
}

TrackEntry *AnimationState::setAnimation(size_t trackIndex, const String &animationName, bool loop) {
    Animation *animation = _data && _data->getSkeletonData() ? _data->getSkeletonData()->findAnimation(animationName)
                                                             : nullptr;
    if (!animation) {
        kelvo::log("Spine: animation not found: %s", animationName.buffer() ? animationName.buffer() : "");
        return nullptr;
    }
    return setAnimation(trackIndex, animation, loop);
}

TrackEntry *AnimationState::setAnimation(size_t trackIndex, Animation *animation, bool loop) {
    if (!animation) return nullptr;
    // The track list grows to the index given, so the limit bounds the memory one call can take.
    if (trackIndex > kMaxTrackIndex) {
        kelvo::log("Spine: track index %zu is above %zu", trackIndex, kMaxTrackIndex);
        return nullptr;
    }
    bool interrupt = true;
    TrackEntry *current = expandToIndex(trackIndex);
    if (current) {
        if (current->_nextTrackLast == -1) {
            // Never applied: do not mix from it.
            _tracks[trackIndex] = current->_mixingFrom;
            // The entry was started, so it still gets interrupt and end. Its own source takes its
            // place as what the new animation mixes from, and that source was interrupted earlier,
            // so it is not told again.
            _queue->interrupt(current);
            _queue->end(current);
            disposeNext(current);
            current = current->_mixingFrom;
            interrupt = false;
        } else {
            disposeNext(current);
        }
    }
    // The entry being replaced is passed along to look up the mix duration for this pair of
    // animations.
    TrackEntry *entry = newTrackEntry(trackIndex, animation, loop, current);
    setCurrent(trackIndex, entry, interrupt);
    _queue->drain();
    return entry;
}

TrackEntry *AnimationState::addAnimation(size_t trackIndex, const String &animationName, bool loop, float delay) {
    Animation *animation = _data && _data->getSkeletonData() ? _data->getSkeletonData()->findAnimation(animationName)
                                                             : nullptr;
    if (!animation) {
        kelvo::log("Spine: animation not found: %s", animationName.buffer() ? animationName.buffer() : "");
        return nullptr;
    }
    return addAnimation(trackIndex, animation, loop, delay);
}

TrackEntry *AnimationState::addAnimation(size_t trackIndex, Animation *animation, bool loop, float delay) {
    if (!animation) return nullptr;
    if (trackIndex > kMaxTrackIndex) {
        kelvo::log("Spine: track index %zu is above %zu", trackIndex, kMaxTrackIndex);
        return nullptr;
    }
    // New entries join the end of the queue, and their delay is measured in the track time of the
    // entry before them.
    TrackEntry *last = expandToIndex(trackIndex);
    if (last)
        while (last->_next) last = last->_next;
    TrackEntry *entry = newTrackEntry(trackIndex, animation, loop, last);
    if (!last) {
        setCurrent(trackIndex, entry, true);
        _queue->drain();
    } else {
        last->_next = entry;
        // A delay of 0 or less counts from the end of the last entry's current pass, less the mix.
        // With a loop of 2, track time 3, delay 0 and mix 0.5 the result is 2 * 2 - 0.5 = 3.5, so
        // the mix is done when the pass ends at 4. A last entry that does not loop uses its
        // duration or its track time, whichever is later.
        if (delay <= 0) {
            float duration = last->_animationEnd - last->_animationStart;
            if (duration != 0) {
                if (last->_loop)
                    delay += duration * (1 + static_cast<int>(last->_trackTime / duration));
                else
                    delay += duration > last->_trackTime ? duration : last->_trackTime;
                delay -= _data->getMix(last->_animation, animation);
            } else {
                // An entry without length has no end to wait for, so the new one follows at the
                // next chance.
                delay = last->_trackTime;
            }
        }
    }
    entry->_delay = delay;
    return entry;
}

TrackEntry *AnimationState::setEmptyAnimation(size_t trackIndex, float mixDuration) {
    TrackEntry *entry = setAnimation(trackIndex, _emptyAnimation, false);
    if (!entry) return nullptr;
    // The fade and the track end have the same length, so update clears the track once the fade is
    // over and applied.
    entry->_mixDuration = mixDuration;
    entry->_trackEnd = mixDuration;
    return entry;
}

TrackEntry *AnimationState::addEmptyAnimation(size_t trackIndex, float mixDuration, float delay) {
    // A delay of 0 or less counts back from the end of the last entry, so the fade begins earlier
    // by its own length.
    if (delay <= 0) delay -= mixDuration;
    TrackEntry *entry = addAnimation(trackIndex, _emptyAnimation, false, delay);
    if (!entry) return nullptr;
    entry->_mixDuration = mixDuration;
    entry->_trackEnd = mixDuration;
    return entry;
}

void AnimationState::setEmptyAnimations(float mixDuration) {
    bool oldDrainDisabled = _queue->_drainDisabled;
    // Each setEmptyAnimation would otherwise deliver its events before the later tracks had been
    // changed.
    _queue->_drainDisabled = true;
    for (size_t i = 0; i < _tracks.size(); ++i)
        if (_tracks[i]) setEmptyAnimation(i, mixDuration);
    _queue->_drainDisabled = oldDrainDisabled;
    _queue->drain();
}

TrackEntry *AnimationState::getCurrent(size_t trackIndex) {
    return trackIndex < _tracks.size() ? _tracks[trackIndex] : nullptr;
}

// Sets up an entry that may come from the pool, so the numeric fields and flags left over from its
// last use must be assigned here; a field added to the entry needs a line here or in reset.
TrackEntry *AnimationState::newTrackEntry(size_t trackIndex, Animation *animation, bool loop, TrackEntry *last) {
    TrackEntry *entry = obtainEntry();
    entry->_trackIndex = static_cast<int>(trackIndex);
    entry->_animation = animation;
    entry->_loop = loop;
    entry->_holdPrevious = false;
    entry->_eventThreshold = 0;
    entry->_attachmentThreshold = 0;
    entry->_drawOrderThreshold = 0;
    entry->_animationStart = 0;
    entry->_animationEnd = animation->getDuration();
    // Below 0 so that an event keyed at time 0 counts as new in the first apply.
    entry->_animationLast = -1;
    entry->_nextAnimationLast = -1;
    entry->_delay = 0;
    entry->_trackTime = 0;
    entry->_trackLast = -1;
    entry->_nextTrackLast = -1; // -1: never applied
    // Unless a track end is set later, the entry plays until it is replaced or cleared.
    entry->_trackEnd = FLT_MAX;
    entry->_timeScale = 1;
    entry->_alpha = 1;
    entry->_interruptAlpha = 1;
    entry->_mixTime = 0;
    entry->_totalAlpha = 0;
    entry->_mixDuration = last ? _data->getMix(last->_animation, animation) : 0;
    entry->_mixBlend = MixBlend_Replace;
    return entry;
}

TrackEntry *AnimationState::expandToIndex(size_t index) {
    if (index < _tracks.size()) return _tracks[index];
    _tracks.setSize(index + 1, nullptr);
    return nullptr;
}

// Makes an entry current and turns the one in place into its mixing source. Both directions of the
// link are set, as apply walks back through _mixingFrom and animationsChanged walks forward
// through _mixingTo.
void AnimationState::setCurrent(size_t index, TrackEntry *current, bool interrupt) {
    TrackEntry *from = expandToIndex(index);
    _tracks[index] = current;
    if (from) {
        if (interrupt) _queue->interrupt(from);
        current->_mixingFrom = from;
        from->_mixingTo = current;
        current->_mixTime = 0;
        // Keep the share of an interrupted mix.
        if (from->_mixingFrom && from->_mixDuration > 0) {
            // An entry interrupted 0.2 into a mix of 0.8 had reached a quarter of its weight. It
            // starts fading from 0.25 instead of jumping to full weight.
            float share = from->_mixTime / from->_mixDuration;
            current->_interruptAlpha *= share < 1 ? share : 1;
        }
        // Emptying the list makes the next apply count as a first frame, so turning directions are
        // chosen afresh for the fade.
        from->_timelinesRotation.clear();
    }
    _queue->start(current);
}

void AnimationState::disposeNext(TrackEntry *entry) {
    // Queued entries have not started, so they get a dispose event without an end. Their own links
    // stay until the drain resets them, which keeps this walk valid.
    for (TrackEntry *next = entry->_next; next; next = next->_next) _queue->dispose(next);
    entry->_next = nullptr;
}

void AnimationState::animationsChanged() {
    _animationsChanged = false;
    // Ids gather over the tracks from the lowest up, and within a track from the oldest source to
    // the current entry, the same order in which apply poses them. The first to add an id is
    // therefore the first to key that property.
    _propertyIDs.clear();
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry *entry = _tracks[i];
        if (!entry) continue;
        while (entry->_mixingFrom) entry = entry->_mixingFrom;
        do {
            // Additive entries that are fading out are passed over, so they claim no property.
            if (!entry->_mixingTo || entry->_mixBlend != MixBlend_Add) computeHold(entry);
            entry = entry->_mixingTo;
        } while (entry);
    }
}

// Decides for each timeline whether it mixes from setup or from earlier values, and whether it
// fades with the mix or holds its weight.
void AnimationState::computeHold(TrackEntry *entry) {
    TrackEntry *to = entry->_mixingTo;
    Vector<Timeline *> &timelines = entry->_animation->getTimelines();
    size_t timelinesCount = timelines.size();
    entry->_timelineMode.setSize(timelinesCount, 0);
    entry->_timelineHoldMix.setSize(timelinesCount, nullptr);
    // When the next entry asks to hold the previous one, nothing fades, and the modes differ just
    // in who keys the property first.
    if (to && to->_holdPrevious) {
        for (size_t i = 0; i < timelinesCount; ++i)
            entry->_timelineMode[i] = addPropertyId(timelines[i]->getPropertyId()) ? HoldFirst : HoldSubsequent;
        return;
    }
    for (size_t i = 0; i < timelinesCount; ++i) {
        Timeline *timeline = timelines[i];
        int id = timeline->getPropertyId();
        if (!addPropertyId(id)) {
            entry->_timelineMode[i] = Subsequent;
        } else if (!to || dynamic_cast<AttachmentTimeline *>(timeline) || dynamic_cast<DrawOrderTimeline *>(timeline) ||
                   dynamic_cast<EventTimeline *>(timeline) || !to->_animation->hasTimeline(id)) {
            entry->_timelineMode[i] = First;
        } else {
            // Both entries key this property, so fading the old one would let the setup pose show
            // through. If both want 10 over a setup of 0, halfway a fade gives 5 and then 7.5,
            // while holding keeps 10.
            entry->_timelineMode[i] = HoldFirst;
            // Looks along the chain for the first later entry without this property. If it has a
            // mix duration, the hold fades with that mix; if there is no such entry or its
            // duration is 0, the plain hold stays.
            for (TrackEntry *next = to->_mixingTo; next; next = next->_mixingTo) {
                if (next->_animation->hasTimeline(id)) continue;
                if (next->_mixDuration > 0) {
                    entry->_timelineMode[i] = HoldMix;
                    entry->_timelineHoldMix[i] = next;
                }
                break;
            }
        }
    }
}

} // namespace spine
