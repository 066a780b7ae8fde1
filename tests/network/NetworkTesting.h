#pragma once
// Shared set-up of the HTTP tests: a scheduler the client delivers through, pumped by the test as
// the frame loop would, and a loopback http_peer.py.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "tests/support/PeerProcess.h"

namespace kelvo::testing {

class HttpPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new PeerProcess(httpPeerCommand()); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        scheduler = std::make_shared<Scheduler>();
        network::HttpClient::getInstance()->setSchedulerForTesting(scheduler);
    }
    void TearDown() override {
        // Late deliveries of this test run nowhere.
        network::HttpClient::getInstance()->setSchedulerForTesting(nullptr);
    }

    // Runs the scheduler like frames do until the condition holds; false after the limit.
    bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        auto last = std::chrono::steady_clock::now();
        while (!condition()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > until) {
                return false;
            }
            // Timers see the real time that passed, as in the frame loop.
            scheduler->update(std::chrono::duration<float>(now - last).count());
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Pumps for a while, for checks that something does not happen.
    void pumpFor(std::chrono::milliseconds duration) {
        pumpUntil([] { return false; }, duration);
    }

    static std::string url(const std::string &path) { return peer->url(path); }

    static PeerProcess *peer;
    std::shared_ptr<Scheduler> scheduler;
};

inline PeerProcess *HttpPeerTest::peer = nullptr;

} // namespace kelvo::testing
