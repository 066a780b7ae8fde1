// Playing animations: events on the world clock, loop counts, fades, layers and bone masks, and
// the pools the runtime's objects live in.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationConfig.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace dragonBones;
using dbtest::TestFactory;
using dbtest::TestProxy;

namespace {

class DragonBonesAnimation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dbtest::parseFile(factory, "mecha_2903_ske.json", "mecha_2903"), nullptr);
        ASSERT_NE(dbtest::parseFile(factory, "mecha_1406_ske.json", "mecha_1406"), nullptr);
    }

    // Builds an armature on the instance's clock and forgets the events of its build.
    Armature *build(const std::string &name, const std::string &data) {
        Armature *armature = factory.buildArmature(name, data);
        factory.instance().getClock()->add(armature);
        factory.instance().advanceTime(0.0f);
        factory.lastProxy()->events.clear();
        return armature;
    }

    // Steps the instance like the engine's frame loop; the last step delivers what the one before buffered.
    void run(float seconds, float step = 1.0f / 60.0f) {
        for (float t = 0.0f; t < seconds - 1e-6f; t += step)
            factory.instance().advanceTime(step);
        factory.instance().advanceTime(0.0f);
    }

    TestFactory factory;
};

TEST_F(DragonBonesAnimation, Skill03FiresItsFrameEventThenPlaysSkill03_1) {
    Armature *armature = build("mecha_2903d", "mecha_2903");
    TestProxy &proxy = *factory.lastProxy();
    armature->getAnimation()->play("skill_03", 1);
    run(1.0f);
    EXPECT_EQ(proxy.count(EventObject::FRAME_EVENT), 0);
    run(0.2f);
    ASSERT_EQ(proxy.count(EventObject::FRAME_EVENT), 1);
    auto frame = std::find_if(proxy.events.begin(), proxy.events.end(),
                              [](const dbtest::RecordedEvent &e) { return e.type == EventObject::FRAME_EVENT; });
    EXPECT_EQ(frame->name, "onTimeStart");
    EXPECT_EQ(frame->animation, "skill_03");
    EXPECT_NEAR(frame->time, 1.08f, 1e-5f);
    auto started = std::find_if(frame, proxy.events.end(), [](const dbtest::RecordedEvent &e) {
        return e.type == EventObject::START && e.animation == "skill_03_1";
    });
    EXPECT_NE(started, proxy.events.end()) << "skill_03_1 starts after the frame event";
    EXPECT_EQ(armature->getAnimation()->getLastAnimationName(), "skill_03_1");
}

TEST_F(DragonBonesAnimation, LoopCountsOfEndlessAndTwoPlayAnimations) {
    struct Case {
        int playTimes;
        float seconds;
        int loops, completes;
    };
    // walk of mecha_2903d: 30 frames at 25 fps, 1.2 s a loop.
    for (const Case &c : {Case{0, 3.0f, 2, 0}, Case{2, 3.0f, 2, 1}, Case{1, 0.5f, 0, 0}}) {
        Armature *armature = build("mecha_2903d", "mecha_2903");
        TestProxy &proxy = *factory.lastProxy();
        armature->getAnimation()->gotoAndPlayByTime("walk", 0.0f, c.playTimes);
        run(c.seconds);
        EXPECT_EQ(proxy.count(EventObject::START, "walk"), 1) << c.playTimes;
        EXPECT_EQ(proxy.count(EventObject::LOOP_COMPLETE, "walk"), c.loops) << c.playTimes;
        EXPECT_EQ(proxy.count(EventObject::COMPLETE, "walk"), c.completes) << c.playTimes;
        if (c.completes) {
            EXPECT_TRUE(armature->getAnimation()->isCompleted());
            // The last event of a finished animation is its completion.
            EXPECT_EQ(proxy.events.back().type, EventObject::COMPLETE);
        }
        armature->dispose();
    }
}

TEST_F(DragonBonesAnimation, EventsWaitForTheNextAdvanceAndEndAfterDispatch) {
    Armature *armature = build("mecha_2903d", "mecha_2903");
    TestProxy &proxy = *factory.lastProxy();
    std::vector<BaseObject *> pooled;
    dragonbones_set_object_lifecycle_hook([&](BaseObject *object, int) { pooled.push_back(object); });
    EventObject *seen = nullptr;
    proxy.onEvent = [&](EventObject *event) {
        if (!seen)
            seen = event;
        EXPECT_FALSE(event->isInPool());
        event->returnToPool(); // refused: the runtime pools it after the dispatch
        EXPECT_FALSE(event->isInPool());
    };
    // A top-level armature runs no default actions: idle is played by hand, then walk fades in
    // over its data's fade-in time.
    armature->getAnimation()->play("idle");
    factory.instance().advanceTime(0.0f);
    factory.instance().advanceTime(0.0f);
    proxy.events.clear();
    armature->getAnimation()->fadeIn("walk");
    factory.instance().advanceTime(0.1f);
    EXPECT_TRUE(proxy.events.empty()) << "buffered during the clock's advance";
    factory.instance().advanceTime(0.0f);
    ASSERT_FALSE(proxy.events.empty());
    ASSERT_NE(seen, nullptr);
    EXPECT_NE(std::find(pooled.begin(), pooled.end(), seen), pooled.end()) << "the event went back to its pool";
    // Idle fades out while walk fades in, and starts.
    run(0.5f);
    std::vector<std::string> order;
    for (const auto &event : proxy.events)
        order.push_back(event.animation + " " + event.type);
    EXPECT_EQ(order, (std::vector<std::string>{"idle fadeOut", "walk fadeIn", "walk start", "idle fadeOutComplete",
                                               "walk fadeInComplete"}));
    dragonbones_set_object_lifecycle_hook(nullptr);
}

TEST_F(DragonBonesAnimation, OnlyListenedTypesAreDelivered) {
    Armature *armature = build("mecha_2903d", "mecha_2903");
    TestProxy &proxy = *factory.lastProxy();
    proxy.types = {EventObject::COMPLETE};
    armature->getAnimation()->gotoAndPlayByTime("walk", 0.0f, 1);
    run(1.5f);
    ASSERT_EQ(proxy.events.size(), 1u);
    EXPECT_EQ(proxy.events[0].type, EventObject::COMPLETE);
}

TEST_F(DragonBonesAnimation, FadeBlendsTwoAnimationsByProgress) {
    Armature *idle = build("mecha_1406", "mecha_1406");
    Armature *walk = build("mecha_1406", "mecha_1406");
    Armature *mixed = build("mecha_1406", "mecha_1406");
    idle->getAnimation()->gotoAndStopByTime("idle", 0.0f);
    walk->getAnimation()->gotoAndStopByTime("walk", 0.0f);
    mixed->getAnimation()->gotoAndStopByTime("idle", 0.0f);
    AnimationState *state = mixed->getAnimation()->fadeIn("walk", 0.4f);
    ASSERT_NE(state, nullptr);
    state->stop(); // the fade runs on; the play head stays at 0
    mixed->advanceTime(0.1f);
    EXPECT_NEAR(state->_fadeProgress, 0.25f, 1e-5f);
    // Each state's keyed offset counts by its weight: idle fading out from 1, walk in from 0.
    for (const char *name : {"thigh_l", "chest", "foot_l"}) {
        const Transform &a = idle->getBone(name)->animationPose, &b = walk->getBone(name)->animationPose;
        const Transform &m = mixed->getBone(name)->animationPose;
        EXPECT_NEAR(m.x, a.x * 0.75f + b.x * 0.25f, 1e-4f) << name;
        EXPECT_NEAR(m.rotation, a.rotation * 0.75f + b.rotation * 0.25f, 1e-4f) << name;
    }
    mixed->advanceTime(0.4f);
    EXPECT_TRUE(state->isFadeComplete());
    // Until the next advance a fade-in still has the faded-out state to fade from.
    ASSERT_EQ(mixed->getAnimation()->getStates().size(), 2u);
    EXPECT_NEAR(mixed->getAnimation()->getState("idle")->_weightResult, 0.0f, 1e-6f);
    mixed->advanceTime(0.0f);
    EXPECT_EQ(mixed->getAnimation()->getStates().size(), 1u) << "the faded-out state leaves";
}

TEST_F(DragonBonesAnimation, HigherLayerAndBoneMask) {
    Armature *armature = build("mecha_1406", "mecha_1406");
    Armature *reference = build("mecha_1406", "mecha_1406");
    reference->getAnimation()->gotoAndStopByTime("attack_01", 0.3f);
    armature->getAnimation()->gotoAndStopByTime("walk", 0.2f);
    AnimationConfig *config = armature->getAnimation()->getAnimationConfig();
    config->animation = "attack_01";
    config->layer = 1;
    config->fadeInTime = 0.0f;
    config->fadeOutMode = AnimationFadeOutMode::None;
    config->position = 0.3f;
    config->addBoneMask("chest");
    AnimationState *upper = armature->getAnimation()->playConfig(config);
    ASSERT_NE(upper, nullptr);
    upper->stop();
    armature->advanceTime(0.0f);
    EXPECT_EQ(armature->getAnimation()->getStates().size(), 2u);
    EXPECT_TRUE(upper->containsBoneMask("chest"));
    EXPECT_FALSE(upper->containsBoneMask("thigh_l"));
    // chest is the upper layer's alone; the legs keep walking.
    EXPECT_NEAR(armature->getBone("chest")->animationPose.rotation, reference->getBone("chest")->animationPose.rotation,
                1e-5f);
    Armature *walking = build("mecha_1406", "mecha_1406");
    walking->getAnimation()->gotoAndStopByTime("walk", 0.2f);
    EXPECT_NEAR(armature->getBone("thigh_l")->animationPose.rotation,
                walking->getBone("thigh_l")->animationPose.rotation, 1e-5f);
    upper->addBoneMask("pelvis", true); // and every bone below it
    EXPECT_TRUE(upper->containsBoneMask("chest"));
    EXPECT_TRUE(upper->containsBoneMask("weapon_1"));
}

// A slot two layers key shows the upper layer's display once that state is in, whatever its
// weight, and the lower layer's while the upper one has no weight. Fading out, the upper one holds
// what it showed over a lower key that does not change, until it is out.
TEST_F(DragonBonesAnimation, AnUpperLayerThatIsInKeepsTheSlotsItKeys) {
    // outrun: A shows display 0, then 1 from 0.75 s; B shows display 2.
    ASSERT_NE(dbtest::parseFile(factory, "reference/small/S_b_outrun_ske.json", "outrun"), nullptr);
    Armature *armature = build("outrun", "outrun");
    Animation *animation = armature->getAnimation();
    animation->play("A");
    armature->advanceTime(0.8f);
    const Slot *slot = armature->getSlot("s");
    ASSERT_EQ(slot->getDisplayIndex(), 1);
    AnimationState *upper = animation->fadeIn("B", 0.0f, -1, 1, "", static_cast<int>(AnimationFadeOutMode::SameLayer));
    ASSERT_NE(upper, nullptr);
    const struct {
        float weight;
        int display;
    } steps[] = {{0.5f, 2}, {0.0f, 1}, {1.0f, 2}};
    for (const auto &step : steps) {
        upper->weight = step.weight;
        armature->advanceTime(0.1f);
        EXPECT_EQ(slot->getDisplayIndex(), step.display) << "upper weight " << step.weight;
    }
    upper->fadeOut(0.3f);
    armature->advanceTime(0.1f);
    EXPECT_EQ(slot->getDisplayIndex(), 2) << "fading out";
    armature->advanceTime(0.2f);
    EXPECT_EQ(slot->getDisplayIndex(), 1) << "out";
}

TEST_F(DragonBonesAnimation, BadStepsCountAsZero) {
    Armature *armature = build("mecha_2903d", "mecha_2903");
    AnimationState *state = armature->getAnimation()->gotoAndPlayByTime("walk", 0.5f);
    for (float step : {-1.0f, NAN, INFINITY}) {
        factory.instance().advanceTime(step);
        EXPECT_FLOAT_EQ(state->getCurrentTime(), 0.5f) << step;
    }
    factory.instance().getClock()->timeScale = 2.0f;
    armature->getAnimation()->timeScale = 0.5f;
    factory.instance().advanceTime(0.25f);
    EXPECT_NEAR(state->getCurrentTime(), 0.75f, 1e-5f);
    factory.instance().getClock()->timeScale = 1.0f;
}

TEST_F(DragonBonesAnimation, PoolsAndTheObjectsStillInUse) {
    Armature *armature = build("mecha_2903d", "mecha_2903");
    Slot *slot = armature->getSlots().front();
    slot->returnToPool(); // its armature still draws it
    EXPECT_FALSE(slot->isInPool());
    const auto &all = BaseObject::getAllObjects();
    EXPECT_NE(std::find(all.begin(), all.end(), slot), all.end());
    armature->dispose();
    factory.instance().advanceTime(0.0f); // disposed armatures go back at the next advance
    EXPECT_TRUE(armature->isInPool());
    EXPECT_TRUE(slot->isInPool());
    std::vector<BaseObject *> gone;
    dragonbones_set_object_lifecycle_hook([&](BaseObject *object, int kind) {
        if (kind == 1)
            gone.push_back(object);
    });
    BaseObject::setMaxCount(dbtest::TestSlot::getTypeIndex(), 0);
    EXPECT_NE(std::find(gone.begin(), gone.end(), slot), gone.end()) << "trimmed to the new maximum";
    BaseObject::setMaxCount(dbtest::TestSlot::getTypeIndex(), 3000);
    BaseObject::clearPool(Armature::getTypeIndex());
    EXPECT_NE(std::find(gone.begin(), gone.end(), armature), gone.end());
    dragonbones_set_object_lifecycle_hook(nullptr);
}

} // namespace
