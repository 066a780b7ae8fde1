// The native WebSocket client against real loopback peers: the npm ws server (echoes, subprotocols,
// closes from either side, dropped links, a slow reader behind a throttling relay), a raw-frame
// server for hostile input, and TLS with test certificates. Reports are pumped from the main queue
// as the frame loop does.
#include "kelvo/network/WebSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using kelvo::network::WebSocket;
using kelvo::testing::PeerProcess;

// Every report as one word: "open", "text:...", "binary:<hex>", "error:2", "close".
class Recorder : public WebSocket::Delegate {
public:
    void onOpen(WebSocket *ws) override {
        events.push_back("open");
        // Read inside the callback, because the test looks at them later, when the socket may have
        // moved on. stateAtOpen starts as CLOSED, so an onOpen that never came cannot pass for
        // OPEN.
        protocolAtOpen = ws->getProtocol();
        stateAtOpen = ws->getReadyState();
    }
    void onMessage(WebSocket *, const WebSocket::Data &data) override {
        if (data.isBinary) {
            static const char *digits = "0123456789abcdef";
            std::string hex;
            for (int64_t i = 0; i < data.len; ++i) {
                // The cast matters where char is signed: a byte such as 254 would otherwise be
                // negative and index outside digits. It gives "fe", high half first.
                const auto byte = static_cast<unsigned char>(data.bytes[i]);
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            events.push_back("binary:" + hex);
        } else {
            // Reads the byte just past the text, which len does not count, so it holds only for
            // texts; the binary branch must not do this.
            EXPECT_EQ(data.bytes[data.len], '\0') << "a text ends with a NUL";
            // Built from pointer and length, so a NUL inside the text is kept: "a\0b" stays three
            // bytes instead of stopping at "a".
            events.push_back("text:" + std::string(data.bytes, static_cast<size_t>(data.len)));
        }
    }
    void onClose(WebSocket *) override { events.push_back("close"); }
    void onError(WebSocket *, const WebSocket::ErrorCode &code) override {
        events.push_back("error:" + std::to_string(static_cast<int>(code)));
    }

    // Compares whole events, so waiting for "text:1000 " is not met by a text that goes on after
    // the space.
    bool has(const std::string &event) const {
        for (const std::string &e : events) {
            if (e == event) {
                return true;
            }
        }
        return false;
    }
    // Puts the events in order of arrival into one string, so a single comparison checks content,
    // order and the absence of extra reports.
    std::string joined() const {
        std::string out;
        for (const std::string &e : events) {
            out += (out.empty() ? "" : ",") + e;
        }
        return out;
    }

    std::vector<std::string> events;
    std::string protocolAtOpen;
    WebSocket::State stateAtOpen = WebSocket::State::CLOSED;
};

// A socket released at the end of the test, as its owners release theirs.
struct SocketRef {
    WebSocket *ws = new WebSocket;
    // Sockets are given up with release(), not delete. Tests declare the Recorder before the
    // SocketRef, so the socket goes first and its delegate outlives it. A copy of this struct
    // would release the same socket twice.
    ~SocketRef() {
        if (ws != nullptr) {
            ws->release();
        }
    }
};

// The peers are started once and shared by all tests of the suite. A null pointer means that peer
// could not be offered here, and tests must check for it before use.
class WebSocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certDir = new kelvo::testing::TempDir;
        certs = new kelvo::testing::TestCertificates(certDir->path());
        // An empty answer means the package is there. Otherwise echo and secure stay null, and
        // REQUIRE_NODE_PEER turns the tests that need them into skips carrying the reason.
        if (kelvo::testing::missingNodePackage("ws").empty()) {
            echo = new PeerProcess(kelvo::testing::nodePeerCommand("ws_peer.js"));
            if (certs->ok()) {
                secure = new PeerProcess(kelvo::testing::nodePeerCommand(
                    "ws_peer.js", {"--tls", certs->serverCert.string(), certs->serverKey.string()}));
            }
        }
        raw = new PeerProcess({"python3", KELVO_SOURCE_DIR "/tests/peers/ws_raw_peer.py"});
        // Without certificates the TLS peers are left null while the plain ones still run.
        if (certs->ok()) {
            rawSecure = new PeerProcess({"python3", KELVO_SOURCE_DIR "/tests/peers/ws_raw_peer.py", "--tls",
                                         certs->serverCert.string(), certs->serverKey.string()});
        }
    }
    static void TearDownTestSuite() {
        // The peers go before the certificates and their directory, since the TLS peers were
        // started with paths to those files. Deleting a null pointer does nothing.
        delete echo;
        delete secure;
        delete raw;
        delete rawSecure;
        delete certs;
        delete certDir;
        // Cleared so that a repeated run of the suite in the same process does not find a stale
        // pointer where a peer is not started again.
        echo = secure = raw = rawSecure = nullptr;
    }
    // Runs once the test body's locals are gone, so the reports drained here belong to sockets
    // already released and must reach no recorder.
    void TearDown() override {
        // Nothing of this test may reach the next one.
        kelvo::platform::main_queue::drain();
    }

    // Drains the main queue like frames do until the recorder has the event; false after the limit.
    static bool pumpUntil(const Recorder &recorder, const std::string &event, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // The event is looked for before the clock, so one already recorded returns true at once
        // without draining. Reports run on this thread, inside drain(), which is why the recorder
        // needs no lock.
        while (!recorder.has(event)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            kelvo::platform::main_queue::drain();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Keeps draining for the whole time whatever arrives. Tests call it after the last expected
    // event, so that a second close or a late error has time to show up in the record.
    static void pumpFor(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            kelvo::platform::main_queue::drain();
            std::this_thread::sleep_for(1ms);
        }
    }

    static std::string wsUrl(const PeerProcess &peer, const std::string &path, const std::string &host = "127.0.0.1",
                             const char *scheme = "ws") {
        return std::string(scheme) + "://" + host + ":" + std::to_string(peer.port()) + path;
    }

    static kelvo::testing::TempDir *certDir;
    static kelvo::testing::TestCertificates *certs;
    static PeerProcess *echo;
    static PeerProcess *secure;
    static PeerProcess *raw;
    static PeerProcess *rawSecure;
};

kelvo::testing::TempDir *WebSocketTest::certDir = nullptr;
kelvo::testing::TestCertificates *WebSocketTest::certs = nullptr;
PeerProcess *WebSocketTest::echo = nullptr;
PeerProcess *WebSocketTest::secure = nullptr;
PeerProcess *WebSocketTest::raw = nullptr;
PeerProcess *WebSocketTest::rawSecure = nullptr;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test body itself. The null check comes first, since the second check dereferences
// the pointer.
#define REQUIRE_NODE_PEER(peer)                                                                                        \
    do {                                                                                                               \
        if ((peer) == nullptr) {                                                                                       \
            GTEST_SKIP() << kelvo::testing::missingNodePackage("ws");                                                  \
        }                                                                                                              \
        KELVO_REQUIRE_PEER(*(peer));                                                                                   \
    } while (0)

TEST_F(WebSocketTest, EchoesTextAndBinaryWithTheChosenSubprotocolAndClosesWithStatus1000) {
    REQUIRE_NODE_PEER(echo);
    Recorder recorder;
    SocketRef socket;
    const std::vector<std::string> protocols = {"superchat", "chat"};
    // The server picks the second of the two offers, so the "chat" expected below shows that the
    // client reports the server's choice and not simply its own first offer.
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*echo, "/echo"), &protocols));
    // init() only starts the connection; the open report needs the main queue to be drained, which
    // has not happened yet.
    EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CONNECTING);
    EXPECT_EQ(socket.ws->getProtocol(), "");

    // Sent while connecting: logged and lost, never queued.
    ::testing::internal::CaptureStdout();
    socket.ws->send("too early");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Couldn't send message since websocket wasn't opened!\n");

    ASSERT_TRUE(pumpUntil(recorder, "open"));
    EXPECT_EQ(recorder.protocolAtOpen, "chat");
    EXPECT_EQ(recorder.stateAtOpen, WebSocket::State::OPEN);
    EXPECT_EQ(socket.ws->getBufferedAmount(), 0u);
    EXPECT_EQ(socket.ws->getExtensions(), "");

    socket.ws->send("hello");
    const unsigned char bytes[] = {0, 1, 254, 255};
    socket.ws->send(bytes, sizeof bytes);
    socket.ws->send("");
    socket.ws->send(std::string("a\0b", 3));
    // Echoes come back in the order sent, so waiting for the last one is enough before the whole
    // record is compared. The s suffix keeps the NUL in the expected text.
    ASSERT_TRUE(pumpUntil(recorder, "text:a\0b"s));
    // The bytes 0, 1, 254, 255 appear as "0001feff", and the empty message still brings a report
    // of its own, "text:" with nothing after it.
    EXPECT_EQ(recorder.joined(), "open,text:hello,binary:0001feff,text:,text:a\0b"s);
    EXPECT_EQ(socket.ws->getUnsentAmount(), 0u) << "every message written is counted out";

    // The code and reason are not sent: the server sees a plain 1000.
    socket.ws->closeAsync(4001, "x");
    // The state changes within the call, before the server has answered. That is what makes the
    // second closeAsync() below log a line instead of starting another close.
    EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CLOSING);
    ::testing::internal::CaptureStdout();
    socket.ws->closeAsync();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("was closed, no need to close it again!"),
              std::string::npos);
    ASSERT_TRUE(pumpUntil(recorder, "close"));
    EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CLOSED);
    EXPECT_FALSE(recorder.has("error:2"));

    Recorder last;
    SocketRef probe;
    // A second connection asks the server how the previous one ended. The answer is the code, a
    // space and the reason, so "1000 " with nothing after it shows that neither 4001 nor "x" went
    // out.
    ASSERT_TRUE(probe.ws->init(last, wsUrl(*echo, "/last-close")));
    ASSERT_TRUE(pumpUntil(last, "text:1000 "));
}

TEST_F(WebSocketTest, LargeMessagesCrossWhole) {
    REQUIRE_NODE_PEER(echo);
    Recorder recorder;
    SocketRef socket;
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*echo, "/echo")));
    ASSERT_TRUE(pumpUntil(recorder, "open"));
    // 3145735 bytes, an odd size, so the message does not divide evenly into blocks of any even
    // size and its last piece is a partial one.
    const std::string big(3 * 1024 * 1024 + 7, 'q');
    socket.ws->send(big);
    ASSERT_TRUE(pumpUntil(recorder, "text:" + big));
}

// A large message to a slow reader: what its socket has taken leaves the unsent count as it goes,
// long before the message's end, and the message arrives whole.
TEST_F(WebSocketTest, TheUnsentCountFallsAsASlowReaderTakesAMessage) {
    REQUIRE_NODE_PEER(echo);
    PeerProcess slow({"python3", KELVO_SOURCE_DIR "/tests/peers/throttle_proxy.py", std::to_string(echo->port()),
                      std::to_string(2 << 20)});
    KELVO_REQUIRE_PEER(slow);
    Recorder recorder;
    SocketRef socket;
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(slow, "/echo")));
    ASSERT_TRUE(pumpUntil(recorder, "open"));
    const std::string big(12u << 20, 'z');
    socket.ws->send(big);
    const auto until = std::chrono::steady_clock::now() + 20s;
    size_t unsent = big.size();
    // Polls without draining the main queue, so the count has to fall without help from this
    // thread. The loop stops at the first value below the full 12582912 bytes, or after 20
    // seconds.
    while (unsent == big.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
        unsent = socket.ws->getUnsentAmount();
    }
    EXPECT_LT(unsent, big.size());
    // If the count dropped in one step at the end, the first changed value seen would be 0, so a
    // value strictly between the two bounds shows gradual progress.
    EXPECT_GT(unsent, 0u) << "the count fell only when the whole message was written";
    // The longer limit allows for the relay slowing the message down.
    ASSERT_TRUE(pumpUntil(recorder, "text:" + big, 60s));
    EXPECT_EQ(socket.ws->getUnsentAmount(), 0u);
}

// How each way of ending reaches the listener: only failures bring an onError, and exactly one
// onClose always comes last.
TEST_F(WebSocketTest, EndingsFromEitherSide) {
    REQUIRE_NODE_PEER(echo);
    struct Case {
        const char *name;
        const char *message; // sent once open; null: none
        const char *expected;
    };
    const Case cases[] = {
        {"server close", "close", "open,close"},
        {"dropped link", "drop", "open,error:2,close"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        SocketRef socket;
        ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*echo, "/echo")));
        ASSERT_TRUE(pumpUntil(recorder, "open"));
        // The text is a command to the peer: "close" makes it close the WebSocket, "drop" makes it
        // cut the link. Only the second counts as a failure.
        socket.ws->send(c.message);
        ASSERT_TRUE(pumpUntil(recorder, "close"));
        pumpFor(100ms);
        EXPECT_EQ(recorder.joined(), c.expected);
        EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CLOSED);
        ::testing::internal::CaptureStdout();
        socket.ws->send("after the end");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Couldn't send message since websocket wasn't opened!\n");
    }
}

TEST_F(WebSocketTest, ConnectionsThatNeverOpen) {
    const int closedPort = kelvo::testing::freeLoopbackPort();
    struct Case {
        std::string url;
    };
    const std::vector<std::string> urls = {
        "ws://127.0.0.1:" + std::to_string(closedPort) + "/",
        "http://127.0.0.1:" + std::to_string(closedPort) + "/",
        "ws://",
        "not a url",
    };
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        Recorder recorder;
        SocketRef socket;
        ::testing::internal::CaptureStdout();
        // init() returns true even for text that is no url. The failure arrives later through the
        // main queue, as onError followed by onClose, just as for a refused connection.
        ASSERT_TRUE(socket.ws->init(recorder, url));
        ASSERT_TRUE(pumpUntil(recorder, "close"));
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(":( Websocket Failed With Error "), std::string::npos);
        EXPECT_EQ(recorder.joined(), "error:2,close");
    }

    // An empty url creates nothing: the socket stays CONNECTING, sends are refused, closing does nothing.
    Recorder recorder;
    SocketRef socket;
    EXPECT_FALSE(socket.ws->init(recorder, ""));
    EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CONNECTING);
    // The refused init() has not taken the recorder as delegate, so there is nothing for it to
    // report to.
    EXPECT_EQ(socket.ws->getDelegate(), nullptr);
    ::testing::internal::CaptureStdout();
    socket.ws->send("x");
    socket.ws->closeAsync();
    // One line is expected although two calls were made: send() logs its refusal, while
    // closeAsync() on a socket that was never started prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Couldn't send message since websocket wasn't opened!\n");
    pumpFor(50ms);
    EXPECT_EQ(recorder.joined(), "");
}

TEST_F(WebSocketTest, ClosingWhileConnectingEndsWithOneClose) {
    REQUIRE_NODE_PEER(echo);
    Recorder recorder;
    SocketRef socket;
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*echo, "/echo")));
    socket.ws->closeAsync();
    ASSERT_TRUE(pumpUntil(recorder, "close"));
    pumpFor(200ms);
    // The handshake may or may not finish before the close takes effect, so both "close" and
    // "open,close" are accepted. Only the last five characters, the length of "close", are
    // compared.
    EXPECT_EQ(recorder.joined().substr(recorder.joined().size() - 5), "close");
    EXPECT_FALSE(recorder.has("error:2"));
}

TEST_F(WebSocketTest, ReportsInFlightReachNothingOnceTheSocketIsGone) {
    REQUIRE_NODE_PEER(echo);
    Recorder recorder;
    // Held by a plain pointer instead of a SocketRef because the release has to happen in the
    // middle of the test.
    auto *ws = new WebSocket;
    ASSERT_TRUE(ws->init(recorder, wsUrl(*echo, "/echo")));
    ASSERT_TRUE(pumpUntil(recorder, "open"));
    for (int i = 0; i < 20; ++i) {
        ws->send("m" + std::to_string(i));
    }
    // Sleeping without draining is the point: the echoes pile up undelivered, so the release below
    // happens with reports still queued for this socket.
    std::this_thread::sleep_for(100ms); // the echoes wait in the main queue
    const size_t live = WebSocket::liveSocketsForTesting().size();
    ws->release();
    EXPECT_EQ(WebSocket::liveSocketsForTesting().size(), live - 1);
    pumpFor(200ms);
    // None of the 20 echoes arrives, and no close either: releasing a socket ends its reports
    // silently.
    EXPECT_EQ(recorder.joined(), "open");

    // And one destroyed while it is still connecting.
    Recorder second;
    ws = new WebSocket;
    ASSERT_TRUE(ws->init(second, wsUrl(*echo, "/echo")));
    // Released without a single drain, so no report can have been delivered before. Even the
    // failure or close of the unfinished connection must stay unheard.
    ws->release();
    pumpFor(200ms);
    EXPECT_EQ(second.joined(), "");
}

// Frames and handshakes a client must refuse, each as a failure; and odd but valid texts.
TEST_F(WebSocketTest, HostileServers) {
    KELVO_REQUIRE_PEER(*raw);
    struct Case {
        const char *path;
        const char *expected;
    };
    // The expected record tells where the refusal falls. Cases with "open" pass the handshake and
    // fail on a later frame; cases without it fail in the handshake itself, so the listener must
    // never be told that the socket opened.
    const Case cases[] = {
        {"/masked-ping", "open,error:2,close"},     {"/fragmented-ping", "open,error:2,close"},
        {"/bad-close-code", "open,error:2,close"},  {"/bad-utf8", "open,error:2,close"},
        {"/reserved-opcode", "open,error:2,close"}, {"/bad-accept", "error:2,close"},
        {"/unoffered-protocol", "error:2,close"},   {"/not-websocket", "error:2,close"},
        {"/oversize", "open,error:2,close"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Recorder recorder;
        SocketRef socket;
        ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*raw, c.path)));
        ASSERT_TRUE(pumpUntil(recorder, "close")) << recorder.joined();

        pumpFor(20ms);
        EXPECT_EQ(recorder.joined(), c.expected);
    }

    Recorder recorder;
    SocketRef socket;
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*raw, "/nul-text")));
    // The binary message comes last in the expected record, so once it is there the texts before
    // it have been delivered too. The text with a NUL inside and the empty text must both arrive
    // without an error.
    ASSERT_TRUE(pumpUntil(recorder, "binary:00ff"));
    EXPECT_EQ(recorder.joined(), "open,text:a\0b,text:,binary:00ff"s);
}

TEST_F(WebSocketTest, AServerThatNeverAnswersTheCloseIsDropped) {
    KELVO_REQUIRE_PEER(*raw);
    Recorder recorder;
    SocketRef socket;
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*raw, "/no-close-answer")));
    ASSERT_TRUE(pumpUntil(recorder, "open"));
    const auto start = std::chrono::steady_clock::now();
    socket.ws->closeAsync();
    // The wait allows 10 seconds, more than the 8 asserted below, so a close that comes slightly
    // late fails on its measured time rather than as a missing event.
    ASSERT_TRUE(pumpUntil(recorder, "close", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // Giving up on a server that does not answer our close is still a close, so no error is
    // reported.
    EXPECT_EQ(recorder.joined(), "open,close");
}

TEST_F(WebSocketTest, AServerThatAnswersTheCloseButKeepsTheLinkIsDropped) {
    KELVO_REQUIRE_PEER(*raw);
    // The closing handshake completes; the link's teardown then waits for the server. Closes 4 ms
    // apart meet the socket's 250 ms watchdog at every point of its period: where a close timer of
    // the stream's own fired first, a debug build of Beast aborted (in most runs of this test).
    constexpr int kSockets = 64;
    // Both vectors get their full size here and must not grow: each running socket reports to a
    // recorder by reference, and copying a SocketRef would release its socket twice.
    std::vector<Recorder> recorders(kSockets);
    std::vector<SocketRef> sockets(kSockets);
    for (int i = 0; i < kSockets; ++i) {
        ASSERT_TRUE(sockets[i].ws->init(recorders[i], wsUrl(*raw, "/close-kept-open")));
    }
    // All sockets are open before the clock starts, so connection time is not counted and the
    // spacing of the closes below is not disturbed by handshakes.
    for (int i = 0; i < kSockets; ++i) {
        ASSERT_TRUE(pumpUntil(recorders[i], "open"));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSockets; ++i) {
        sockets[i].ws->closeAsync();
        // 64 closes 4 ms apart spread over about 256 ms, just more than one 250 ms watchdog
        // period, which is how they meet every point of it. Draining meanwhile lets sockets that
        // finish early report.
        pumpFor(4ms);
    }
    for (int i = 0; i < kSockets; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pumpUntil(recorders[i], "close", 10s));
        EXPECT_EQ(recorders[i].joined(), "open,close");
    }
    // The bound covers all 64 sockets together, so they have to time out side by side; waiting for
    // them one after another would soon exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// A close asked while a large message is stuck on its way to a server that reads nothing: the
// close bound holds all the same, although the server keeps the link.
TEST_F(WebSocketTest, ACloseDuringAStuckWriteEndsWithinTheCloseBound) {
    KELVO_REQUIRE_PEER(*raw);
    Recorder recorder;
    SocketRef socket;
    ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*raw, "/unread")));
    ASSERT_TRUE(pumpUntil(recorder, "open"));
    constexpr size_t kBig = 64u << 20;
    socket.ws->send(std::string(kBig, 'x'));
    pumpFor(300ms);
    // What the kernel's buffers took is gone from the count; most of the message is not.
    EXPECT_GT(socket.ws->getUnsentAmount(), kBig / 2);
    const auto start = std::chrono::steady_clock::now();
    socket.ws->closeAsync();
    EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CLOSING);
    ASSERT_TRUE(pumpUntil(recorder, "close", 15s)) << recorder.joined();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_EQ(recorder.joined(), "open,close");
    EXPECT_EQ(socket.ws->getReadyState(), WebSocket::State::CLOSED);
}

// A server that starts the closing handshake and, once our Close has answered its own, drops the
// link (over TLS without a close notice, as many servers do) or resets it, or that drops it right
// after its Close, before ours can arrive: the server ended the WebSocket, so it is a clean close,
// with no error and no error line.
TEST_F(WebSocketTest, AServerThatClosesThenDropsTheLinkClosesCleanly) {
    KELVO_REQUIRE_PEER(*raw);
    struct Case {
        const char *scheme;
        PeerProcess *peer;
        const char *path;
    };
    const char *paths[] = {"/close-then-drop", "/close-then-reset", "/close-and-drop"};
    std::vector<Case> cases;
    for (const char *path : paths) {
        cases.push_back({"ws", raw, path});
    }
    // Without certificates there is no TLS peer. The plain cases still run, and the test ends as
    // skipped with the reason, so the gap shows in the results.
    if (rawSecure != nullptr) {
        KELVO_REQUIRE_PEER(*rawSecure);
        for (const char *path : paths) {
            cases.push_back({"wss", rawSecure, path});
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.path);
        // Whether our Close or the dropped link gets through first can differ from one connection
        // to the next, so each case is repeated to meet more than one order of events.
        for (int round = 0; round < 5; ++round) {
            Recorder recorder;
            SocketRef socket;
            ::testing::internal::CaptureStdout();
            ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*c.peer, c.path, "127.0.0.1", c.scheme), nullptr,
                                        certs->ok() ? certs->caPem.string() : ""));
            // The result is kept and asserted only after the capture has been ended. A failed
            // ASSERT returns from the test, and a capture left open would break the next
            // CaptureStdout().
            const bool closed = pumpUntil(recorder, "close");
            const std::string out = ::testing::internal::GetCapturedStdout();
            ASSERT_TRUE(closed) << recorder.joined();
            pumpFor(20ms);
            EXPECT_EQ(recorder.joined(), "open,close");
            EXPECT_EQ(out, "");
        }
    }
    if (rawSecure == nullptr) {
        GTEST_SKIP() << "wss untested: " << certs->error;
    }
}

TEST_F(WebSocketTest, SecureConnectionsVerifyThePeerAndItsName) {
    if (!certs->ok()) {
        GTEST_SKIP() << certs->error;
    }
    REQUIRE_NODE_PEER(secure);
    // Both names lead to the loopback peer, so the cases below reach the same server and differ
    // only in the name being verified. The mapping is set by a static function and not tied to a
    // socket, which is why it is set again at the end.
    WebSocket::setHostAddressForTesting("brannick.test", "127.0.0.1");
    WebSocket::setHostAddressForTesting("wrong.test", "127.0.0.1");
    struct Case {
        const char *name;
        std::string host;
        std::string ca;
        const char *expected;
    };
    // Trust and name are checked separately: "wrong.test" comes with the right CA and fails on its
    // name alone, while "another CA" uses an address that passes in the first row and fails on
    // trust alone.
    const std::vector<Case> cases = {
        {"test CA as PEM", "127.0.0.1", certs->caPem.string(), "open"},
        {"test CA as DER, by name", "brannick.test", certs->caDer.string(), "open"},
        {"another CA", "127.0.0.1", certs->otherCaDer.string(), "error:2,close"},
        {"a name the certificate lacks", "wrong.test", certs->caPem.string(), "error:2,close"},
        {"system anchors only", "localhost", "", "error:2,close"},
        {"a CA file that is not there", "127.0.0.1", (certDir->path() / "missing.pem").string(), "error:2,close"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        SocketRef socket;
        // A CA file that cannot be found does not make init() fail either; it surfaces as an error
        // report like the other refusals.
        ASSERT_TRUE(socket.ws->init(recorder, wsUrl(*secure, "/echo", c.host, "wss"), nullptr, c.ca));
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address. A case expected to fail waits for its final event, so its whole
        // record is in when it is compared.
        ASSERT_TRUE(pumpUntil(recorder, c.expected == std::string("open") ? "open" : "close"));
        EXPECT_EQ(recorder.joined(), c.expected);
        if (recorder.has("open")) {
            // An echo through the accepted connections shows that data crosses the TLS link both
            // ways, beyond the handshake succeeding.
            socket.ws->send("secret");
            ASSERT_TRUE(pumpUntil(recorder, "text:secret"));
            socket.ws->closeAsync();
            ASSERT_TRUE(pumpUntil(recorder, "close"));
        }
    }
    WebSocket::setHostAddressForTesting("brannick.test", "");
    WebSocket::setHostAddressForTesting("wrong.test", "");
}

} // namespace
