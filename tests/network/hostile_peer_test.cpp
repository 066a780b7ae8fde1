// The HTTP, WebSocket and Socket.IO clients against a hostile loopback peer: a gzip bomb fails
// within bounded memory, an aborted, destroyed or timed-out request closes its connection at once,
// a header flood is refused quickly, a cut header block is a failure, a message flood neither stops
// the frame loop nor fills memory, a trickled handshake holds up no other server, and a Socket.IO
// server that pings without reading fails its connection in bounded memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "kelvo/network/HttpRequest.h"
#include "kelvo/network/HttpResponse.h"
#include "kelvo/network/SocketIO.h"
#include "kelvo/network/WebSocket.h"
#include "kelvo/network/XMLHttpRequest.h"
#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using kelvo::network::HttpClient;
using kelvo::network::WebSocket;
using kelvo::network::XMLHttpRequest;
using kelvo::testing::PeerProcess;
using Clock = std::chrono::steady_clock;

// Sanitizers shadow the memory in use and keep freed memory aside for a while: resident figures
// grow several times as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kResidentFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int64_t kResidentFactor = 4;
#else
constexpr int64_t kResidentFactor = 1;
#endif
#else
constexpr int64_t kResidentFactor = 1;
#endif

using kelvo::testing::statusBytes;

// The body of a plain GET on loopback, read by hand so the clients under test take no part.
std::string fetch(int port, const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string all;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!write(fd, request.data(), request.size());
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            all.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t body = all.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : all.substr(body + 4);
}

class HostilePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new PeerProcess(kelvo::testing::hostilePeerCommand()); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        scheduler = std::make_shared<kelvo::Scheduler>();
        HttpClient::getInstance()->setSchedulerForTesting(scheduler);
    }
    void TearDown() override { HttpClient::getInstance()->setSchedulerForTesting(nullptr); }

    // One frame as the loop runs it: timers and deliveries, then the main queue's share.
    void frame() {
        const auto now = Clock::now();
        scheduler->update(std::chrono::duration<float>(now - _last).count());
        _last = now;
        kelvo::platform::main_queue::drain(kelvo::platform::main_queue::kFrameBudget);
    }
    bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 30s) {
        const auto until = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > until) {
                return false;
            }
            frame();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    static std::string url(const std::string &path) { return peer->url(path); }
    // The /trickle connections the peer has open and has seen closed.
    static int trickleCount(const char *which) {
        const std::string state = fetch(peer->port(), "/trickle-state");
        const size_t at = state.find(std::string(which) + "=");
        return at == std::string::npos ? -1 : std::stoi(state.substr(at + std::strlen(which) + 1));
    }

    // A request of the native XMLHttpRequest that records its events as "name,name,..." and
    // counts the pins it holds on its script object.
    struct Xhr {
        XMLHttpRequest *x = new XMLHttpRequest;
        std::string events;
        bool ended = false;
        int timeouts = 0;
        int pinned = 0;
        explicit Xhr(const std::string &target) {
            x->onload = [this] { events += "load,"; };
            x->onerror = [this] { events += "error,"; };
            x->onabort = [this] { events += "abort,"; };
            x->ontimeout = [this] {
                events += "timeout,";
                ++timeouts;
            };
            x->onloadend = [this] {
                events += "loadend";
                ended = true;
            };
            x->pinScriptObject = [this] { ++pinned; };
            x->unpinScriptObject = [this] { --pinned; };
            x->open("GET", target);
        }
        ~Xhr() {
            if (x != nullptr) {
                x->release();
            }
        }
    };

    static PeerProcess *peer;
    std::shared_ptr<kelvo::Scheduler> scheduler;

private:
    Clock::time_point _last = Clock::now();
};

PeerProcess *HostilePeerTest::peer = nullptr;

TEST_F(HostilePeerTest, AGzipBombFailsWithinTheBoundInsteadOfSucceeding) {
    KELVO_REQUIRE_PEER(*peer);
    // 1 GiB of zeros from about 1 MB on the wire, to the client and to a script's request.
    auto request = kelvo::RefPtr<kelvo::network::HttpRequest>::adopt(new kelvo::network::HttpRequest);
    request->setUrl(url("/bomb"));
    request->setRequestType(kelvo::network::HttpRequest::Type::GET);
    bool answered = false, succeed = true;
    std::string error;
    size_t bodySize = 1;
    request->setResponseCallback([&](HttpClient *, kelvo::network::HttpResponse *response) {
        answered = true;
        succeed = response->isSucceed();
        error = response->getErrorBuffer();
        bodySize = response->getResponseData()->size();
    });
    HttpClient::getInstance()->sendOnOwnThread(request.get());
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_FALSE(succeed);
    EXPECT_EQ(bodySize, 0u);
    EXPECT_NE(error.find(url("/bomb")), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(HttpClient::maxBodyBytes())), std::string::npos) << error;

    Xhr xhr(url("/bomb"));
    xhr.x->send();
    ASSERT_TRUE(pumpUntil([&] { return xhr.ended; }));
    EXPECT_EQ(xhr.events, "error,loadend");
    EXPECT_EQ(xhr.x->getStatus(), 0);
    EXPECT_TRUE(xhr.x->getResponseText().empty());
    EXPECT_LT(statusBytes("VmHWM"), int64_t{1} << 30) << "peak resident memory";
}

TEST_F(HostilePeerTest, AnAbortedOrDestroyedRequestClosesItsConnectionAtOnce) {
    KELVO_REQUIRE_PEER(*peer);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "aborted");
        const std::string before = fetch(peer->port(), "/state");
        const int closedBefore = std::stoi(before.substr(before.find("closed=") + 7));
        Xhr xhr(url("/endless"));
        xhr.x->send();
        ASSERT_TRUE(pumpUntil([&] { return fetch(peer->port(), "/state").rfind("open=1", 0) == 0; }))
            << fetch(peer->port(), "/state");
        const auto stopped = Clock::now();
        if (destroy) {
            xhr.x->release();
            xhr.x = nullptr;
        } else {
            xhr.x->abort();
            EXPECT_EQ(xhr.events, "abort,loadend");
        }
        const std::string closed = "open=0 closed=" + std::to_string(closedBefore + 1);
        ASSERT_TRUE(pumpUntil([&] { return fetch(peer->port(), "/state") == closed; }, 20s))
            << fetch(peer->port(), "/state");
        EXPECT_LT(Clock::now() - stopped, 1s) << "the server saw the connection end only this late";
        if (!destroy) {
            // The stopped transfer's failure reaches nothing.
            pumpUntil([] { return false; }, 200ms);
            EXPECT_EQ(xhr.events, "abort,loadend");
        }
    }
}

TEST_F(HostilePeerTest, ATimeOutStopsItsTransferAtOnce) {
    KELVO_REQUIRE_PEER(*peer);
    // One byte a second never trips the idle limit of the body; the time-out must end it.
    for (const char *part : {"body", "headers"}) {
        SCOPED_TRACE(part);
        const int closedBefore = trickleCount("closed");
        Xhr xhr(url(std::string("/trickle?part=") + part));
        xhr.x->setTimeout(2000);
        xhr.x->send();
        ASSERT_TRUE(pumpUntil([&] { return trickleCount("open") == 1 || xhr.timeouts > 0; }));
        ASSERT_TRUE(pumpUntil([&] { return xhr.timeouts > 0; }, 10s));
        const auto timedOut = Clock::now();
        ASSERT_TRUE(pumpUntil([&] { return trickleCount("closed") == closedBefore + 1; }, 20s))
            << fetch(peer->port(), "/trickle-state");
        EXPECT_LT(Clock::now() - timedOut, 1s) << "the server saw the connection end only this late";
        ASSERT_TRUE(pumpUntil([&] { return xhr.ended; }, 5s));
        EXPECT_EQ(xhr.events, "timeout,loadend");
        EXPECT_EQ(xhr.pinned, 0);
    }
}

TEST_F(HostilePeerTest, ASendAfterEachTimeOutLeavesOneLiveTransfer) {
    KELVO_REQUIRE_PEER(*peer);
    Xhr xhr(url("/trickle"));
    xhr.x->setTimeout(500);
    for (int sent = 1; sent <= 10; ++sent) {
        xhr.x->send();
        if (sent < 10) {
            ASSERT_TRUE(pumpUntil([&] { return xhr.timeouts == sent; }, 10s));
        }
    }
    // Nine stopped transfers, one running: one connection, one pin.
    ASSERT_TRUE(pumpUntil([&] { return trickleCount("open") == 1 && xhr.pinned == 1; }, 10s))
        << fetch(peer->port(), "/trickle-state") << ", pins " << xhr.pinned;
    xhr.x->abort();
    ASSERT_TRUE(pumpUntil([&] { return trickleCount("open") == 0; }, 5s)) << fetch(peer->port(), "/trickle-state");
    EXPECT_EQ(xhr.pinned, 0);
}

TEST_F(HostilePeerTest, ACutHeaderBlockIsAFailedRequest) {
    KELVO_REQUIRE_PEER(*peer);
    // "HTTP/1.1 200 OK\r\n" ends at 17, the first field at 43, the last at 81, the block at 83.
    for (const int at : {8, 17, 30, 43, 81, 82}) {
        SCOPED_TRACE(at);
        Xhr xhr(url("/cut-headers?at=" + std::to_string(at)));
        xhr.x->send();
        ASSERT_TRUE(pumpUntil([&] { return xhr.ended; }));
        EXPECT_EQ(xhr.events, "error,loadend");
        EXPECT_EQ(xhr.x->getStatus(), 0);
        EXPECT_TRUE(xhr.x->getStatusText().empty());
    }
}

TEST_F(HostilePeerTest, AHeaderFloodIsRefusedQuickly) {
    KELVO_REQUIRE_PEER(*peer);
    Xhr xhr(url("/headers?n=100000"));
    const auto sent = Clock::now();
    xhr.x->send();
    ASSERT_TRUE(pumpUntil([&] { return xhr.ended; }));
    // Merging each field with every earlier one took seconds of the network thread here.
    EXPECT_LT(Clock::now() - sent, 3s);
    EXPECT_EQ(xhr.events, "error,loadend");
}

// Counts messages, each handled slowly as a busy script handler would.
class SlowListener : public WebSocket::Delegate {
public:
    void onOpen(WebSocket *) override { opened = true; }
    void onMessage(WebSocket *, const WebSocket::Data &) override {
        ++messages;
        const auto until = Clock::now() + 500us;
        while (Clock::now() < until) {
        }
    }
    void onClose(WebSocket *) override { closed = true; }
    void onError(WebSocket *, const WebSocket::ErrorCode &) override { failed = true; }
    bool opened = false, closed = false, failed = false;
    int64_t messages = 0;
};

TEST_F(HostilePeerTest, AMessageFloodLeavesTheFrameLoopTickingInBoundedMemory) {
    KELVO_REQUIRE_PEER(*peer);
    SlowListener listener;
    auto *ws = new WebSocket;
    ASSERT_TRUE(ws->init(listener, "ws://127.0.0.1:" + std::to_string(peer->port()) + "/flood?size=1024"));
    ASSERT_TRUE(pumpUntil([&] { return listener.opened || listener.closed; }));
    ASSERT_TRUE(listener.opened);
    const int64_t residentAtOpen = statusBytes("VmRSS");
    // Two million frames of 1 KiB arrive far faster than they are handled.
    auto longestGap = Clock::duration::zero();
    auto last = Clock::now();
    const auto end = last + 3s;
    int64_t residentPeak = residentAtOpen;
    while (Clock::now() < end) {
        frame();
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
        residentPeak = std::max(residentPeak, statusBytes("VmRSS"));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(listener.messages, 100) << "the flood was not read";
    // Frames stay a few milliseconds apart; the margin is for a loaded machine. The whole backlog in
    // one frame took over 500 ms here.
    EXPECT_LT(longestGap, 250ms) << "a frame waited this long for the main queue";
    EXPECT_LT(residentPeak - residentAtOpen, int64_t{40} << 20) << "resident memory grew under the flood";
    EXPECT_FALSE(listener.failed);
    ws->closeAsync();
    ASSERT_TRUE(pumpUntil([&] { return listener.closed; }));
    ws->release();
}

// The reports of one Socket.IO client as "connect", "error:<text>", "close". A connection reports
// until its close, which may come after the test: recorders live to the end of the process.
class SocketIORecorder : public kelvo::network::SocketIO::SIODelegate {
public:
    static SocketIORecorder &kept() {
        static auto *recorders = new std::deque<SocketIORecorder>;
        return recorders->emplace_back();
    }
    void onMessage(kelvo::network::SIOClient *, const std::string &) override {}
    void onClose(kelvo::network::SIOClient *) override { events.push_back("close"); }
    void onError(kelvo::network::SIOClient *, const std::string &data) override { events.push_back("error:" + data); }
    void onEvent(kelvo::network::SIOClient *, const std::string &eventName, const std::string &) override {
        events.push_back(eventName);
    }
    bool has(const std::string &prefix) const {
        return std::any_of(events.begin(), events.end(), [&](const std::string &e) { return e.rfind(prefix, 0) == 0; });
    }
    std::vector<std::string> events;
};

TEST_F(HostilePeerTest, ATrickledSocketIOHandshakeHoldsUpNoOtherServer) {
    KELVO_REQUIRE_PEER(*peer);
    if (const std::string missing = kelvo::testing::missingNodePackage("sio17"); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    PeerProcess healthy(kelvo::testing::nodePeerCommand("socketio_peer.js", {"17"}));
    KELVO_REQUIRE_PEER(healthy);
    using kelvo::network::SIOClient;
    using kelvo::network::SocketIO;
    SocketIO::getInstance()->setSchedulerForTesting(scheduler);
    const std::string healthyUrl = "ws://127.0.0.1:" + std::to_string(healthy.port()) + "/";
    const auto connect = [&](const std::string &target, SocketIORecorder &recorder) {
        SIOClient *client = SocketIO::connect(target, recorder, "");
        client->retain();
        return client;
    };

    // Its usual time, alone.
    SocketIORecorder &alone = SocketIORecorder::kept();
    auto start = Clock::now();
    SIOClient *first = connect(healthyUrl, alone);
    ASSERT_TRUE(pumpUntil([&] { return alone.has("connect"); }, 20s));
    const auto usual = Clock::now() - start;
    first->disconnect();
    ASSERT_TRUE(pumpUntil([&] { return alone.has("close"); }, 10s));
    first->release();

    // The handshake of the hostile peer comes one byte a second; the healthy one is asked after it.
    SocketIORecorder &slow = SocketIORecorder::kept();
    SocketIORecorder &beside = SocketIORecorder::kept();
    start = Clock::now();
    SIOClient *trickled = connect("ws://127.0.0.1:" + std::to_string(peer->port()) + "/", slow);
    SIOClient *second = connect(healthyUrl, beside);
    ASSERT_TRUE(pumpUntil([&] { return beside.has("connect"); }, 20s));
    EXPECT_LT(Clock::now() - start, usual + 3s) << "the healthy server waited behind the trickled handshake";
    // The trickled handshake fails within its connect time-out (10 s) instead of lasting 36 s.
    ASSERT_TRUE(pumpUntil([&] { return slow.has("close"); }, 25s));
    EXPECT_LT(Clock::now() - start, 20s);
    ASSERT_FALSE(slow.events.empty());
    EXPECT_EQ(slow.events.front(), "error:The request timed out.");
    EXPECT_FALSE(slow.has("connect"));

    second->disconnect();
    ASSERT_TRUE(pumpUntil([&] { return beside.has("close"); }, 10s));
    second->release();
    trickled->release();
    SocketIO::getInstance()->setSchedulerForTesting(nullptr);
}

// A Socket.IO 1.x server that pings without end and never reads: every ping owes it a pong, and what
// waits unsent stays within the connection's bound, past which the connection fails as a broken one
// does (the error, then the close) with an error line.
TEST_F(HostilePeerTest, ASocketIOServerThatPingsWithoutReadingFailsItsConnectionInBoundedMemory) {
    PeerProcess flood({"python3", KELVO_SOURCE_DIR "/tests/peers/ws_raw_peer.py"});
    KELVO_REQUIRE_PEER(flood);
    using kelvo::network::SIOClient;
    using kelvo::network::SocketIO;
    SocketIO::getInstance()->setSchedulerForTesting(scheduler);
    SocketIORecorder &recorder = SocketIORecorder::kept();
    const int64_t residentBefore = statusBytes("VmRSS");
    int64_t residentPeak = residentBefore;
    ::testing::internal::CaptureStdout();
    SIOClient *client = SocketIO::connect("ws://127.0.0.1:" + std::to_string(flood.port()) + "/", recorder, "");
    client->retain();
    // About 26 MiB here; without a bound the pongs took over a gigabyte within three seconds, so the
    // wait stops long before that.
    const int64_t bound = (int64_t{96} << 20) * kResidentFactor;
    const bool ended = pumpUntil(
        [&] {
            residentPeak = std::max(residentPeak, statusBytes("VmRSS"));
            return recorder.has("close") || residentPeak - residentBefore > 4 * bound;
        },
        20s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended && recorder.has("close")) << "grew by " << ((residentPeak - residentBefore) >> 20) << " MiB";
    EXPECT_LT(residentPeak - residentBefore, bound) << "resident memory grew under the pings";
    const std::string reason = "more than 16777216 bytes wait to be sent: the server is not reading";
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect", "error:" + reason, "close"}));
    EXPECT_NE(out.find("SocketIO: the connection to 127.0.0.1:" + std::to_string(flood.port()) + " failed: " + reason),
              std::string::npos)
        << out;
    client->release();
    SocketIO::getInstance()->setSchedulerForTesting(nullptr);
}

} // namespace
