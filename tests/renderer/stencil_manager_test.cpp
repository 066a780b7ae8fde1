// Stencil settings of nested and inverted masks per stage.
#include "kelvo/renderer/scene/StencilManager.h"

#include <gtest/gtest.h>

using kelvo::renderer::StencilManager;
using kelvo::renderer::StencilState;
using Mode = StencilState::Mode;

namespace {

// Walks the one shared StencilManager through mask pushes, stage starts and exits, and compares
// the StencilState that handleEffect returns with a literal expectation. This helper fills in what
// the expected states have in common: the mode On and GL_KEEP for the two operations after failOp.
// The manager keeps its mask stack from call to call, so a test begins with resetStack, and the
// steps of the table build on one another and must stay in order.
StencilState on(uint16_t func, int32_t ref, uint8_t readMask, uint16_t failOp, uint8_t writeMask) {
    return {Mode::On, func, ref, readMask, failOp, GL_KEEP, GL_KEEP, writeMask};
}

TEST(StencilManagerTest, StagesOfNestedAndInvertedMasks) {
    StencilManager &manager = *StencilManager::getInstance();
    manager.resetStack();
    EXPECT_EQ(manager.handleEffect().mode, Mode::Off) << "outside masks the test is off";
    manager.startClear();
    EXPECT_EQ(manager.handleEffect().mode, Mode::Keep) << "a stage without a mask changes nothing";

    // The outer mask works on bit 1 and the inner one on bit 2. Inverting a mask swaps the two
    // writes, so its clear uses GL_REPLACE and its level GL_ZERO. Once enabled, the test compares
    // the bits of both masks: 1 + 2 = 3.
    struct Step {
        const char *what;
        void (*act)(StencilManager &);
        StencilState expected;
    } steps[] = {
        {"outer clear", [](StencilManager &m) { m.pushMask(false); m.startClear(); },
         on(GL_NEVER, 1, 1, GL_ZERO, 1)},
        {"outer level", [](StencilManager &m) { m.startLevel(); }, on(GL_NEVER, 1, 1, GL_REPLACE, 1)},
        {"outer enabled", [](StencilManager &m) { m.startEnabled(); }, on(GL_EQUAL, 1, 1, GL_KEEP, 1)},
        {"inverted inner clear", [](StencilManager &m) { m.pushMask(true); m.startClear(); },
         on(GL_NEVER, 2, 2, GL_REPLACE, 2)},
        {"inverted inner level", [](StencilManager &m) { m.startLevel(); }, on(GL_NEVER, 2, 2, GL_ZERO, 2)},
        {"inner enabled: both bits", [](StencilManager &m) { m.startEnabled(); }, on(GL_EQUAL, 3, 3, GL_KEEP, 2)},
        {"inner exit: back in the outer", [](StencilManager &m) { m.exitMask(); }, on(GL_EQUAL, 1, 1, GL_KEEP, 1)},
    };
    for (const Step &step : steps) {
        step.act(manager);
        EXPECT_EQ(manager.handleEffect(), step.expected) << step.what;
    }
    manager.exitMask();
    EXPECT_EQ(manager.getStage(), StencilManager::Stage::Disabled);
    EXPECT_EQ(manager.handleEffect().mode, Mode::Off);
}

TEST(StencilManagerTest, MasksPastTheStencilBitsLogAndGetNoBit) {
    StencilManager &manager = *StencilManager::getInstance();
    manager.resetStack();
    testing::internal::CaptureStdout();
    manager.exitMask();
    // Eight masks use up the eight stencil bits, so the ninth push is the one that logs.
    for (int i = 0; i < 9; ++i) {
        manager.pushMask(false);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "StencilManager:exitMask _maskStack:0 size is 0\nStencilManager:pushMask _maxLevel:8 is out of range\n");
    EXPECT_EQ(manager.getDepth(), 9u);
    manager.startLevel();
    EXPECT_EQ(manager.handleEffect().writeMask, 0) << "the ninth mask has no bit of its own";
    manager.startEnabled();
    // Nine levels give 2^9 - 1 = 511, while the 8-bit read mask stops at 0xFF.
    EXPECT_EQ(manager.handleEffect().ref, 511);
    EXPECT_EQ(manager.handleEffect().readMask, 0xFF);
    testing::internal::CaptureStdout();
    // Brings the depth to 69, more than the bits of a 64-bit integer.
    for (int i = 0; i < 60; ++i) {
        manager.pushMask(false);
    }
    EXPECT_EQ(manager.handleEffect().mode, Mode::On) << "very deep stacks stay defined";
    testing::internal::GetCapturedStdout();
    manager.resetStack();
}

} // namespace
