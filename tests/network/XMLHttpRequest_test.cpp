// XMLHttpRequest from scripts against a loopback peer, with the scheduler and the main-thread
// queue pumped as frames would: event orders, time-outs, aborts and reuse, methods and bodies,
// headers, reasons, response types, argument errors, and objects collected or engines cleaned up
// while a request is in flight.
#include "kelvo/scripting/js-bindings/manual/jsb_xmlhttprequest.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/network/NetworkTesting.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using namespace std::chrono_literals;

// Records every event of an object as "name" (readystatechange as "rs<state>").
const char *kPrelude = R"(
var log = [];
function track(x) {
  ['loadstart', 'load', 'loadend', 'abort', 'error', 'timeout'].forEach(function (e) {
    x['on' + e] = function () { if (this !== x) { log.push('bad this'); } log.push(e); };
  });
  x.onreadystatechange = function () { log.push('rs' + this.readyState); };
  return x;
}
function fresh() { log = []; return track(new XMLHttpRequest()); }
)";

// Fixture that gives each test a script engine with the class registered and the prelude's globals
// in place. State lives in script globals, so x, log and base carry over from one eval to the next
// within a test. The handlers look up log when they run, so a late event of an earlier object
// lands in whatever array is current and spoils the exact event string compared there.
class XMLHttpRequestTest : public kelvo::testing::HttpPeerTest {
protected:
    // The base comes first because the peer's address is read below. The registration is queued
    // before start so that the prelude's fresh() finds the class. A failed start leaves SetUp at
    // the assertion, and gtest then skips the test body but still runs TearDown.
    void SetUp() override {
        HttpPeerTest::SetUp();
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(register_all_xmlhttprequest);
        ASSERT_TRUE(engine->start());
        eval(kPrelude);
        eval("var base = '" + peer->url("") + "';");
    }
    // Undoes SetUp in reverse: the engine goes first, then the pool, so native objects that the
    // cleanup leaves to the pool are freed before the base fixture is torn down.
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        drainPool();
        HttpPeerTest::TearDown();
    }
    // Empties the current pool only, and does nothing when there is no pool stack or no current
    // pool.
    static void drainPool() {
        if (auto *stack = kelvo::ReleasePoolStack::getInstance()) {
            if (auto *pool = stack->currentPool()) {
                pool->clear();
            }
        }
    }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    // The code must be an expression, as it is pasted into String(...). Null and undefined come
    // back as "null" and "undefined", so comparing with "" accepts only a value that converts to
    // an empty string.
    std::string str(const std::string &code) { return eval("String(" + code + ")").toString(); }
    // The inner parentheses keep the condition whole: without them "x.response === null" would
    // become "!!x.response === null", which compares a boolean with null and is false for any
    // response.
    bool check(const std::string &condition) { return eval("!!(" + condition + ")").toBoolean(); }
    std::string events() { return str("log.join()"); }
    // Pumps until the log holds the event, or returns false at the limit. The match is on whole
    // entries, so "load" is not satisfied by "loadend". An entry left from an earlier send
    // satisfies the wait too, so reset log before reusing an object.
    bool waitForEvent(const std::string &event, std::chrono::milliseconds limit = 20s) {
        return pumpUntil(
            [&] {
                drainPool();
                return check("log.indexOf('" + event + "') >= 0");
            },
            limit);
    }
};

TEST_F(XMLHttpRequestTest, EventOrdersOfAnswersAndFailures) {
    KELVO_REQUIRE_PEER(*peer);
    const int closedPort = kelvo::testing::freeLoopbackPort();
    struct Case {
        std::string url;
        const char *events;
        int readyState;
        int status;
        const char *statusText;
    };
    // An answer of any status here counts as a load, with a single change to state 4 and none to 2
    // or 3. The refused connection raises error instead, leaves the state at 1 and reports status
    // 0.
    const Case cases[] = {
        {peer->url("/text?body=hello"), "rs1,loadstart,rs4,load,loadend", 4, 200, "OK"},
        {peer->url("/status/404"), "rs1,loadstart,rs4,load,loadend", 4, 404, "Not Found"},
        {peer->url("/status/503?reason=Try%20Later"), "rs1,loadstart,rs4,load,loadend", 4, 503, "Try Later"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", "rs1,loadstart,error,loadend", 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        eval("var x = fresh(); x.open('GET', '" + c.url + "'); x.send();");
        ASSERT_TRUE(waitForEvent("loadend"));
        // Keeps pumping after loadend so that an event raised too late or twice would show up in
        // the comparison.
        pumpFor(100ms);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(eval("x.readyState").toInt32(), c.readyState);
        EXPECT_EQ(eval("x.status").toInt32(), c.status);
        EXPECT_EQ(str("x.statusText"), c.statusText);
        // A finished request cannot be opened again.
        EXPECT_FALSE(eval("x.open('GET', base)").toBoolean());
    }
    // x is still the object of the last case, the refused connection.
    EXPECT_EQ(str("x.responseText"), "");
}

TEST_F(XMLHttpRequestTest, ATimeOutEndsTheSendAndItsLateAnswerOnlyEndsTheLoad) {
    KELVO_REQUIRE_PEER(*peer);
    eval("var x = fresh(); x.timeout = 200; x.open('GET', base + '/delay?ms=1000'); x.send();");
    ASSERT_TRUE(waitForEvent("timeout"));
    // The exact match also shows that loadend does not arrive together with the timeout; it needs
    // more pumping.
    EXPECT_EQ(events(), "rs1,loadstart,timeout");
    EXPECT_EQ(eval("x.readyState").toInt32(), 0);
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(events(), "rs1,loadstart,timeout,loadend");
    EXPECT_EQ(str("x.responseText"), "");
}

TEST_F(XMLHttpRequestTest, NoTimeOutKeepsTheTransfersOwnLimit) {
    KELVO_REQUIRE_PEER(*peer);
    // Set and cleared again: the transfer keeps its default limit instead of the 2 s margin alone.
    eval("var x = fresh(); x.timeout = 5000; x.timeout = 0; x.open('GET', base + '/hang'); x.send();");
    // Long enough to tell the two limits apart: with the 2 s margin alone the request would have
    // failed about 1.5 s before this wait ends, adding error and loadend to the log.
    pumpFor(3500ms);
    EXPECT_EQ(events(), "rs1,loadstart");
    eval("x.abort();");
    // Nothing is pumped between the abort and this check, so its three events are raised inside
    // the abort call itself.
    EXPECT_EQ(events(), "rs1,loadstart,rs4,abort,loadend");
}

TEST_F(XMLHttpRequestTest, AReopenedObjectNeverSeesTheLateAnswerOfAnEarlierSend) {
    KELVO_REQUIRE_PEER(*peer);
    // Timed out, then reused: the first send's answer comes while the second is running.
    eval("var x = fresh(); x.timeout = 200; x.open('GET', base + '/delay?ms=900'); x.send();");
    ASSERT_TRUE(waitForEvent("timeout"));
    // Counted from the first send, the time-out falls at about 200 ms, the first answer is due at
    // 900 ms and the second at about 200 + 1500 = 1700 ms, so the first would arrive in the middle
    // of the second. The time-out is cleared because 200 ms would end the second send as well.
    eval("log = []; x.timeout = 0; x.open('GET', base + '/delay?ms=1500&body=second'); x.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(events(), "rs1,loadstart,rs4,load,loadend");
    EXPECT_EQ(str("x.responseText"), "second");

    // Aborted, then reused at once.
    eval("var y = fresh(); y.open('GET', base + '/delay?ms=500'); y.send(); y.abort();");
    EXPECT_EQ(events(), "rs1,loadstart,rs4,abort,loadend");
    // The last state reported was 4, yet the object is back at 0 once abort returns, which is what
    // lets the same object be opened again, unlike one that finished its load.
    EXPECT_EQ(eval("y.readyState").toInt32(), 0);
    eval("log = []; y.open('GET', base + '/text?body=second'); y.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    // The aborted send's answer was due 500 ms after it started, so 800 ms more covers it even if
    // the second answer came at once.
    pumpFor(800ms);
    EXPECT_EQ(events(), "rs1,loadstart,rs4,load,loadend");
    EXPECT_EQ(str("y.responseText"), "second");
}

TEST_F(XMLHttpRequestTest, AbortBeforeSendingRaisesNothingAndAbortCancelsTheTimer) {
    KELVO_REQUIRE_PEER(*peer);
    // Neither abort has a send to end: the first comes before open, the second after it. The one
    // entry logged is the state change of open.
    eval("var x = fresh(); x.abort(); x.open('GET', base + '/text'); x.abort();");
    EXPECT_EQ(events(), "rs1");
    // The abandoned timer must not carry its elapsed time into the next send's time-out.
    eval("var z = fresh(); z.timeout = 600; z.open('GET', base + '/delay?ms=3000'); z.send();");
    pumpFor(400ms);
    // The first send used up 400 of its 600 ms. Carried over, that would leave 200 ms and time out
    // before the answer due at 400 ms; a timer started afresh has 200 ms to spare.
    eval("z.abort(); log = []; z.open('GET', base + '/delay?ms=400'); z.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(events(), "rs1,loadstart,rs4,load,loadend");
}

TEST_F(XMLHttpRequestTest, MethodsBodiesAndHeaders) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        const char *method;
        const char *body;
        const char *sentMethod;
        const char *sentBody;
    };
    // Bodies go out with POST and PUT and are dropped for the other methods. The view from
    // subarray(1) covers only byte 105, "i", so sending its whole underlying buffer would give
    // "hi". Bytes 111 and 107 spell "ok".
    const Case cases[] = {
        {"POST", "'text body'", "POST", "text body"},
        {"put", "new Uint8Array([104, 105]).subarray(1)", "PUT", "i"},
        {"post", "new Uint8Array([111, 107]).buffer", "POST", "ok"},
        {"GET", "'ignored'", "GET", ""},
        {"get", "undefined", "GET", ""},
        {"DELETE", "'ignored'", "DELETE", ""},
        // Mixed case is no method the request knows: the default one goes out.
        {"Post", "'ignored'", "GET", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        // The body is pasted in as script source, which is why string bodies bring their own
        // quotes and undefined is passed as a real argument. The header set twice must go out as
        // one field with its values joined by a comma.
        eval(std::string("var x = fresh(); x.responseType = 'json'; x.open('") + c.method + "', base + '/echo');" +
             "x.setRequestHeader('X-Twice', 'a'); x.setRequestHeader('X-Twice', 'b'); x.send(" + c.body + ");");
        ASSERT_TRUE(waitForEvent("loadend"));
        EXPECT_EQ(str("x.response.method"), c.sentMethod);
        EXPECT_EQ(str("x.response.body"), c.sentBody);
        EXPECT_TRUE(check("JSON.stringify(x.response.headers).indexOf('[\"X-Twice\",\"a,b\"]') >= 0"))
            << str("JSON.stringify(x.response.headers)");
    }

    ::testing::internal::CaptureStdout();
    // The backslashes are doubled so that the script parser, not the C++ compiler, turns them into
    // the line break and the zero character inside the header values.
    eval("var x = fresh(); x.responseType = 'json'; x.open('GET', base + '/echo');"
         "x.setRequestHeader('X-Bad', 'a\\r\\nX-Evil: 1'); x.setRequestHeader('Bad Name', 'v');"
         "x.setRequestHeader('X-Nul', 'a\\u0000b'); x.setRequestHeader('X-Good', 'fine'); x.send();");
    // The refusals are printed while the script runs, so the capture can end before any pumping.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("XMLHttpRequest.setRequestHeader: refused the header \"X-Bad\""), std::string::npos) << out;
    EXPECT_NE(out.find("refused the header \"Bad Name\""), std::string::npos) << out;
    EXPECT_NE(out.find("refused the header \"X-Nul\""), std::string::npos) << out;
    ASSERT_TRUE(waitForEvent("loadend"));
    const std::string headers = str("JSON.stringify(x.response.headers)");
    // Looks for the part after the line break, which would have become a header field of its own.
    // X-Good below shows that a refusal stops neither later headers nor the send.
    EXPECT_EQ(headers.find("Evil"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("X-Bad"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("X-Nul"), std::string::npos) << headers;
    EXPECT_NE(headers.find("[\"X-Good\",\"fine\"]"), std::string::npos) << headers;
}

TEST_F(XMLHttpRequestTest, OnlyRedirectCodesRedirectAndOtherAnswersReachTheScript) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        int code;
        // Followed to /echo: the method and body it received; otherwise the answer itself.
        bool followed;
        const char *method;
        const char *body;
    };
    // 301, 302 and 303 turn the POST into a GET without its body, while 307 and 308 repeat both.
    // The remaining 3xx codes reach the script as ordinary answers, even though they too carry a
    // Location.
    const Case cases[] = {
        {300, false, "", ""},           {301, true, "GET", ""},         {302, true, "GET", ""},
        {303, true, "GET", ""},         {304, false, "", ""},           {305, false, "", ""},
        {307, true, "POST", "payload"}, {308, true, "POST", "payload"}, {399, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const std::string code = std::to_string(c.code);
        eval("var x = fresh(); x.open('POST', base + '/answer/" + code + "'); x.send('payload');");
        ASSERT_TRUE(waitForEvent("loadend"));
        EXPECT_EQ(events(), "rs1,loadstart,rs4,load,loadend");
        if (c.followed) {
            EXPECT_EQ(eval("x.status").toInt32(), 200);
            EXPECT_EQ(str("JSON.parse(x.responseText).method"), c.method);
            EXPECT_EQ(str("JSON.parse(x.responseText).body"), c.body);
            // The headers of the redirect itself must not remain among those of the final answer;
            // a missing header reads as an empty string.
            EXPECT_EQ(str("x.getResponseHeader('X-Answer')"), "");
        } else {
            EXPECT_EQ(eval("x.status").toInt32(), c.code);
            // A 304 carries no body.
            EXPECT_EQ(str("x.responseText"), c.code == 304 ? "" : "answer " + code);
            EXPECT_EQ(str("x.getResponseHeader('Location')"), "/echo");
            EXPECT_EQ(str("x.getResponseHeader('X-Answer')"), code);
        }
    }
}

TEST_F(XMLHttpRequestTest, AFollowedRedirectsEndlessBodyIsNotRead) {
    KELVO_REQUIRE_PEER(*peer);
    // No time-out is set: a request that read the redirect's body would last as long as the server sends.
    eval("var x = fresh(); x.open('GET', base + '/endless-body'); x.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(events(), "rs1,loadstart,rs4,load,loadend");
    EXPECT_EQ(eval("x.status").toInt32(), 200);
    // Comparing the whole text shows that nothing of the redirect's body was put before the final
    // one.
    EXPECT_EQ(str("x.responseText"), "landed");
}

TEST_F(XMLHttpRequestTest, EveryRequestNamesTheRuntimeUnlessTheScriptDoes) {
    KELVO_REQUIRE_PEER(*peer);
    // Matches the name in any case and joins every value found with "|", so a default sent beside
    // the script's own value would show up as two values and fail the comparison.
    const char *agents =
        "JSON.parse(x.responseText).headers.filter(function (h) {"
        "  return h[0].toLowerCase() === 'user-agent'; }).map(function (h) { return h[1]; }).join('|')";
    eval("var x = fresh(); x.open('GET', base + '/echo'); x.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(str(agents), "Brannick");
    eval("var x = fresh(); x.open('POST', base + '/echo'); x.setRequestHeader('user-agent', 'Game/2'); x.send('b');");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(str(agents), "Game/2");
}

TEST_F(XMLHttpRequestTest, StatusTextFromTheLineOrTheReasonTable) {
    KELVO_REQUIRE_PEER(*peer);
    // Longer than the 63 characters that are kept of a reason, so the expected text is cut. The
    // other cases send no reason: known codes get theirs from the table, and 299, which has no
    // entry, gives an empty string.
    const std::string longReason(70, 'r');
    struct Case {
        std::string path;
        std::string statusText;
    };
    const Case cases[] = {
        {"/noreason/404", "Not Found"},
        {"/noreason/418", "I'm a teapot"},
        {"/noreason/299", ""},
        {"/status/201?reason=" + longReason, std::string(63, 'r')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        eval("var x = fresh(); x.open('GET', base + '" + c.path + "'); x.send();");
        ASSERT_TRUE(waitForEvent("loadend"));
        EXPECT_EQ(str("x.statusText"), c.statusText);
    }
}

TEST_F(XMLHttpRequestTest, ResponseTypesAndResponseHeaders) {
    KELVO_REQUIRE_PEER(*peer);
    // The response is read once before sending, when an arraybuffer request must still answer
    // null.
    eval("var x = fresh(); x.responseType = 'arraybuffer'; x.open('GET', base + '/bytes?n=300');"
         "var early = x.response; x.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_TRUE(check("early === null && x.response instanceof ArrayBuffer && x.response.byteLength === 300"));
    // The last of the 300 bytes has index 299 and value 299 - 256 = 43, so a buffer of the right
    // length with shifted content would fail.
    EXPECT_TRUE(check("new Uint8Array(x.response)[299] === 299 % 256 && x.responseType === 'arraybuffer'"));
    EXPECT_EQ(str("x.getResponseHeader('Content-Type')"), "application/octet-stream");
    EXPECT_EQ(str("x.getResponseHeader('content-length')"), "300");
    EXPECT_EQ(str("x.__mimeType"), "application/octet-stream");
    EXPECT_TRUE(check("x.getAllResponseHeaders().indexOf('content-type: application/octet-stream\\n') >= 0"));
    EXPECT_EQ(str("x.getResponseHeader('X-None')"), "");
    eval("x.overrideMimeType('text/x-mine');");
    EXPECT_EQ(str("x.__mimeType"), "text/x-mine");

    eval("var j = fresh(); j.responseType = 'json'; j.open('GET', base + '/text?body=not%20json'); j.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    // Text that does not parse gives a null response, while responseText still returns it as
    // received.
    EXPECT_TRUE(check("j.response === null && j.responseText === 'not json' && j.responseType === 'json'"));

    eval("var t = fresh(); t.open('GET', base + '/text?body=plain'); t.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_TRUE(check("t.response === 'plain' && t.responseType === 'text' && t.responseXML === null"));

    eval("var d = fresh(); d.responseType = 'document'; d.open('GET', base + '/text?body=doc'); d.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_TRUE(check("d.responseType === undefined"));
    ::testing::internal::CaptureStderr();
    eval("var r = d.response;");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] Failed to invoke XMLHttpRequest_getResponse"), std::string::npos) << err;

    ::testing::internal::CaptureStderr();
    eval("d.responseType = 'blob';");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("XMLHttpRequest_setResponseType"), std::string::npos);
    EXPECT_TRUE(check("d.responseType === undefined"));
}

TEST_F(XMLHttpRequestTest, ArgumentErrorsAndTheTimeoutProperty) {
    KELVO_REQUIRE_PEER(*peer);
    struct Case {
        const char *code;
        const char *line;
    };
    const Case cases[] = {
        {"x.send(5)", "args[0] type: number isn't supported!\n"},
        {"x.send(true)", "args[0] type: boolean isn't supported!\n"},
        {"x.send({})", "args[0] isn't a typed array or an array buffer\n"},
        {"x.open('GET')", "wrong number of arguments: 1, was expecting >=2\n"},
        {"x.setRequestHeader('a')", "wrong number of arguments: 1, was expecting >=2\n"},
        {"x.getResponseHeader()", "wrong number of arguments: 0, was expecting > 0\n"},
        {"x.timeout = 'soon'", "args[0] isn't a number"},
    };
    // All the cases share one opened object, so the event check after the loop covers them
    // together: a bad call that had started the request would have added loadstart.
    eval("var x = fresh(); x.open('GET', base + '/text');");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ::testing::internal::CaptureStderr();
        eval(c.code);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke XMLHttpRequest_"), std::string::npos) << err;
    }
    pumpFor(100ms);
    EXPECT_EQ(events(), "rs1");

    eval("x.timeout = 5000;");
    EXPECT_EQ(eval("x.timeout").toInt32(), 5000);
    ::testing::internal::CaptureStderr();
    eval("x.timeout = 10;");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "The timeout value (10 ms) is too small, please note that timeout unit is milliseconds!"),
              std::string::npos);
    // The small value is warned about but still stored.
    EXPECT_EQ(eval("x.timeout").toInt32(), 10);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(check("x.withCredentials === undefined"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "XMLHttpRequest.withCredentials isn't implemented on JSB!");
}

TEST_F(XMLHttpRequestTest, AnObjectInFlightOutlivesItsLastReference) {
    KELVO_REQUIRE_PEER(*peer);
    // Once the function returns, the script reaches x only through x's own handlers, a cycle the
    // collector can free. Resetting log drops the rs1 and loadstart already raised, leaving the
    // events that follow the collection.
    eval("(function () { var x = track(new XMLHttpRequest()); x.open('GET', base + '/delay?ms=400'); x.send(); })();"
         "log = [];");
    se::ScriptEngine::getInstance()->garbageCollect();
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(events(), "rs4,load,loadend");
    // Once its load has ended it goes with the next collection.
    ::testing::internal::CaptureStdout();
    // Collects twice with the message loop pumped in between, so that work posted by the first
    // pass is done before the second. The finalizer's output is the proof that the object went.
    se::ScriptEngine::getInstance()->garbageCollect();
    se::ScriptEngine::getInstance()->pumpMessageLoop();
    se::ScriptEngine::getInstance()->garbageCollect();
    drainPool();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("XMLHttpRequest_finalize, "), std::string::npos);
}

TEST_F(XMLHttpRequestTest, AnswersAfterACleanupTouchNoScriptObject) {
    KELVO_REQUIRE_PEER(*peer);
    eval("var x = fresh(); x.timeout = 100; x.open('GET', base + '/delay?ms=300'); x.send();"
         "var y = fresh(); y.open('GET', base + '/delay?ms=300'); y.send();");
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // Nothing has been pumped since the sends, so both requests and the 100 ms timer are still
    // pending here. The 600 ms that follow cover the time-out and both answers due at 300 ms.
    engine->cleanup();
    pumpFor(600ms);
    drainPool();
    // The engine starts again and the class works as before.
    engine->queueRegisterCallback(register_all_xmlhttprequest);
    ASSERT_TRUE(engine->start());
    // The script globals went with the cleanup, so the prelude and base are needed again.
    eval(kPrelude);
    eval("var base = '" + peer->url("") + "'; var x = fresh(); x.open('GET', base + '/text?body=again'); x.send();");
    ASSERT_TRUE(waitForEvent("loadend"));
    EXPECT_EQ(str("x.responseText"), "again");
}

} // namespace
