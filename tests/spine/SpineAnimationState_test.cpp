// Animation state playback: listener sequences for set, add, empty animations and clearTrack,
// events once per pass (also across a loop wrap), the pose during a mix, entry reuse and the limits.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationState.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/Skeleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace spine;

namespace {

// The null atlas is enough here because kStateJson has no skins, so no attachment has to look up a
// region. The raw pointer from the reader is owned by the returned unique_ptr; a failed read gives
// null, which SetUp asserts against.
std::unique_ptr<SkeletonData> inlineData(const std::string &json) {
    SkeletonJson reader(static_cast<Atlas *>(nullptr));
    return std::unique_ptr<SkeletonData>(reader.readSkeletonData(json.c_str()));
}

// One bone; "a" keys rotation 40 and x 10, "b" keys rotation 80 and y 20; "tick" loops with an
// event key at 0.5; "once" has keys at 0.25 and 0.75 and does not loop in these tests.
const char *kStateJson = R"({
  "bones":[{"name":"root"},{"name":"b","parent":"root"}],
  "events":{"e":{},"f":{}},
  "animations":{
    "a":{"bones":{"b":{"rotate":[{"angle":40},{"time":1,"angle":40}],"translate":[{"x":10}]}}},
    "b":{"bones":{"b":{"rotate":[{"angle":80},{"time":1,"angle":80}],"translate":[{"y":20}]}}},
    "tick":{"bones":{"b":{"rotate":[{"time":1}]}},"events":[{"time":0.5,"name":"e"}]},
    "once":{"bones":{"b":{"rotate":[{"time":1}]}},"events":[{"time":0.25,"name":"e"},{"time":0.75,"name":"f"}]}
  }})";

// Indexed directly by EventType, so the order of the names must follow the order of the enum's
// values.
const char *kTypeNames[] = {"start", "interrupt", "end", "complete", "dispose", "event"};

// Turns callbacks into lines such as "start tick" or "event tick e", so a test can compare a whole
// sequence, order included, with one expectation.
struct Recorder {
    std::vector<std::string> log;
    // The callback is a plain function with no argument for user data, so the recorder is fetched
    // from the state's renderer object. That pointer has to be set before the first callback
    // arrives.
    static void listener(AnimationState *state, EventType type, TrackEntry *entry, Event *event) {
        auto *self = static_cast<Recorder *>(state->getRendererObject());
        std::string line = std::string(kTypeNames[type]) + " " +
                           (entry->getAnimation() ? entry->getAnimation()->getName().buffer() : "?");
        if (event) line += " " + std::string(event->getData().getName().buffer());
        self->log.push_back(line);
    }
    // The swap leaves the log empty, so an expectation covers just the lines since the previous
    // take. Tests also call it without using the result, to drop lines they do not care about.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

class SpineState : public testing::Test {
protected:
    void SetUp() override {
        data = inlineData(kStateJson);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the
        // members without checking them again.
        ASSERT_NE(data, nullptr);
        skeleton = std::make_unique<Skeleton>(data.get());
        stateData = std::make_unique<AnimationStateData>(data.get());
        state = std::make_unique<AnimationState>(stateData.get());
        state->setRendererObject(&recorder);
        state->setListener(&Recorder::listener);
    }
    // Time moves first and the pose follows, as in a frame. Whether an entry has been through
    // apply matters later: one replaced before its first step is not mixed from.
    void step(float delta) {
        state->update(delta);
        state->apply(*skeleton);
    }
    Bone &bone() { return *skeleton->findBone("b"); }

    // Members are destroyed in reverse order, so the state goes before the stateData it was built
    // on, and both skeleton and stateData go before data.
    std::unique_ptr<SkeletonData> data;
    std::unique_ptr<Skeleton> skeleton;
    std::unique_ptr<AnimationStateData> stateData;
    std::unique_ptr<AnimationState> state;
    Recorder recorder;
};

using Lines = std::vector<std::string>;

TEST_F(SpineState, EventsFireOncePerPassAndAcrossALoopWrap) {
    state->setAnimation(0, "tick", true);
    EXPECT_EQ(recorder.take(), Lines{"start tick"}); // delivered before setAnimation returns
    step(0.3f);
    EXPECT_EQ(recorder.take(), Lines{});
    // Track time goes from 0.3 to 0.6 and so passes the key at 0.5. The next step, to 0.9, stays
    // in the same pass and must not report it again.
    step(0.3f);
    EXPECT_EQ(recorder.take(), Lines{"event tick e"});
    step(0.3f);
    EXPECT_EQ(recorder.take(), Lines{});
    step(0.3f); // 1.2: wraps past the end, before the key
    EXPECT_EQ(recorder.take(), Lines{"complete tick"});

    // Keys at 0.25 and 0.75: from 0.7 to 1.3 the key before the end comes first, then complete,
    // then the key after the start.
    state->clearTrack(0);
    state->setAnimation(0, "once", true);
    // Drops the lines of the cleared "tick" entry and the start of "once".
    recorder.take();
    step(0.35f);
    // Two steps reach 0.7, past the key at 0.25 but short of the one at 0.75.
    step(0.35f);
    EXPECT_EQ(recorder.take(), (Lines{"event once e"}));
    step(0.6f);
    EXPECT_EQ(recorder.take(), (Lines{"event once f", "complete once", "event once e"}));
}

TEST_F(SpineState, NonLoopingEntryCompletesOnceAndHoldsItsLastPose) {
    state->setAnimation(0, "a", false);
    recorder.take();
    step(0.5f);
    step(0.6f);
    // Track time runs 0.5, 1.1, 2.1. The second step passes the end at 1 and reports complete; the
    // third is past the end as well but must add nothing.
    step(1.0f);
    EXPECT_EQ(recorder.take(), Lines{"complete a"});
    EXPECT_NEAR(bone().getRotation(), 40, 1e-4);
    EXPECT_TRUE(state->getCurrent(0)->isComplete());
    // Track time is 2.1 by now, but the animation time is held at the last key.
    EXPECT_EQ(state->getCurrent(0)->getAnimationTime(), 1);
}

TEST_F(SpineState, AddAnimationQueuesAfterThePreviousEntry) {
    state->setAnimation(0, "once", false);
    TrackEntry *next = state->addAnimation(0, "a", true, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_FLOAT_EQ(next->getDelay(), 1); // the previous entry's duration
    EXPECT_EQ(state->getCurrent(0)->getNext(), next);
    EXPECT_EQ(recorder.take(), Lines{"start once"});
    // Four steps bring "once" to 1.2, past the delay of 1, yet no interrupt is logged. The change
    // comes in the update that starts from 1.2, not in the one that reaches it.
    for (int i = 0; i < 4; ++i) step(0.3f);
    EXPECT_EQ(recorder.take(), (Lines{"event once e", "event once f", "complete once"}));
    step(0.3f); // its track time passed the delay: "a" becomes current, mixing from "once"
    EXPECT_EQ(state->getCurrent(0), next);
    EXPECT_EQ(recorder.take(), (Lines{"interrupt once", "start a"}));
    // No mix duration is set between the two, so one more step is enough to end and dispose of
    // "once".
    step(0.1f);
    EXPECT_EQ(recorder.take(), (Lines{"end once", "dispose once"}));
    EXPECT_EQ(next->getMixingFrom(), nullptr);

    // A looping entry counts its whole loops already played.
    TrackEntry *after = state->addAnimation(0, "b", false, -0.5f);
    // The entry "a" has been current for less than one loop, so the offset counts from the end of
    // its first loop: 1 - 0.5 = 0.5.
    EXPECT_NEAR(after->getDelay(), -0.5f + 1, 1e-5);
}

TEST_F(SpineState, ReplacingAnEntryNeverAppliedDoesNotMixFromIt) {
    // A real mix duration is set on purpose: without it, a missing mix would prove nothing.
    stateData->setMix("a", "b", 0.5f);
    TrackEntry *first = state->setAnimation(0, "a", false);
    TrackEntry *second = state->setAnimation(0, "b", false);
    EXPECT_EQ(recorder.take(), (Lines{"start a", "interrupt a", "end a", "dispose a", "start b"}));
    EXPECT_EQ(second->getMixingFrom(), nullptr);
    // The first entry is already disposed of, but its object was not handed out for the second.
    // The pointer is only compared, not read.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->getMixDuration(), 0); // nothing to mix from
}

TEST_F(SpineState, PoseAtHalfAMix) {
    stateData->setMix("a", "b", 1);
    state->setAnimation(0, "a", true);
    step(0.1f);
    EXPECT_NEAR(bone().getRotation(), 40, 1e-4);
    EXPECT_NEAR(bone().getX(), 10, 1e-4);
    TrackEntry *to = state->setAnimation(0, "b", true);
    // There is no "end a" yet, because "a" stays alive as the entry mixed from.
    EXPECT_EQ(recorder.take(), (Lines{"start a", "interrupt a", "start b"}));
    ASSERT_NE(to->getMixingFrom(), nullptr);
    step(0.5f);
    EXPECT_NEAR(to->getMixTime(), 0.5f, 1e-5);
    EXPECT_NEAR(bone().getRotation(), 60, 1e-3); // keyed by both: 40 + (80 - 40) * 0.5
    EXPECT_NEAR(bone().getX(), 5, 1e-4);          // only the old entry: setup + (10 - 0) * (1 - 0.5)
    EXPECT_NEAR(bone().getY(), 10, 1e-4);         // only the new entry: setup + (20 - 0) * 0.5
    // The mix time reaches 1.1, past its duration of 1. The short step after it gives the state a
    // further update in which to let go of "a".
    step(0.6f);
    step(0.1f);
    // Both loop past their end once; the entry mixed from reports first.
    EXPECT_EQ(recorder.take(), (Lines{"complete a", "complete b", "end a", "dispose a"}));
    EXPECT_NEAR(bone().getRotation(), 80, 1e-3);
    EXPECT_NEAR(bone().getX(), 0, 1e-4);
}

TEST_F(SpineState, EmptyAnimationReturnsToTheSetupPoseAndEmptiesTheTrack) {
    state->setAnimation(0, "a", true);
    step(0.1f);
    TrackEntry *empty = state->setEmptyAnimation(0, 1);
    ASSERT_NE(empty, nullptr);
    // The track end equals the mix duration, which is what lets the track empty itself once the
    // mix out is over.
    EXPECT_EQ(empty->getTrackEnd(), 1);
    // Halfway through the mix, rotation is 40 * (1 - 0.5) = 20 and x is 10 * (1 - 0.5) = 5.
    step(0.5f);
    EXPECT_NEAR(bone().getRotation(), 20, 1e-3);
    EXPECT_NEAR(bone().getX(), 5, 1e-3);
    // Adds 1.5 to the 0.5 already played, well past the track end of 1.
    for (int i = 0; i < 5; ++i) step(0.3f);
    EXPECT_EQ(state->getCurrent(0), nullptr);
    EXPECT_EQ(recorder.take(), (Lines{"start a", "interrupt a", "start <empty>", "complete <empty>", "complete a",
                                      "end a", "dispose a", "end <empty>", "dispose <empty>"}));
    EXPECT_NEAR(bone().getRotation(), 0, 1e-3);

    // addEmptyAnimation queues; setEmptyAnimations covers every track.
    state->setAnimation(0, "a", true);
    // Track 1 stays empty between the two used tracks; the lines expected below show nothing for
    // it.
    state->setAnimation(2, "b", true);
    TrackEntry *queued = state->addEmptyAnimation(0, 0.25f, 0);
    EXPECT_EQ(state->getCurrent(0)->getNext(), queued);
    recorder.take();
    state->setEmptyAnimations(0.5f);
    // Neither entry was applied, so neither is mixed from; the queued empty entry goes too.
    EXPECT_EQ(recorder.take(), (Lines{"interrupt a", "end a", "dispose a", "dispose <empty>", "start <empty>",
                                      "interrupt b", "end b", "dispose b", "start <empty>"}));
}

TEST_F(SpineState, ClearTrackEndsEverythingAndLeavesThePose) {
    stateData->setDefaultMix(1);
    state->setAnimation(0, "a", true);
    step(0.1f);
    state->setAnimation(0, "b", true);
    // Stays queued until the clear, so it never starts and gets a dispose line without an end.
    state->addAnimation(0, "tick", true, 0);
    step(0.5f);
    // Taken halfway through the mix from "a" to "b" and compared exactly below: stepping with no
    // entries must not touch the bone.
    float rotation = bone().getRotation();
    recorder.take();
    state->clearTrack(0);
    EXPECT_EQ(recorder.take(), (Lines{"end b", "dispose b", "dispose tick", "end a", "dispose a"}));
    EXPECT_EQ(state->getCurrent(0), nullptr);
    step(0.1f);
    EXPECT_EQ(bone().getRotation(), rotation);
    state->clearTrack(7); // past the last track: nothing
    EXPECT_EQ(state->getCurrent(7), nullptr);

    state->setAnimation(0, "a", true);
    state->setAnimation(1, "b", true);
    recorder.take();
    state->clearTracks();
    EXPECT_EQ(recorder.take(), (Lines{"end a", "dispose a", "end b", "dispose b"}));
    EXPECT_EQ(state->getTracks().size(), 0u);
}

TEST_F(SpineState, DisposedEntriesAreReusedLastFreedFirst) {
    TrackEntry *a = state->setAnimation(0, "a", true);
    TrackEntry *b = state->setAnimation(1, "b", true);
    step(0.1f);
    state->clearTrack(0);
    state->clearTrack(1);
    // Reading through the old pointer works because a disposed entry is reset and kept for reuse,
    // not deleted.
    EXPECT_EQ(a->getAnimation(), nullptr); // reset when pooled
    EXPECT_EQ(a->getNext(), nullptr);
    // Track 0 was cleared first and track 1 second, so b is on top of the pool and comes out
    // before a.
    EXPECT_EQ(state->setAnimation(0, "tick", true), b);
    EXPECT_EQ(state->setAnimation(1, "tick", true), a);
    EXPECT_EQ(b->getAnimation(), data->findAnimation("tick"));
    EXPECT_EQ(b->getTrackTime(), 0);
    EXPECT_EQ(b->getMixingFrom(), nullptr);
}

TEST_F(SpineState, HigherTracksReplaceOrAddByAlpha) {
    state->setAnimation(0, "a", true);
    TrackEntry *over = state->setAnimation(1, "b", true);
    over->setAlpha(0.5f);
    step(0.1f);
    EXPECT_NEAR(bone().getRotation(), 60, 1e-3); // 40 + (80 - 40) * 0.5
    // Changed on a running entry, so the blend has to be looked up at apply time and not fixed
    // when the entry was set.
    over->setMixBlend(MixBlend_Add);
    step(0.1f);
    EXPECT_NEAR(bone().getRotation(), 80, 1e-3); // 40 + 80 * 0.5
    over->setMixBlend(static_cast<MixBlend>(9));  // unknown: replace
    step(0.1f);
    EXPECT_NEAR(bone().getRotation(), 60, 1e-3);
}

TEST_F(SpineState, HeldQueueDeliversAfterEnable) {
    state->disableQueue();
    state->setAnimation(0, "tick", true);
    step(0.6f);
    EXPECT_EQ(recorder.take(), Lines{});
    state->enableQueue();
    // Reaches 0.7 and passes no further key, so the lines seen are those held back, in the order
    // in which they arose.
    step(0.1f);
    EXPECT_EQ(recorder.take(), (Lines{"start tick", "event tick e"}));
}

TEST_F(SpineState, TimeScalesAndThresholds) {
    state->setTimeScale(2);
    TrackEntry *entry = state->setAnimation(0, "tick", true);
    entry->setTimeScale(0.5f);
    // 0.25 * 2 for the state * 0.5 for the entry leaves 0.25.
    step(0.25f);
    EXPECT_FLOAT_EQ(entry->getTrackTime(), 0.25f);
    state->setTimeScale(1);

    // An entry mixing out fires its events only below the event threshold (0 by default).
    stateData->setDefaultMix(1);
    state->setAnimation(0, "once", false);
    // Applies "once" so that the next entry really mixes from it. The older "tick" runs at half
    // speed and gets to 0.45 in this part, short of its own key at 0.5.
    step(0.1f);
    state->setAnimation(0, "a", true);
    recorder.take();
    step(0.3f); // "once" passes its key at 0.25 while mixing out
    EXPECT_EQ(recorder.take(), Lines{});
}

TEST_F(SpineState, RefusesUnknownNamesAndTrackIndicesAboveTheLimit) {
    // Captured so that messages about the refused calls stay out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(state->setAnimation(0, "ghost", true), nullptr);
    EXPECT_EQ(state->addAnimation(0, "ghost", true, 0), nullptr);
    EXPECT_EQ(state->setAnimation(AnimationState::kMaxTrackIndex + 1, "a", true), nullptr);
    // The cast gives the largest size_t, an index for which the track list could not be grown.
    EXPECT_EQ(state->setAnimation(static_cast<size_t>(-1), "a", true), nullptr);
    EXPECT_EQ(state->setEmptyAnimation(5000, 0), nullptr);
    EXPECT_EQ(state->addEmptyAnimation(5000, 0, 0), nullptr);
    // The cast selects the overload that takes an animation instead of a name.
    EXPECT_EQ(state->setAnimation(0, static_cast<Animation *>(nullptr), true), nullptr);
    stateData->setMix("a", "ghost", 3);
    testing::internal::GetCapturedStdout();
    // Refused calls must leave the track list as it was, without growing it first.
    EXPECT_EQ(state->getTracks().size(), 0u);
    EXPECT_EQ(recorder.take(), Lines{});
    EXPECT_EQ(stateData->getMix(data->findAnimation("a"), nullptr), 0);
    // The limit itself is a valid index, and using it grows the list to one more than that.
    EXPECT_NE(state->setAnimation(AnimationState::kMaxTrackIndex, "a", true), nullptr);
    EXPECT_EQ(state->getTracks().size(), AnimationState::kMaxTrackIndex + 1);
}

TEST_F(SpineState, EntryListenersAndReentrantCalls) {
    struct EntryListener : AnimationStateListenerObject {
        AnimationState *state = nullptr;
        std::vector<int> types;
        void callback(AnimationState *, EventType type, TrackEntry *, Event *) override {
            // Runs while the state is delivering events, so the calls it makes add interrupt and
            // the rest behind the complete being handled.
            types.push_back(type);
            // A listener that starts another animation when one completes.
            if (type == EventType_Complete) state->setAnimation(0, "b", false);
        }
    } listener;
    listener.state = state.get();
    TrackEntry *entry = state->setAnimation(0, "once", false);
    // Set after setAnimation has delivered "start", so the recorded types begin with the first
    // event. The start of "b" is missing too, since this listener belongs to the "once" entry
    // alone.
    entry->setListener(&listener);
    for (int i = 0; i < 6; ++i) step(0.3f);
    EXPECT_EQ(listener.types, (std::vector<int>{EventType_Event, EventType_Event, EventType_Complete,
                                                 EventType_Interrupt, EventType_End, EventType_Dispose}));
    EXPECT_EQ(state->getCurrent(0)->getAnimation(), data->findAnimation("b"));
}

} // namespace
