#pragma once
// A skeleton renderer with an animation state: animations are set, queued and mixed on tracks,
// advanced in the per-frame update, and the state's events reach listener functions. A process-wide
// time scale slows or speeds every skeleton animation at once. Main thread only.
#include "kelvo/editor-support/spine-kelvo-support/SkeletonRenderer.h"
#include "kelvo/editor-support/spine/AnimationState.h"

#include <functional>

namespace spine {

class Animation;
class AnimationStateData;
class Event;
class TrackEntry;

// A listener function shared by its node and the calls running it, so that a call keeps the listener
// it runs alive (it may replace itself) at the cost of a plain count: no copy of the function and no
// atomic count, as listeners run on the main thread.
template <typename F> struct SharedListener final : kelvo::Ref {
    explicit SharedListener(const F &f) : fn(f) {}
    const F fn;
};

class SkeletonAnimation : public SkeletonRenderer {
public:
    using StartListener = std::function<void(TrackEntry *)>;
    using InterruptListener = std::function<void(TrackEntry *)>;
    using EndListener = std::function<void(TrackEntry *)>;
    using DisposeListener = std::function<void(TrackEntry *)>;
    using CompleteListener = std::function<void(TrackEntry *)>;
    using EventListener = std::function<void(TrackEntry *, Event *)>;

    // New animations, autoreleased; the file forms as the renderer's initialisers.
    static SkeletonAnimation *create();
    static SkeletonAnimation *createWithJsonFile(const std::string &skeletonJsonFile, Atlas *atlas, float scale = 1);
    static SkeletonAnimation *createWithJsonFile(const std::string &skeletonJsonFile, const std::string &atlasFile,
                                                 float scale = 1);
    static SkeletonAnimation *createWithBinaryFile(const std::string &skeletonBinaryFile, Atlas *atlas,
                                                   float scale = 1);
    static SkeletonAnimation *createWithBinaryFile(const std::string &skeletonBinaryFile,
                                                   const std::string &atlasFile, float scale = 1);
    static void setGlobalTimeScale(float timeScale);
    static float getGlobalTimeScale();

    SkeletonAnimation();
    ~SkeletonAnimation() override;

    void update(float deltaTime) override;
    // The renderer's, then a state over new state data (both owned) reporting to this object.
    void initialize() override;
    virtual void onAnimationStateEvent(TrackEntry *entry, EventType type, Event *event);
    virtual void onTrackEntryEvent(TrackEntry *entry, EventType type, Event *event);

    // The given data is not owned.
    void setAnimationStateData(AnimationStateData *stateData);
    void setMix(const std::string &fromAnimation, const std::string &toAnimation, float duration);
    // Null (and a log line) for an unknown animation; the new pose is applied at once.
    TrackEntry *setAnimation(int trackIndex, const std::string &name, bool loop);
    TrackEntry *addAnimation(int trackIndex, const std::string &name, bool loop, float delay = 0);
    TrackEntry *setEmptyAnimation(int trackIndex, float mixDuration);
    void setEmptyAnimations(float mixDuration);
    TrackEntry *addEmptyAnimation(int trackIndex, float mixDuration, float delay = 0);
    Animation *findAnimation(const std::string &name) const;
    TrackEntry *getCurrent(int trackIndex = 0);
    void clearTracks();
    void clearTrack(int trackIndex = 0);
    AnimationState *getState() const { return _state; }

    // An empty function removes the listener.
    void setStartListener(const StartListener &listener) { _startListener = shared(listener); }
    void setInterruptListener(const InterruptListener &listener) { _interruptListener = shared(listener); }
    void setEndListener(const EndListener &listener) { _endListener = shared(listener); }
    void setDisposeListener(const DisposeListener &listener) { _disposeListener = shared(listener); }
    void setCompleteListener(const CompleteListener &listener) { _completeListener = shared(listener); }
    void setEventListener(const EventListener &listener) { _eventListener = shared(listener); }

protected:
    // The state goes first: its tracks and data refer to the skeleton data being released.
    void releaseOwned(const Skeleton *keepSkeleton, const SkeletonData *keepData) override;
    void makeState(AnimationStateData *stateData, bool owned);
    void deleteState();

    AnimationState *_state = nullptr;
    bool _ownsAnimationStateData = false;
    template <typename F> using Shared = kelvo::RefPtr<SharedListener<F>>;
    template <typename F> static Shared<F> shared(const F &f) {
        return f ? Shared<F>::adopt(new SharedListener<F>(f)) : nullptr;
    }
    Shared<StartListener> _startListener;
    Shared<InterruptListener> _interruptListener;
    Shared<EndListener> _endListener;
    Shared<DisposeListener> _disposeListener;
    Shared<CompleteListener> _completeListener;
    Shared<EventListener> _eventListener;
};

// Listener functions a track entry may carry (its renderer object), called by onTrackEntryEvent.
struct TrackEntryListeners {
    SkeletonAnimation::StartListener startListener;
    SkeletonAnimation::InterruptListener interruptListener;
    SkeletonAnimation::EndListener endListener;
    SkeletonAnimation::DisposeListener disposeListener;
    SkeletonAnimation::CompleteListener completeListener;
    SkeletonAnimation::EventListener eventListener;
};

} // namespace spine
