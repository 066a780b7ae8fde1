// The middleware manager's frame loops: registration order, objects that add or remove objects
// while a loop runs.
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using kelvo::middleware::IMiddleware;
using kelvo::middleware::MiddlewareManager;

namespace {

struct Fake : IMiddleware {
    Fake(std::string n, std::string *out) : name(std::move(n)), log(out) {}
    void update(float) override {
        *log += "u" + name;
        if (onUpdate) {
            onUpdate();
        }
    }
    void render(float) override { *log += "r" + name; }
    std::string name;
    std::string *log;
    std::function<void()> onUpdate;
};

class MiddlewareManagerTest : public ::testing::Test {
protected:
    void TearDown() override { MiddlewareManager::destroyInstance(); }
    MiddlewareManager *manager = MiddlewareManager::getInstance();
    std::string log;
    Fake a{"a", &log}, b{"b", &log}, c{"c", &log};
};

TEST_F(MiddlewareManagerTest, TicksInRegistrationOrderAndAddsOnce) {
    manager->addTimer(&a);
    manager->addTimer(&b);
    manager->addTimer(&a);
    manager->update(0.016f);
    manager->render(0.016f);
    EXPECT_EQ(log, "uaubrarb");
    EXPECT_EQ(MiddlewareManager::getInstance(), manager);
}

TEST_F(MiddlewareManagerTest, RemovalsDuringALoopApplyAfterIt) {
    manager->addTimer(&a);
    manager->addTimer(&b);
    manager->addTimer(&c);
    a.onUpdate = [&] {
        manager->removeTimer(&a); // itself: not ticked again, gone afterwards
        manager->removeTimer(&b); // another before its turn: skipped now
    };
    manager->update(0);
    EXPECT_EQ(log, "uauc");
    log.clear();
    manager->update(0);
    EXPECT_EQ(log, "uc");
}

TEST_F(MiddlewareManagerTest, ObjectsAddedDuringALoopWaitForTheNext) {
    manager->addTimer(&a);
    a.onUpdate = [&] {
        manager->addTimer(&b);
        a.onUpdate = nullptr;
    };
    manager->update(0);
    EXPECT_EQ(log, "ua");
    log.clear();
    manager->update(0);
    EXPECT_EQ(log, "uaub");
}

TEST_F(MiddlewareManagerTest, AddingAgainInALoopCancelsThePendingRemoval) {
    // An object destroyed in a loop and a new one made at its address and added in that loop must
    // be ticked: the lists hold raw pointers.
    manager->addTimer(&a);
    manager->addTimer(&b);
    a.onUpdate = [&] {
        manager->removeTimer(&b);
        manager->removeTimer(&b);
        manager->addTimer(&b);
    };
    manager->update(0);
    EXPECT_EQ(log, "uaub");
    manager->removeTimer(&c); // not listed, outside a loop: nothing
    a.onUpdate = nullptr;
    log.clear();
    manager->update(0);
    EXPECT_EQ(log, "uaub");
    EXPECT_EQ(manager->timerCount(), 2u);
}

TEST_F(MiddlewareManagerTest, DestroyInstanceInsideItsOwnLoopWaitsForTheLoopToEnd) {
    manager->addTimer(&a);
    manager->addTimer(&b);
    a.onUpdate = [&] { MiddlewareManager::destroyInstance(); };
    manager->update(0); // b is still ticked from the manager's intact list
    EXPECT_EQ(log, "uaub");
    MiddlewareManager *fresh = MiddlewareManager::getInstance();
    EXPECT_EQ(fresh->timerCount(), 0u) << "a fresh, empty singleton";
    manager = fresh;

    // An independent manager is not the singleton and destroyInstance leaves it alone.
    MiddlewareManager own;
    own.addTimer(&c);
    c.onUpdate = [] { MiddlewareManager::destroyInstance(); };
    own.update(0);
    EXPECT_EQ(own.timerCount(), 1u);
}

TEST(MiddlewareModuleID, CountsFromOneAndWrapsAfter255) {
    // The counter is process-wide and nothing else in this program draws from it.
    std::string got;
    for (int i = 0; i < 257; ++i) {
        got += std::to_string(MiddlewareManager::generateModuleID()) + (i % 64 == 63 ? "\n" : " ");
    }
    std::string expected;
    for (int i = 1; i <= 257; ++i) {
        expected += std::to_string(i % 256) + (i % 64 == 0 ? "\n" : " ");
    }
    EXPECT_EQ(got, expected);
}

} // namespace
