// The native Socket.IO client against socket.io 0.9.19 and 1.7.4 on loopback: echoes on the
// default namespace and on "/chat", sharing a connection, the second-connection rule, emits before
// the server confirmed, refused and failed handshakes, server disconnects, TLS, a heartbeat soak,
// and bursts past the unsent bound to servers that read (slowly, through a throttling relay) and to
// one that stops reading.
#include "kelvo/network/SocketIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using kelvo::network::SIOClient;
using kelvo::network::SocketIO;
using kelvo::testing::PeerProcess;

// Every report of one client: "connect:<data>", "<event>:<data>", "message:<data>" (onMessage),
// "error:<data>", "close".
class Recorder : public SocketIO::SIODelegate {
public:
    void onMessage(SIOClient *, const std::string &data) override { events.push_back("onMessage:" + data); }
    void onClose(SIOClient *) override { events.push_back("close"); }
    void onError(SIOClient *, const std::string &data) override { events.push_back("error:" + data); }
    void onEvent(SIOClient *, const std::string &eventName, const std::string &data) override {
        events.push_back(eventName + ":" + data);
    }
    bool has(const std::string &prefix) const {
        for (const std::string &e : events) {
            if (e.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string joined() const {
        std::string out;
        for (const std::string &e : events) {
            out += (out.empty() ? "" : "|") + e;
        }
        return out;
    }
    std::vector<std::string> events;
};

// A connection reports to its clients' delegates until its close, which may come after the test
// that made them: recorders outlive the process's tests, still reachable for the leak check.
Recorder &keptRecorder() {
    static auto *kept = new std::deque<Recorder>;
    return kept->emplace_back();
}

// A client as its owner holds it: one reference of its own, dropped at the end.
struct Client {
    Recorder &recorder = keptRecorder();
    SIOClient *client = nullptr;
    void connect(const std::string &url, const std::string &ca = "") {
        client = SocketIO::connect(url, recorder, ca);
        client->retain();
    }
    ~Client() {
        if (client != nullptr) {
            client->release();
        }
    }
};

struct Peers {
    const char *version;
    PeerProcess *serving = nullptr;
    PeerProcess *refusing = nullptr;
};

class SocketIOTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certDir = new kelvo::testing::TempDir;
        certs = new kelvo::testing::TestCertificates(certDir->path());
        for (Peers &p : peers) {
            if (!kelvo::testing::missingNodePackage(std::string("sio") + p.version).empty()) {
                continue;
            }
            p.serving = new PeerProcess(kelvo::testing::nodePeerCommand("socketio_peer.js", {p.version}));
            p.refusing = new PeerProcess(kelvo::testing::nodePeerCommand("socketio_peer.js", {p.version, "--refuse"}));
        }
        if (kelvo::testing::missingNodePackage("sio17").empty() && certs->ok()) {
            secure = new PeerProcess(kelvo::testing::nodePeerCommand(
                "socketio_peer.js", {"17", "--tls", certs->serverCert.string(), certs->serverKey.string()}));
        }
    }
    static void TearDownTestSuite() {
        for (Peers &p : peers) {
            delete p.serving;
            delete p.refusing;
            p.serving = p.refusing = nullptr;
        }
        delete secure;
        secure = nullptr;
        delete certs;
        delete certDir;
    }
    void SetUp() override {
        scheduler = std::make_shared<kelvo::Scheduler>();
        kelvo::network::HttpClient::getInstance()->setSchedulerForTesting(scheduler);
        SocketIO::getInstance()->setSchedulerForTesting(scheduler);
    }
    void TearDown() override {
        // Let every connection of this test end before the next one starts.
        pumpFor(300ms);
        kelvo::network::HttpClient::getInstance()->setSchedulerForTesting(nullptr);
        SocketIO::getInstance()->setSchedulerForTesting(nullptr);
    }

    bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        auto last = std::chrono::steady_clock::now();
        while (!condition()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > until) {
                return false;
            }
            scheduler->update(std::chrono::duration<float>(now - last).count());
            last = now;
            kelvo::platform::main_queue::drain();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    bool waitFor(const Recorder &recorder, const std::string &prefix, std::chrono::milliseconds limit = 20s) {
        return pumpUntil([&] { return recorder.has(prefix); }, limit);
    }
    void pumpFor(std::chrono::milliseconds duration) {
        pumpUntil([] { return false; }, duration);
    }

    static std::string wsUrl(const PeerProcess &peer, const std::string &path) {
        return "ws://127.0.0.1:" + std::to_string(peer.port()) + path;
    }

    std::shared_ptr<kelvo::Scheduler> scheduler;
    static Peers peers[2];
    static PeerProcess *secure;
    static kelvo::testing::TempDir *certDir;
    static kelvo::testing::TestCertificates *certs;
};

Peers SocketIOTest::peers[2] = {{"09"}, {"17"}};
PeerProcess *SocketIOTest::secure = nullptr;
kelvo::testing::TempDir *SocketIOTest::certDir = nullptr;
kelvo::testing::TestCertificates *SocketIOTest::certs = nullptr;

#define FOR_EACH_PEER(p)                                                                                               \
    for (Peers & p : peers)                                                                                            \
        if (p.serving == nullptr || !p.serving->running()) {                                                           \
            ADD_FAILURE_OR_SKIP(p);                                                                                    \
        } else

// A missing npm package skips; a peer that is installed but did not start is a failure.
#define ADD_FAILURE_OR_SKIP(p)                                                                                         \
    do {                                                                                                               \
        const std::string missing = kelvo::testing::missingNodePackage(std::string("sio") + (p).version);              \
        if (missing.empty()) {                                                                                         \
            ADD_FAILURE() << "peer " << (p).version << " did not start: " << (p).serving->error();                     \
        } else {                                                                                                       \
            std::printf("skipping socket.io %s: %s\n", (p).version, missing.c_str());                                  \
        }                                                                                                              \
    } while (0)

TEST_F(SocketIOTest, EchoesOnTheDefaultNamespaceAndOnASharedOne) {
    FOR_EACH_PEER(p) {
        SCOPED_TRACE(p.version);
        const bool v09 = std::string(p.version) == "09";
        Client main;
        main.connect(wsUrl(*p.serving, "/"));
        ASSERT_TRUE(waitFor(main.recorder, "connect:")) << main.recorder.joined();
        main.client->emit("echo", "hi \"there\"");
        ASSERT_TRUE(waitFor(main.recorder, "echo:")) << main.recorder.joined();
        main.client->send("plain");
        ASSERT_TRUE(waitFor(main.recorder, "message:")) << main.recorder.joined();
        EXPECT_EQ(main.recorder.joined(), v09 ? "connect:|echo:\"hi \\\"there\\\"\"|onMessage:plain|message:plain"
                                              : "connect:|echo:\"hi \\\"there\\\"\"|onMessage:\"hi \\\"there\\\"\"|"
                                                "message:\"plain\"|onMessage:\"plain\"");

        // The open connection is shared: the join goes out at once.
        Client chat;
        chat.connect(wsUrl(*p.serving, "/chat"));
        ASSERT_TRUE(waitFor(chat.recorder, "connect:")) << chat.recorder.joined();
        chat.client->emit("echo", "on chat");
        ASSERT_TRUE(waitFor(chat.recorder, "echo:\"on chat\"")) << chat.recorder.joined();

        // Leaving one of two namespaces closes that client alone.
        chat.client->disconnect();
        EXPECT_EQ(chat.recorder.events.back(), "close");
        main.recorder.events.clear();
        main.client->emit("echo", "still here");
        ASSERT_TRUE(waitFor(main.recorder, "echo:\"still here\"")) << main.recorder.joined();

        // Leaving the last one ends the connection.
        main.client->disconnect();
        ASSERT_TRUE(waitFor(main.recorder, "close")) << main.recorder.joined();
        EXPECT_FALSE(main.client->isConnected());
    }
}

TEST_F(SocketIOTest, EmitsBeforeTheServerConfirmedAndTheSecondConnectionRule) {
    FOR_EACH_PEER(p) {
        SCOPED_TRACE(p.version);
        Client first;
        first.connect(wsUrl(*p.serving, "/chat"));
        first.client->emit("echo", "early");
        first.client->send("early");
        EXPECT_EQ(first.recorder.joined(), "error:Client not yet connected|error:Client not yet connected");
        // Before the first one opened, a second connect to the same namespace gets its own connection.
        Client early;
        early.connect(wsUrl(*p.serving, "/chat"));
        ASSERT_TRUE(waitFor(first.recorder, "connect:")) << first.recorder.joined();
        ASSERT_TRUE(waitFor(early.recorder, "connect:")) << early.recorder.joined();

        // Connecting again while it is connected: the old client's namespace (its connection's only
        // one) is left, which ends that connection, and the new client connects on a new one.
        Client again;
        again.connect(wsUrl(*p.serving, "/chat"));
        ASSERT_TRUE(waitFor(again.recorder, "connect:")) << again.recorder.joined();
        // Which of the two is left depends on which opened last (connections register on open).
        ASSERT_TRUE(pumpUntil([&] { return first.recorder.has("close") || early.recorder.has("close"); }))
            << first.recorder.joined() << " / " << early.recorder.joined();
        pumpFor(200ms);
        EXPECT_NE(first.recorder.has("close"), early.recorder.has("close"));
        again.client->emit("echo", "new");
        ASSERT_TRUE(waitFor(again.recorder, "echo:\"new\"")) << again.recorder.joined();
        early.client->disconnect();
        first.client->disconnect();
        again.client->disconnect();
        ASSERT_TRUE(waitFor(again.recorder, "close"));
    }
}

TEST_F(SocketIOTest, ServerDisconnects) {
    FOR_EACH_PEER(p) {
        SCOPED_TRACE(p.version);
        const bool v09 = std::string(p.version) == "09";
        Client main;
        main.connect(wsUrl(*p.serving, "/"));
        ASSERT_TRUE(waitFor(main.recorder, "connect:"));
        Client chat;
        chat.connect(wsUrl(*p.serving, "/chat"));
        ASSERT_TRUE(waitFor(chat.recorder, "connect:"));

        // The server ends one namespace: only its client closes.
        chat.client->emit("bye", "");
        ASSERT_TRUE(waitFor(chat.recorder, "close")) << chat.recorder.joined();
        // 0.9 servers name the namespace in the data of its connect and disconnect packets.
        EXPECT_EQ(chat.recorder.joined(), v09 ? "connect:/chat|disconnect:/chat|close" : "connect:|disconnect:|close");
        main.client->emit("echo", "after");
        ASSERT_TRUE(waitFor(main.recorder, "echo:\"after\"")) << main.recorder.joined();

        // The server ends the default namespace: the whole connection goes.
        main.client->emit("bye", "");
        ASSERT_TRUE(waitFor(main.recorder, "close")) << main.recorder.joined();
        EXPECT_TRUE(main.recorder.has("disconnect:"));
    }
}

TEST_F(SocketIOTest, FailedHandshakes) {
    FOR_EACH_PEER(p) {
        SCOPED_TRACE(p.version);
        Client refused;
        refused.connect(wsUrl(*p.refusing, "/chat"));
        ASSERT_TRUE(waitFor(refused.recorder, "close")) << refused.recorder.joined();
        ASSERT_EQ(refused.recorder.events.size(), 2u) << refused.recorder.joined();
        EXPECT_EQ(refused.recorder.events[0].rfind("error:", 0), 0u);
        EXPECT_FALSE(refused.recorder.has("connect:"));
    }
    Client unreachable;
    unreachable.connect("ws://127.0.0.1:" + std::to_string(kelvo::testing::freeLoopbackPort()) + "/");
    ASSERT_TRUE(waitFor(unreachable.recorder, "close")) << unreachable.recorder.joined();
    ASSERT_EQ(unreachable.recorder.events.size(), 2u) << unreachable.recorder.joined();
    EXPECT_GT(unreachable.recorder.events[0].size(), std::string("error:").size());
}

TEST_F(SocketIOTest, SecureServersWithTheGivenCA) {
    if (secure == nullptr || !secure->running()) {
        GTEST_SKIP() << "no TLS peer: " << kelvo::testing::missingNodePackage("sio17") << " " << certs->error;
    }
    const std::string url = "wss://127.0.0.1:" + std::to_string(secure->port()) + "/chat";
    Client trusted;
    trusted.connect(url, certs->caPem.string());
    ASSERT_TRUE(waitFor(trusted.recorder, "connect:")) << trusted.recorder.joined();
    trusted.client->emit("echo", "sealed");
    ASSERT_TRUE(waitFor(trusted.recorder, "echo:\"sealed\"")) << trusted.recorder.joined();
    trusted.client->disconnect();
    ASSERT_TRUE(waitFor(trusted.recorder, "close"));

    Client untrusted;
    untrusted.connect(url);
    ASSERT_TRUE(waitFor(untrusted.recorder, "close")) << untrusted.recorder.joined();
    EXPECT_TRUE(untrusted.recorder.has("error:"));
}

// Heartbeats keep both kinds of server from timing the client out (0.9: heartbeat timeout 4 s;
// 1.x: ping interval 2 s plus ping timeout 1.5 s) for longer than several of their periods.
TEST_F(SocketIOTest, HeartbeatsKeepTheConnectionsOpen) {
    std::vector<std::unique_ptr<Client>> clients;
    FOR_EACH_PEER(p) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->connect(wsUrl(*p.serving, "/"));
        ASSERT_TRUE(waitFor(clients.back()->recorder, "connect:")) << p.version;
    }
    if (clients.empty()) {
        GTEST_SKIP() << "no socket.io peer";
    }
    pumpFor(15s);
    for (auto &c : clients) {
        EXPECT_FALSE(c->recorder.has("close")) << c->recorder.joined();
        c->client->emit("echo", "alive");
        ASSERT_TRUE(waitFor(c->recorder, "echo:\"alive\"")) << c->recorder.joined();
        c->client->disconnect();
        ASSERT_TRUE(waitFor(c->recorder, "close"));
    }
}

// What waits unsent past the connection's bound is judged by whether the server takes it. The
// 1.x peer answers each "tally" with the first six characters of its payload and its length; its
// ping time-out is long, as the client's heartbeats wait behind the burst.
class SocketIOOutboxTest : public SocketIOTest {
protected:
    // Only the peers of each test.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    void SetUp() override {
        SocketIOTest::SetUp();
        if (const std::string missing = kelvo::testing::missingNodePackage("sio17"); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        server = std::make_unique<PeerProcess>(
            kelvo::testing::nodePeerCommand("socketio_peer.js", {"17", "--ping-timeout", "600000"}));
        ASSERT_TRUE(server->running()) << server->error();
    }

    // A relay of the server reading at `rate` bytes a second (0: at once), or stopping after `stopAfter`.
    std::unique_ptr<PeerProcess> relay(int rate, int stopAfter = 0) {
        std::vector<std::string> argv = {"python3", KELVO_SOURCE_DIR "/tests/peers/throttle_proxy.py",
                                         std::to_string(server->port()), std::to_string(rate)};
        if (stopAfter > 0) {
            argv.insert(argv.end(), {"--stop-after", std::to_string(stopAfter)});
        }
        return std::make_unique<PeerProcess>(argv);
    }

    // Emits `count` payloads of `size` bytes, each starting with its number; returns the answers
    // the server owes, in order.
    static std::vector<std::string> emitTallies(SIOClient *client, int first, int count, size_t size) {
        std::vector<std::string> owed;
        for (int i = first; i < first + count; ++i) {
            char tag[8];
            std::snprintf(tag, sizeof tag, "%06d", i);
            client->emit("tally", tag + std::string(size - 6, 'x'));
            owed.push_back("tally:\"" + std::string(tag) + " " + std::to_string(size) + "\"");
        }
        return owed;
    }

    std::unique_ptr<PeerProcess> server;
};

TEST_F(SocketIOOutboxTest, BurstsPastTheBoundReachAServerThatReadsInOrder) {
    constexpr size_t kMiB = 1024 * 1024;
    const auto slow = relay(6 << 20);
    ASSERT_TRUE(slow->running()) << slow->error();
    struct Case {
        const char *name;
        const PeerProcess *via;
        int emits; // of 1 MiB, in one frame, then one of 17 MiB
    };
    const Case cases[] = {
        {"at loopback speed", server.get(), 64},
        {"through a reader of 6 MiB a second", slow.get(), 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.connect(wsUrl(*c.via, "/"));
        ASSERT_TRUE(waitFor(client.recorder, "connect:")) << client.recorder.joined();
        std::vector<std::string> expected = {"connect:"};
        for (const std::vector<std::string> &owed :
             {emitTallies(client.client, 0, c.emits, kMiB), emitTallies(client.client, c.emits, 1, 17 * kMiB)}) {
            expected.insert(expected.end(), owed.begin(), owed.end());
        }
        ASSERT_TRUE(
            pumpUntil([&] { return client.recorder.has(expected.back()) || client.recorder.has("close"); }, 120s))
            << "last " << client.recorder.events.back().substr(0, 200);
        pumpFor(100ms);
        std::vector<std::string> seen;
        for (const std::string &e : client.recorder.events) {
            if (e.rfind("onMessage:", 0) != 0) {
                seen.push_back(e);
            }
        }
        EXPECT_EQ(seen, expected);
        client.client->disconnect();
        ASSERT_TRUE(waitFor(client.recorder, "close"));
    }
}

// A server that stops reading (and answering) is cut off once nothing has left for a while, not at
// once, as the bytes of a burst to a reading server wait no less.
TEST_F(SocketIOOutboxTest, AServerThatStopsReadingIsCutOffOnceNothingLeaves) {
    const auto stopping = relay(0, 4 << 20);
    ASSERT_TRUE(stopping->running()) << stopping->error();
    Client client;
    ::testing::internal::CaptureStdout();
    client.connect(wsUrl(*stopping, "/"));
    ASSERT_TRUE(waitFor(client.recorder, "connect:")) << client.recorder.joined();
    (void)emitTallies(client.client, 0, 24, 1024 * 1024);
    pumpFor(1s);
    EXPECT_FALSE(client.recorder.has("error:")) << client.recorder.joined().substr(0, 300);
    const bool closed = waitFor(client.recorder, "close", 60s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    const std::string reason = "more than 16777216 bytes wait to be sent: the server is not reading";
    ASSERT_GE(client.recorder.events.size(), 3u);
    EXPECT_EQ(client.recorder.events.front(), "connect:");
    EXPECT_EQ(*(client.recorder.events.end() - 2), "error:" + reason);
    EXPECT_EQ(client.recorder.events.back(), "close");
    EXPECT_NE(
        out.find("SocketIO: the connection to 127.0.0.1:" + std::to_string(stopping->port()) + " failed: " + reason),
        std::string::npos)
        << out;
}

} // namespace
