// The script class SocketIO against socket.io 1.7.4 and 0.9.19 on loopback, with the scheduler
// and the main queue pumped as frames would: connect's argument rules, handler registration,
// event data (null for empty), emit forms, errors before the server confirmed, tag, and the
// disconnect report of a close.
#include "kelvo/scripting/js-bindings/manual/jsb_socketio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/network/HttpClient.h"
#include "kelvo/network/SocketIO.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::PeerProcess;

// jsb keeps handlers alive as the runtime's adapter does; log records what handlers see.
const char *kPrelude = R"(
var log = [];
var kept = [];
var jsb = {
  registerNativeRef: function (owner, target) { kept.push([owner, target]); },
  unregisterNativeRef: function () {},
};
function show(v) { return v === null ? 'null' : typeof v === 'string' ? v : typeof v; }
function track(s, names) {
  names.forEach(function (n) { s.on(n, function (d) { log.push(n + ':' + show(d) + (this === s ? '' : ' bad this')); }); });
  return s;
}
)";

// One server process per protocol serves the whole suite, while the script engine and the
// scheduler are made anew for each test. A test alternates between eval, which runs script, and
// the pump helpers, which let network reports in, and then reads the script's log.
class JsbSocketIOTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (kelvo::testing::missingNodePackage("sio17").empty()) {
            peer17 = new PeerProcess(kelvo::testing::nodePeerCommand("socketio_peer.js", {"17"}));
        }
        if (kelvo::testing::missingNodePackage("sio09").empty()) {
            peer09 = new PeerProcess(kelvo::testing::nodePeerCommand("socketio_peer.js", {"09"}));
        }
    }
    static void TearDownTestSuite() {
        delete peer17;
        delete peer09;
        peer17 = peer09 = nullptr;
    }
    void SetUp() override {
        scheduler = std::make_shared<kelvo::Scheduler>();
        // HttpClient and SocketIO get the same scheduler that pumpOnce updates; otherwise the work
        // they schedule would not advance with the test's pumping.
        kelvo::network::HttpClient::getInstance()->setSchedulerForTesting(scheduler);
        kelvo::network::SocketIO::getInstance()->setSchedulerForTesting(scheduler);
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // The class registration is queued before start() and the prelude is evaluated after it,
        // since script can run only in a started engine.
        engine->queueRegisterCallback(register_all_socketio);
        ASSERT_TRUE(engine->start());
        eval(kPrelude);
        // sio17 and sio09 exist in the script only when their server runs, so a test that uses one
        // must pass REQUIRE_SIO_PEER first.
        if (peer17 != nullptr && peer17->running()) {
            eval("var sio17 = 'ws://127.0.0.1:" + std::to_string(peer17->port()) + "';");
        }
        if (peer09 != nullptr && peer09->running()) {
            eval("var sio09 = 'ws://127.0.0.1:" + std::to_string(peer09->port()) + "';");
        }
    }
    void TearDown() override {
        // The engine goes first, and the pumping after it gives sockets that are still open time
        // to finish closing while the test scheduler is still set. Only then are the singletons
        // detached from it.
        se::ScriptEngine::getInstance()->cleanup();
        pumpFor(300ms);
        kelvo::network::HttpClient::getInstance()->setSchedulerForTesting(nullptr);
        kelvo::network::SocketIO::getInstance()->setSchedulerForTesting(nullptr);
    }

    // One frame: the scheduler, then the tasks queued for the main thread, then the autorelease
    // pool, so that objects either of them autoreleased are let go in the same frame. With no
    // stack or no current pool the last step is skipped.
    void pumpOnce(float dt) {
        scheduler->update(dt);
        kelvo::platform::main_queue::drain();
        if (auto *stack = kelvo::ReleasePoolStack::getInstance()) {
            if (auto *pool = stack->currentPool()) {
                pool->clear();
            }
        }
    }
    // Tests the condition before the first pump, so one that already holds returns at once, and
    // again after each frame. isValid() comes first because check() needs a running engine. Past
    // the limit it returns false, which the callers' ASSERT_TRUE turns into a failure.
    bool pumpUntil(const std::string &condition, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        auto last = std::chrono::steady_clock::now();
        while (!(se::ScriptEngine::getInstance()->isValid() && check(condition))) {
            const auto now = std::chrono::steady_clock::now();
            if (now > until) {
                return false;
            }
            pumpOnce(std::chrono::duration<float>(now - last).count());
            last = now;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    void pumpFor(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until) {
            const auto now = std::chrono::steady_clock::now();
            pumpOnce(std::chrono::duration<float>(now - last).count());
            last = now;
            std::this_thread::sleep_for(2ms);
        }
    }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    std::string str(const std::string &code) { return eval("String(" + code + ")").toString(); }
    bool check(const std::string &condition) { return eval("!!(" + condition + ")").toBoolean(); }
    std::string events() { return str("log.join('|')"); }

    std::shared_ptr<kelvo::Scheduler> scheduler;
    static PeerProcess *peer17;
    static PeerProcess *peer09;
};

PeerProcess *JsbSocketIOTest::peer17 = nullptr;
PeerProcess *JsbSocketIOTest::peer09 = nullptr;

// Must stand in the test body itself, because GTEST_SKIP returns from the function it is written
// in. The peer pointer is null when its node package was missing at suite setup.
#define REQUIRE_SIO_PEER(peer, package)                                                                                \
    do {                                                                                                               \
        if ((peer) == nullptr) {                                                                                       \
            GTEST_SKIP() << kelvo::testing::missingNodePackage(package);                                               \
        }                                                                                                              \
        KELVO_REQUIRE_PEER(*(peer));                                                                                   \
    } while (0)

TEST_F(JsbSocketIOTest, ArgumentRules) {
    ::testing::internal::CaptureStderr();
    // Each failing call has its own try, so an exception from one does not keep the next from
    // running. The last call stands outside: close() without arguments must succeed, and its
    // result is kept for a check below.
    eval("try { SocketIO.connect(); } catch (e) {}"
         "try { SocketIO.connect('a', 'b', 'c', 'd'); } catch (e) {}"
         "try { SocketIO.close(1); } catch (e) {}"
         "var closed = SocketIO.close();");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("JSB SocketIO.connect: Wrong number of arguments"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to invoke SocketIO_connect"), std::string::npos) << err;
    EXPECT_NE(err.find("Wrong number of arguments: 1, expected: 0"), std::string::npos) << err;
    EXPECT_TRUE(check("closed === undefined"));
    EXPECT_TRUE(check("typeof SocketIO === 'function' && typeof SocketIO.prototype.emit === 'function'"));
}

TEST_F(JsbSocketIOTest, EventsDataAndEmitForms) {
    REQUIRE_SIO_PEER(peer17, "sio17");
    // track() already puts a handler on 'echo', and two more follow. The log expected later has a
    // single entry for each echo and no 'replaced', so the last handler registered for a name is
    // the one that runs.
    eval("var s = track(SocketIO.connect(sio17 + '/', {transports: ['websocket']}), ['connect', 'echo', 'error', "
         "'disconnect', 'message']);"
         "s.on('echo', function (d) { log.push('replaced'); });"
         "s.on('echo', function (d) { log.push('echo:' + show(d)); });"
         "s.emit('echo', 'early');");
    // Before the server confirmed: an error report, and the object stays pinned meanwhile.
    EXPECT_EQ(events(), "error:Client not yet connected");
    eval("forceGC();");
    ASSERT_TRUE(pumpUntil("log.length >= 2"));
    EXPECT_EQ(events(), "error:Client not yet connected|connect:null");
    // Missing data and null both come back as an empty string, an object goes out as its String()
    // form, and quotes inside a text come back escaped. What send() sends returns under the event
    // name 'message'.
    eval(R"(log = [];
      s.emit('echo');
      s.emit('echo', null);
      s.emit('echo', {a: 1});
      s.emit('echo', 'a "quoted" text');
      s.send('sent');
    )");
    ASSERT_TRUE(pumpUntil("log.length >= 5"));
    EXPECT_EQ(events(), R"(echo:""|echo:""|echo:"[object Object]"|echo:"a \"quoted\" text"|message:"sent")");

    eval("s.tag = 'first'; var tag1 = s.tag; s.tag = 5;");
    EXPECT_EQ(str("tag1 + ' ' + s.tag"), "first 5");

    ::testing::internal::CaptureStdout();
    eval("log = []; s.disconnect();");
    ASSERT_TRUE(pumpUntil("log.length >= 1"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(events(), "disconnect:null");
    EXPECT_NE(out.find("disconnect ... "), std::string::npos) << out;

    ::testing::internal::CaptureStderr();
    // Each message checked below belongs to one call: send() gives 0 for 1, emit() 0 for 2,
    // disconnect(1) 1 for 0 and on('x') 1 for 2. The counts are reported even though the socket is
    // already disconnected.
    eval("try { s.send(); } catch (e) {} try { s.emit(); } catch (e) {} try { s.disconnect(1); } catch (e) {}"
         "try { s.on('x'); } catch (e) {}");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Wrong number of arguments: 0, expected: 1"), std::string::npos) << err;
    EXPECT_NE(err.find("Wrong number of arguments: 0, expected: 2"), std::string::npos) << err;
    EXPECT_NE(err.find("Wrong number of arguments: 1, expected: 0"), std::string::npos) << err;
    EXPECT_NE(err.find("Wrong number of arguments: 1, expected: 2"), std::string::npos) << err;
}

TEST_F(JsbSocketIOTest, NamespacesOfAProtocol09Server) {
    REQUIRE_SIO_PEER(peer09, "sio09");
    // The later on('connect') replaces the handler from track(), which is why the log has 'main
    // connect:null' and 'chat connect' and no 'connect:null'. /chat is opened from within the main
    // connect handler and emits from its own, so the order of the three entries is fixed.
    eval("var main = track(SocketIO.connect(sio09 + '/'), ['connect', 'echo', 'disconnect']);"
         "var chat;"
         "main.on('connect', function (d) { log.push('main connect:' + show(d));"
         "  chat = track(SocketIO.connect(sio09 + '/chat'), ['connect', 'echo', 'disconnect']);"
         "  chat.on('connect', function () { log.push('chat connect'); chat.emit('echo', 'x'); }); });");
    ASSERT_TRUE(pumpUntil("log.indexOf('echo:\"x\"') >= 0"));
    EXPECT_EQ(events(), "main connect:null|chat connect|echo:\"x\"");
    // The server ends /chat: its "disconnect" with the packet's data, then its close.
    eval("log = []; chat.emit('bye', '');");
    ASSERT_TRUE(pumpUntil("log.length >= 2"));
    EXPECT_EQ(events(), "disconnect:/chat|disconnect:null");
    // The end of /chat must leave the main connection usable, so an echo on it still has to come
    // back.
    eval("log = []; main.emit('echo', 'y');");
    ASSERT_TRUE(pumpUntil("log.length >= 1"));
    EXPECT_EQ(events(), "echo:\"y\"");
    eval("main.disconnect();");
    ASSERT_TRUE(pumpUntil("log.indexOf('disconnect:null') >= 0"));
}

TEST_F(JsbSocketIOTest, AFailedHandshakeReportsAnErrorThenTheClose) {
    // The test starts no server for this port, so the connection has to fail. The second argument
    // is a string here, not an options object.
    eval("var s = track(SocketIO.connect('ws://127.0.0.1:" + std::to_string(kelvo::testing::freeLoopbackPort()) +
         "/', 'unused-ca.pem'), ['error', 'disconnect']);");
    ASSERT_TRUE(pumpUntil("log.length >= 2"));
    // The error text depends on the failure, so only its prefix and its not being null are
    // checked; the count and the order of the two reports are exact.
    EXPECT_TRUE(check("log.length === 2 && log[0].indexOf('error:') === 0 && log[0] !== 'error:null' && "
                      "log[1] === 'disconnect:null'"))
        << events();
}

} // namespace
