/*
 * Plays Spine animations on the skeleton of its base class and passes the track events on to
 * listeners. initialize() makes the animation state once there is a skeleton, and update()
 * advances it, applies it and recomputes the world transforms. Events return through
 * stateListener(), which finds the node in the state's renderer object, and dispatch() picks the
 * listener. Since a listener may release the node, methods that can raise events hold a reference
 * to it while they run. deleteState() is the one place where a state is torn down.
 */
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonData.h"

namespace spine {

namespace {

// Multiplied into the step of every SkeletonAnimation, on top of its own scale.
float g_globalTimeScale = 1;

String toSpine(const std::string &text) { return String(text.c_str(), text.size()); }

void stateListener(AnimationState *state, EventType type, TrackEntry *entry, Event *event) {
    auto *animation = static_cast<SkeletonAnimation *>(state->getRendererObject());
    if (animation) animation->onAnimationStateEvent(entry, type, event);
}

// A listener may drop the last script reference of the animation: it lives until the call returns.
template <typename Listener, typename... Args> void call(kelvo::Ref *owner, const Listener &listener, Args... args) {
    if (!listener) return;
    // Declared before the copy and so destroyed after it: the owner is released last.
    kelvo::RefPtr<kelvo::Ref> hold(owner);
    // The listener may replace or clear itself while it runs, so a copy is called.
    Listener copy = listener;
    copy(args...);
}
template <typename Listener, typename... Args>
void call(kelvo::Ref *owner, const kelvo::RefPtr<Listener> &listener, Args... args) {
    if (!listener) return;
    kelvo::RefPtr<kelvo::Ref> hold(owner);
    // Keeps the shared listener alive if the call replaces the one in the node.
    kelvo::RefPtr<Listener> keep = listener;
    keep->fn(args...);
}

// Works on any type with these six member names, here OwnListeners and TrackEntryListeners. Only
// EventType_Event passes the event on. Nothing reads listeners after a call, because their owner
// may be gone by then.
template <typename Listeners>
void dispatch(kelvo::Ref *owner, const Listeners &listeners, TrackEntry *entry, EventType type, Event *event) {
    switch (type) {
    case EventType_Start:
        call(owner, listeners.startListener, entry);
        break;
    case EventType_Interrupt:
        call(owner, listeners.interruptListener, entry);
        break;
    case EventType_End:
        call(owner, listeners.endListener, entry);
        break;
    case EventType_Complete:
        call(owner, listeners.completeListener, entry);
        break;
    case EventType_Dispose:
        call(owner, listeners.disposeListener, entry);
        break;
    case EventType_Event:
        call(owner, listeners.eventListener, entry, event);
        break;
    default:
        break;
    }
}

// The six listeners under the names dispatch reads.
template <typename F> using Shared = kelvo::RefPtr<SharedListener<F>>;
// Holds references into the node, so building one changes no reference counts, but it must not
// outlive the node.
struct OwnListeners {
    const Shared<SkeletonAnimation::StartListener> &startListener;
    const Shared<SkeletonAnimation::InterruptListener> &interruptListener;
    const Shared<SkeletonAnimation::EndListener> &endListener;
    const Shared<SkeletonAnimation::DisposeListener> &disposeListener;
    const Shared<SkeletonAnimation::CompleteListener> &completeListener;
    const Shared<SkeletonAnimation::EventListener> &eventListener;
};

// init runs on the finished object, so virtual calls made in it reach this class. The result is
// autoreleased: a caller that wants to keep it must retain it.
template <typename Init> SkeletonAnimation *made(Init init) {
    auto *animation = new SkeletonAnimation();
    init(*animation);
    animation->autorelease();
    return animation;
}

} // namespace

SkeletonAnimation *SkeletonAnimation::create() {
    return made([](SkeletonAnimation &) {});
}

SkeletonAnimation *SkeletonAnimation::createWithJsonFile(const std::string &skeletonJsonFile, Atlas *atlas,
                                                         float scale) {
    return made([&](SkeletonAnimation &a) { a.initWithJsonFile(skeletonJsonFile, atlas, scale); });
}

SkeletonAnimation *SkeletonAnimation::createWithJsonFile(const std::string &skeletonJsonFile,
                                                         const std::string &atlasFile, float scale) {
    return made([&](SkeletonAnimation &a) { a.initWithJsonFile(skeletonJsonFile, atlasFile, scale); });
}

SkeletonAnimation *SkeletonAnimation::createWithBinaryFile(const std::string &skeletonBinaryFile, Atlas *atlas,
                                                           float scale) {
    return made([&](SkeletonAnimation &a) { a.initWithBinaryFile(skeletonBinaryFile, atlas, scale); });
}

SkeletonAnimation *SkeletonAnimation::createWithBinaryFile(const std::string &skeletonBinaryFile,
                                                           const std::string &atlasFile, float scale) {
    return made([&](SkeletonAnimation &a) { a.initWithBinaryFile(skeletonBinaryFile, atlasFile, scale); });
}

void SkeletonAnimation::setGlobalTimeScale(float timeScale) { g_globalTimeScale = timeScale; }

float SkeletonAnimation::getGlobalTimeScale() { return g_globalTimeScale; }

SkeletonAnimation::SkeletonAnimation() = default;

SkeletonAnimation::~SkeletonAnimation() {
    // The listeners go first because clearing the tracks raises events. With one still set, call()
    // would retain and release a node that is already being destroyed.
    _startListener = nullptr;
    _interruptListener = nullptr;
    _endListener = nullptr;
    _disposeListener = nullptr;
    _completeListener = nullptr;
    _eventListener = nullptr;
    deleteState();
}

void SkeletonAnimation::deleteState() {
    if (!_state) return;
    // Tracks are cleared while the state is still in place, so their closing events can reach the
    // listeners.
    _state->clearTracks();
    // Read before the state is deleted, and deleted after it because the state refers to it. Data
    // passed in from outside is left alone.
    AnimationStateData *data = _ownsAnimationStateData ? _state->getData() : nullptr;
    delete _state;
    _state = nullptr;
    delete data;
}

void SkeletonAnimation::releaseOwned(const Skeleton *keepSkeleton, const SkeletonData *keepData) {
    kelvo::RefPtr<kelvo::Ref> hold(this); // the old tracks' listeners may drop the node
    // The state goes before the base class frees the skeleton data, since its tracks point to
    // animations in that data.
    deleteState();
    SkeletonRenderer::releaseOwned(keepSkeleton, keepData);
}

// Overwrites _state, so an earlier state must already have been deleted. The owned flag decides
// whether deleteState() also deletes the data.
void SkeletonAnimation::makeState(AnimationStateData *stateData, bool owned) {
    _ownsAnimationStateData = owned;
    _state = new AnimationState(stateData);
    // stateListener() finds the node through this pointer.
    _state->setRendererObject(this);
    _state->setListener(stateListener);
}

void SkeletonAnimation::initialize() {
    SkeletonRenderer::initialize();
    // A state that already exists is kept, with its tracks and its data.
    if (!_skeleton || _state) return;
    makeState(new AnimationStateData(_skeleton->getData()), true);
}

void SkeletonAnimation::update(float deltaTime) {
    if (!_skeleton || _paused) return;
    // The scales multiply: a step of 0.02 s at scale 2 and global scale 0.5 stays 0.02 s.
    const float delta = deltaTime * _timeScale * g_globalTimeScale;
    kelvo::RefPtr<kelvo::Ref> hold(this);
    // A borrowed skeleton's own time is not advanced here, though the animation is still applied
    // to it.
    if (_ownsSkeleton) _skeleton->update(delta);
    if (_state) {
        _state->update(delta);
        // The order matters: update moves the track times, apply writes the local pose from them,
        // and the world transforms below are computed from that pose.
        _state->apply(*_skeleton);
    }
    _skeleton->updateWorldTransform();
}

void SkeletonAnimation::onAnimationStateEvent(TrackEntry *entry, EventType type, Event *event) {
    dispatch(this,
             OwnListeners{_startListener, _interruptListener, _endListener, _disposeListener, _completeListener,
                          _eventListener},
             entry, type, event);
}

void SkeletonAnimation::onTrackEntryEvent(TrackEntry *entry, EventType type, Event *event) {
    // An entry without listeners of its own has no renderer object, and its event ends here.
    auto *listeners = entry ? static_cast<TrackEntryListeners *>(entry->getRendererObject()) : nullptr;
    if (listeners) dispatch(this, *listeners, entry, type, event);
}

// Null leaves the current state as it is. Otherwise the running tracks are lost, and the caller
// must keep stateData alive as long as the new state uses it.
void SkeletonAnimation::setAnimationStateData(AnimationStateData *stateData) {
    if (!stateData) return;
    kelvo::RefPtr<kelvo::Ref> hold(this);
    deleteState();
    makeState(stateData, false);
}

void SkeletonAnimation::setMix(const std::string &fromAnimation, const std::string &toAnimation, float duration) {
    // The mix is stored in the state data, so nodes that share one data object share their mixes
    // too.
    if (_state) _state->getData()->setMix(toSpine(fromAnimation), toSpine(toAnimation), duration);
}

TrackEntry *SkeletonAnimation::setAnimation(int trackIndex, const std::string &name, bool loop) {
    // A negative index is refused before the cast to size_t, where -1 would become an enormous
    // track number.
    if (!_skeleton || !_state || trackIndex < 0) return nullptr;
    Animation *animation = _skeleton->getData()->findAnimation(toSpine(name));
    if (!animation) {
        kelvo::log("Spine: Animation not found: %s", name.c_str());
        return nullptr;
    }
    // Replacing a track and applying the pose can both raise events.
    kelvo::RefPtr<kelvo::Ref> hold(this);
    TrackEntry *entry = _state->setAnimation(static_cast<size_t>(trackIndex), animation, loop);
    // Poses the skeleton at once instead of at the next update(). The world transforms are not
    // recomputed here.
    _state->apply(*_skeleton);
    return entry;
}

TrackEntry *SkeletonAnimation::addAnimation(int trackIndex, const std::string &name, bool loop, float delay) {
    if (!_skeleton || !_state || trackIndex < 0) return nullptr;
    Animation *animation = _skeleton->getData()->findAnimation(toSpine(name));
    if (!animation) {
        kelvo::log("Spine: Animation not found: %s", name.c_str());
        return nullptr;
    }
    kelvo::RefPtr<kelvo::Ref> hold(this);
    // Unlike setAnimation(), this does not apply the state, so the pose stays as it is until the
    // next update().
    return _state->addAnimation(static_cast<size_t>(trackIndex), animation, loop, delay);
}

TrackEntry *SkeletonAnimation::setEmptyAnimation(int trackIndex, float mixDuration) {
    // No skeleton is needed, as an empty animation is not looked up by name.
    if (!_state || trackIndex < 0) return nullptr;
    kelvo::RefPtr<kelvo::Ref> hold(this);
    return _state->setEmptyAnimation(static_cast<size_t>(trackIndex), mixDuration);
}

void SkeletonAnimation::setEmptyAnimations(float mixDuration) {
    if (!_state) return;
    kelvo::RefPtr<kelvo::Ref> hold(this);
    _state->setEmptyAnimations(mixDuration);
}

TrackEntry *SkeletonAnimation::addEmptyAnimation(int trackIndex, float mixDuration, float delay) {
    if (!_state || trackIndex < 0) return nullptr;
    kelvo::RefPtr<kelvo::Ref> hold(this);
    return _state->addEmptyAnimation(static_cast<size_t>(trackIndex), mixDuration, delay);
}

Animation *SkeletonAnimation::findAnimation(const std::string &name) const {
    // The animation belongs to the skeleton data, so the pointer is good only as long as that
    // data.
    return _skeleton ? _skeleton->getData()->findAnimation(toSpine(name)) : nullptr;
}

TrackEntry *SkeletonAnimation::getCurrent(int trackIndex) {
    // A negative index gives null, like a track with nothing playing.
    return _state && trackIndex >= 0 ? _state->getCurrent(static_cast<size_t>(trackIndex)) : nullptr;
}

void SkeletonAnimation::clearTracks() {
    if (!_state) return;
    kelvo::RefPtr<kelvo::Ref> hold(this);
    // Removes the tracks without resetting the skeleton, which stays in its last pose.
    _state->clearTracks();
}

void SkeletonAnimation::clearTrack(int trackIndex) {
    if (!_state || trackIndex < 0) return;
    // Clearing a track raises its closing events, and a listener may release the node.
    kelvo::RefPtr<kelvo::Ref> hold(this);
    _state->clearTrack(static_cast<size_t>(trackIndex));
}

} // namespace spine
