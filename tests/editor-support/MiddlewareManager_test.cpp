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

TEST_F(MiddlewareManagerTest, RemovedAndAddedAgainInOneLoopIsGoneAfterIt) {
    manager->addTimer(&a);
    manager->addTimer(&b);
    a.onUpdate = [&] {
        manager->removeTimer(&b);
        manager->addTimer(&b); // already listed: the pending removal stays
    };
    manager->update(0);
    EXPECT_EQ(log, "ua");
    manager->removeTimer(&c); // not listed, outside a loop: nothing
    a.onUpdate = nullptr;
    log.clear();
    manager->update(0);
    EXPECT_EQ(log, "ua");
}

} // namespace
