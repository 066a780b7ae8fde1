// The script class WebSocket against the npm ws peer, with the main queue and the autorelease pool
// pumped as frames would: construction rules, subprotocols, what send sends, the close forms and
// their keep-alive, event objects, missing handlers, collection after a close, and reports that
// come after the engine was cleaned up.
#include "kelvo/scripting/js-bindings/manual/jsb_websocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/network/WebSocket.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::PeerProcess;

// log: every event as "type" (messages as "message:<text>" or "binary:<byte count>:<bytes>");
// refs: the keep-alive calls close() makes through jsb.
const char *kPrelude = R"(
var log = [], refs = [];
var jsb = {
  registerNativeRef: function (owner, target) { refs.push('reg'); },
  unregisterNativeRef: function (owner, target) { refs.push('unreg'); },
};
function track(ws) {
  ws.onopen = function (e) { log.push(e.type === 'open' && e.target === ws && this === ws ? 'open:' + ws.protocol : 'bad open'); };
  ws.onmessage = function (e) {
    if (typeof e.data === 'string') { log.push('message:' + e.data); return; }
    log.push('binary:' + e.data.byteLength + ':' + Array.prototype.join.call(new Uint8Array(e.data), '.'));
  };
  ws.onerror = function (e) { log.push(e.type === 'error' && e.target === ws ? 'error' : 'bad error'); };
  ws.onclose = function (e) { log.push(e.type === 'close' && e.target === ws ? 'close' : 'bad close'); };
  return ws;
}
)";

// Keeps one ws server for the suite and starts a new engine per test. Socket reports reach the
// script's handlers through the main queue, which pumpOnce runs, so between an eval and the next
// pump call a test sees the state that eval left.
class JsbWebSocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (kelvo::testing::missingNodePackage("ws").empty()) {
            peer = new PeerProcess(kelvo::testing::nodePeerCommand("ws_peer.js"));
        }
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override { startEngine(); }
    void TearDown() override {
        // Sockets still open at cleanup report their close later; pumping here lets those reports
        // through before the next test starts its engine and counts live sockets.
        se::ScriptEngine::getInstance()->cleanup();
        pumpFor(50ms);
    }
    void startEngine() {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(register_all_websocket);
        ASSERT_TRUE(engine->start());
        eval(kPrelude);
        if (peer != nullptr && peer->running()) {
            eval("var base = 'ws://127.0.0.1:" + std::to_string(peer->port()) + "';");
        }
    }

    static void drainPool() {
        if (auto *stack = kelvo::ReleasePoolStack::getInstance()) {
            if (auto *pool = stack->currentPool()) {
                pool->clear();
            }
        }
    }
    static void pumpOnce() {
        kelvo::platform::main_queue::drain();
        drainPool();
    }
    static void pumpFor(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            pumpOnce();
            std::this_thread::sleep_for(1ms);
        }
    }
    // Evaluates script in every round, so the engine must be running; after a cleanup only pumpFor
    // can be used. The condition is tested before the clock, so it is evaluated at least once, and
    // one that already holds returns without pumping.
    bool pumpUntil(const std::string &condition, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!check(condition)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            pumpOnce();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    std::string str(const std::string &code) { return eval("String(" + code + ")").toString(); }
    bool check(const std::string &condition) { return eval("!!(" + condition + ")").toBoolean(); }
    std::string events() { return str("log.join()"); }

    static PeerProcess *peer;
};

PeerProcess *JsbWebSocketTest::peer = nullptr;

#define REQUIRE_WS_PEER()                                                                                              \
    do {                                                                                                               \
        if (peer == nullptr) {                                                                                         \
            GTEST_SKIP() << kelvo::testing::missingNodePackage("ws");                                                  \
        }                                                                                                              \
        KELVO_REQUIRE_PEER(*peer);                                                                                     \
    } while (0)

TEST_F(JsbWebSocketTest, ConstructionRulesAndConstants) {
    EXPECT_TRUE(check("WebSocket.CONNECTING === 0 && WebSocket.OPEN === 1 && WebSocket.CLOSING === 2 && "
                      "WebSocket.CLOSED === 3"));
    ::testing::internal::CaptureStderr();
    // An empty url fails the construction, yet gives an object whose _ctor runs.
    eval("var ctorRan = 0; WebSocket.prototype._ctor = function () { ctorRan++; };"
         "var failed = new WebSocket('');");
    // 0 and 4 lie just outside the accepted range of 1 to 3 arguments. Each call has its own try
    // so that both messages get logged.
    eval("try { new WebSocket(); } catch (e) {} try { new WebSocket('a', 'b', 'c', 'd'); } catch (e) {}");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WebSocket init failed!"), std::string::npos) << err;
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1<= and <=3"), std::string::npos) << err;
    EXPECT_NE(err.find("wrong number of arguments: 4, was expecting 1<= and <=3"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to invoke WebSocket_constructor"), std::string::npos) << err;
    EXPECT_TRUE(check("typeof failed === 'object' && ctorRan >= 1"));
    EXPECT_TRUE(check("failed.OPEN === undefined"));
    eval("delete WebSocket.prototype._ctor;");
}

TEST_F(JsbWebSocketTest, SubprotocolsAndWhatSendSends) {
    REQUIRE_WS_PEER();
    // protocols is script source pasted in as the second constructor argument; opened is the
    // expected log entry, made of 'open:' and the protocol the socket then reports.
    struct Case {
        const char *protocols;
        const char *opened;
    };
    // The server settles on 'chat' when it is offered, even as the second of a list. 'superchat'
    // alone and the number 7 still connect, but with an empty protocol.
    const Case cases[] = {
        {"['superchat', 'chat']", "open:chat"},
        {"'chat'", "open:chat"},
        {"'superchat'", "open:"},
        {"7", "open:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocols);
        eval(std::string("log = []; var ws = track(new WebSocket(base + '/echo', ") + c.protocols + "));");
        // Nothing has been pumped since the construction, so the socket must still be connecting
        // and no protocol can be known yet.
        EXPECT_TRUE(check("ws.url === base + '/echo' && ws.URL === ws.url && ws.protocol === ''"));
        EXPECT_TRUE(check("ws.readyState === WebSocket.CONNECTING && ws.bufferedAmount === 0 && ws.extensions === ''"));
        ASSERT_TRUE(pumpUntil("log.length > 0"));
        EXPECT_EQ(events(), c.opened);
        eval("ws.close();");
        // Waiting for the close matters because ws and log are reused: a late entry would
        // otherwise land in the next case's log.
        ASSERT_TRUE(pumpUntil("log.indexOf('close') >= 0"));
    }

    eval("log = []; var ws = track(new WebSocket(base + '/echo'));");
    ASSERT_TRUE(pumpUntil("log.length > 0"));
    EXPECT_TRUE(check("ws.readyState === WebSocket.OPEN"));
    eval(R"(
      ws.send('text');
      ws.send('');
      ws.send('a\0b');
      var bytes = new Uint8Array([9, 8, 7, 6, 5]);
      ws.send(bytes.buffer);
      ws.send(bytes.subarray(1, 3));
      ws.send({});
      ws.send(42);
      ws.send(null);
      ws.send(undefined);
      ws.send('x\ud800y');
      ws.send('last');
    )");
    // A text frame holds UTF-8: the lone surrogate went as U+FFFD.
    ASSERT_TRUE(pumpUntil("log.indexOf('message:last') >= 0"));
    // The length is given because the text holds a NUL byte after 'message:a', where a plain C
    // string would end. The 108 counts bytes: U+FFFD takes three of them, EF BF BD, so
    // 'message:x', these three and 'y' make 13.
    EXPECT_EQ(events(), std::string("open:,message:text,message:,message:a\0b,binary:5:9.8.7.6.5,binary:2:8.7,binary:0:,"
                                    "message:x\xEF\xBF\xBDy,message:last",
                                    108));
    ::testing::internal::CaptureStderr();
    eval("try { ws.send(); } catch (e) {} try { ws.send('a', 'b'); } catch (e) {}");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1"), std::string::npos) << err;
    EXPECT_NE(err.find("wrong number of arguments: 2, was expecting 1"), std::string::npos) << err;
}

TEST_F(JsbWebSocketTest, CloseFormsAndTheirKeepAlive) {
    REQUIRE_WS_PEER();
    struct Case {
        const char *call;
        bool closes;
    };
    // Accepted are no argument, a string, a number, or a number with a string. A boolean and a
    // third argument are refused, and the socket then has to stay open.
    const Case cases[] = {
        {"ws.close()", true},          {"ws.close('reason')", true}, {"ws.close(4001)", true},
        {"ws.close(4001, 'x')", true}, {"ws.close(true)", false},    {"ws.close(1000, 'a', 'b')", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        eval("log = []; refs = []; var ws = track(new WebSocket(base + '/echo'));");
        ASSERT_TRUE(pumpUntil("log.length > 0"));
        eval(c.call);
        // Read without pumping in between: an accepted close() moves the state to CLOSING (2)
        // within the call, while a refused one leaves it at OPEN (1).
        EXPECT_EQ(str("ws.readyState"), c.closes ? "2" : "1");
        if (c.closes) {
            ASSERT_TRUE(pumpUntil("log.indexOf('close') >= 0"));
            EXPECT_EQ(events(), "open:,close");
            // refs was emptied for this case, so the pair stands for one registration by close()
            // and one release by the time the close report was handled.
            EXPECT_EQ(str("refs.join()"), "reg,unreg");
            EXPECT_EQ(str("ws.readyState"), "3");
            // A close after the close report holds nothing: no report would ever end it.
            eval("ws.close();");
            EXPECT_EQ(str("refs.join()"), "reg,unreg");
        } else {
            // A close that was started after all would show up within these 100 ms. The plain
            // close() then ends the socket before the next case reuses the log.
            pumpFor(100ms);
            EXPECT_EQ(events(), "open:");
            eval("ws.close();");
            ASSERT_TRUE(pumpUntil("log.indexOf('close') >= 0"));
        }
    }
    // The server sees a plain 1000 whatever the script gave.
    eval("log = []; var probe = track(new WebSocket(base + '/last-close'));");
    ASSERT_TRUE(pumpUntil("log.indexOf('message:1000 ') >= 0"));
}

TEST_F(JsbWebSocketTest, FailuresAndMissingHandlers) {
    const int closedPort = kelvo::testing::freeLoopbackPort();
    // Only onclose is set. The error report comes first, finds no onerror and logs that, and this
    // must not keep the close report from arriving.
    eval("log = []; var ws = new WebSocket('ws://127.0.0.1:" + std::to_string(closedPort) +
         "/'); ws.onclose = function () { log.push('close:' + ws.readyState); };");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pumpUntil("log.length > 0"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A line of its own: what is logged next starts on the next line.
    EXPECT_NE(err.find("Can't get onerror function!\n"), std::string::npos) << err;
    EXPECT_EQ(events(), "close:3");
}

TEST_F(JsbWebSocketTest, AClosedSocketIsCollected) {
    REQUIRE_WS_PEER();
    // Later counts are compared with this start value, so the test does not depend on what earlier
    // ones left alive.
    const size_t before = kelvo::network::WebSocket::liveSocketsForTesting().size();
    // ws is local to a function that has returned, so no script variable holds it. Its handlers
    // refer back to it, a cycle the collector can free. Two of them replace those from track(),
    // which leaves onclose and onerror in place.
    eval("log = []; (function () { var ws = track(new WebSocket(base + '/echo'));"
         "  ws.onopen = function () { log.push('open'); ws.send('bye'); };"
         "  ws.onmessage = function () { log.push('message'); ws.close(); }; })();");
    // In flight it survives collections: nothing but its pins hold it.
    eval("forceGC();");
    ASSERT_TRUE(pumpUntil("log.indexOf('close') >= 0"));
    EXPECT_EQ(events(), "open,message,close");
    // The close report alone frees nothing: the native socket lives on until its script object is
    // collected.
    EXPECT_EQ(kelvo::network::WebSocket::liveSocketsForTesting().size(), before + 1);
    // A collection can leave work for the message loop or the main queue, so each round forces one
    // and then runs both. Three rounds are the limit, and the loop stops as soon as the count is
    // back.
    for (int i = 0; i < 3 && kelvo::network::WebSocket::liveSocketsForTesting().size() > before; ++i) {
        eval("forceGC();");
        se::ScriptEngine::getInstance()->pumpMessageLoop();
        pumpFor(20ms);
    }
    EXPECT_EQ(kelvo::network::WebSocket::liveSocketsForTesting().size(), before);

    // One that failed goes the same way.
    eval("log = []; (function () { track(new WebSocket('ws://127.0.0.1:" +
         std::to_string(kelvo::testing::freeLoopbackPort()) + "/')); })();");
    ASSERT_TRUE(pumpUntil("log.indexOf('close') >= 0"));
    EXPECT_EQ(events(), "error,close");
    for (int i = 0; i < 3 && kelvo::network::WebSocket::liveSocketsForTesting().size() > before; ++i) {
        eval("forceGC();");
        se::ScriptEngine::getInstance()->pumpMessageLoop();
        pumpFor(20ms);
    }
    EXPECT_EQ(kelvo::network::WebSocket::liveSocketsForTesting().size(), before);
}

TEST_F(JsbWebSocketTest, ReportsAfterACleanupTouchNoScriptObject) {
    REQUIRE_WS_PEER();
    const size_t before = kelvo::network::WebSocket::liveSocketsForTesting().size();
    eval("log = []; var a = track(new WebSocket(base + '/echo'));");
    ASSERT_TRUE(pumpUntil("log.length > 0"));
    // At cleanup a is open with a message under way and b is still connecting, so what either
    // socket has to report comes in after the engine is gone.
    eval("a.send('late'); var b = track(new WebSocket(base + '/echo'));");
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->cleanup();
    // pumpUntil is no use here, as it would evaluate script without an engine; a fixed time has to
    // do.
    pumpFor(500ms);
    // Both sockets were closed by their finalizers and are gone once their close reports came.
    EXPECT_EQ(kelvo::network::WebSocket::liveSocketsForTesting().size(), before);
    // The prelude and base are set up again because the new engine has none of the old one's
    // variables. A full echo over a fresh socket then shows that the class still works in the
    // second engine.
    startEngine();
    eval("log = []; var c = track(new WebSocket(base + '/echo'));");
    ASSERT_TRUE(pumpUntil("log.length > 0"));
    eval("c.send('again');");
    ASSERT_TRUE(pumpUntil("log.indexOf('message:again') >= 0"));
}

} // namespace
