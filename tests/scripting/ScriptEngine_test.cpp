// The script engine: globals, evaluation, console output, error reports, hooks, restart cycles.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

bool registerNothing(se::Object * /*global*/) {
    return true;
}
bool registerFails(se::Object * /*global*/) {
    return false;
}

class ScriptEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(registerNothing);
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override {
        engine->setScriptErrorCallback(nullptr);
        engine->cleanup();
    }

    se::Value eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(engine->evalString(code.c_str(), -1, &v)) << code;
        return v;
    }
    std::string stdoutOf(const std::string &code) {
        ::testing::internal::CaptureStdout();
        engine->evalString(code.c_str());
        return ::testing::internal::GetCapturedStdout();
    }

    se::ScriptEngine *engine = nullptr;
};

TEST_F(ScriptEngineTest, EvaluatesWithTheEngineGlobals) {
    EXPECT_EQ(eval("1+1").toInt32(), 2);
    EXPECT_EQ(eval("scriptEngineType").toString(), "V8");
    EXPECT_TRUE(eval("window === this").toBoolean());
    EXPECT_EQ(eval("typeof forceGC + typeof log").toString(), "functionfunction");
    EXPECT_EQ(eval("typeof gc").toString(), "undefined") << "the engine asks V8 for scavenges; scripts cannot";
    se::Value untouched(7);
    EXPECT_TRUE(engine->evalString("undefined", -1, &untouched));
    EXPECT_EQ(untouched.toInt32(), 7) << "an undefined completion leaves the holder alone";
    // Only the given length is compiled.
    se::Value v;
    EXPECT_TRUE(engine->evalString("40+2; garbage(", 2, &v));
    EXPECT_EQ(v.toInt32(), 40);
}

// The frame loop's pump: a full collection started over a large heap is neither finished at once
// nor left standing; its marking goes on in the time each frame leaves, until it ends.
TEST_F(ScriptEngineTest, AFrameBudgetedPumpRunsACollectionInStepsToItsEnd) {
    static int fullCollections = 0;
    fullCollections = 0;
    v8::Isolate *isolate = engine->getIsolate();
    const v8::Isolate::GCCallback counter = [](v8::Isolate *, v8::GCType, v8::GCCallbackFlags) { ++fullCollections; };
    isolate->AddGCEpilogueCallback(counter, v8::kGCTypeMarkSweepCompact);
    eval("var live = []; for (var i = 0; i < 600000; i++) live.push({id: i, name: 'item ' + i});");
    engine->garbageCollect();
    fullCollections = 0;
    // The main thread's steps are what is measured: on a loaded machine V8's background markers can
    // mark the whole heap while this thread waits for a core, and then a step rightly ends it.
    v8::V8::SetFlagsFromString("--no-concurrent-marking");
    isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kModerate);
    // A frame with no time left still gives the tasks a millisecond: steps of the marking, which
    // cannot mark the whole heap.
    engine->pumpMessageLoop(std::chrono::steady_clock::now());
    EXPECT_EQ(fullCollections, 0);
    for (int frame = 0; frame < 2000 && fullCollections == 0; ++frame) {
        engine->pumpMessageLoop(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fullCollections, 1);
    v8::V8::SetFlagsFromString("--concurrent-marking");
    isolate->RemoveGCEpilogueCallback(counter);
    eval("live = null;");
}

TEST_F(ScriptEngineTest, ConsoleAndLogPrefixes) {
    struct Case {
        const char *code;
        const char *out;
    };
    const Case cases[] = {
        {"console.log('a %s b', 1, 2)", "JS: a 1 b 2\n"},
        {"console.log('%', 'x')", "JS: % x\n"},
        // Only the first "%" counts: here it is followed by "%", so the argument is appended.
        {"console.log('%d%%s', 5, 'q')", "JS: 5%%s q\n"},
        {"console.log()", ""},
        {"console.log(0.1)", "JS: 0.10000000000000001\n"},
        {"console.log({})", "JS: [object Object]\n"},
        {"console.log([1,2])", "JS: 1,2\n"},
        {"console.debug('d')", "JS: [DEBUG]: d\n"},
        {"console.info('i')", "JS: [INFO]: i\n"},
        {"console.warn('w')", "JS: [WARN]: w\n"},
        {"console.error('e', null, undefined, true)", "JS: [ERROR]: e null undefined true\n"},
        {"console.assert(true, 'x')", ""},
        {"console.assert(false)", ""},
        {"console.assert(false, 'bad %s', 'thing')", "JS: [ASSERT]: bad thing\n"},
        {"console.assert(0, 'not a boolean')", ""},
        {"log(5)", ""},
        {"log('x')", "JS: x\n"},
    };
    for (const Case &tc : cases) {
        EXPECT_EQ(stdoutOf(tc.code), tc.out) << tc.code;
    }
    // A zero byte does not end the line; a lone surrogate prints as U+FFFD.
    EXPECT_EQ(stdoutOf("console.log('a\\0b %s', 'c\\ud800d')"), "JS: a\0b c\xEF\xBF\xBD"
                                                                "d\n"s);
    EXPECT_EQ(stdoutOf("log('x\\0y')"), "JS: x\0y\n"s);
}

// Script strings into native values and back: every code unit kept, a zero byte and lone
// surrogates too, and the native text of a string holds its zero bytes.
TEST_F(ScriptEngineTest, StringsCrossIntoNativeValuesAndBackWhole) {
    struct Case {
        const char *literal;
        std::string native;
    };
    std::string zeros;
    for (int i = 0; i < (1 << 19); ++i) {
        zeros += "\0x"s;
    }
    const Case cases[] = {
        {"''", ""},
        {"'\\0'", "\0"s},
        {"'a\\0b'", "a\0b"s},
        {"'end\\0'", "end\0"s},
        {"'\\ud800'", "\xED\xA0\x80"},
        {"'\\udfff'", "\xED\xBF\xBF"},
        {"'x\\udc00\\ud800y'", "x\xED\xB0\x80\xED\xA0\x80y"},
        {"'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
        {"'\\0x'.repeat(1 << 19)", zeros},
    };
    se::Object *global = engine->globalObject();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.literal);
        const se::Value v = eval(c.literal);
        ASSERT_TRUE(v.isString());
        EXPECT_TRUE(v.toString() == c.native);
        ASSERT_TRUE(global->setProperty("crossed", v));
        EXPECT_TRUE(eval(std::string("crossed === ") + c.literal).toBoolean());
    }
}

TEST_F(ScriptEngineTest, ExceptionsAreReportedWithStackAndErrorHandler) {
    std::vector<std::string> reports;
    engine->setScriptErrorCallback([&](const char *location, const char *message, const char *stack) {
        reports.push_back(std::string(location) + "|" + message + "|" + stack);
    });
    eval("var handled = []; function __errorHandler(file, line, msg, stack) { handled.push([file, line, msg, "
         "typeof stack].join(';')); }");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->evalString("function boom() { throw new Error('bad'); }\nboom();", -1, nullptr, "game.js"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "ERROR: Uncaught Error: bad, location: game.js:0:0\nSTACK:\n[0]boom@game.js:1\n[1]anonymous@game.js:2\n"
              "ScriptEngine::evalString script game.js, failed!\n");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "(see stack)|Uncaught Error: bad|[0]boom@game.js:1\n[1]anonymous@game.js:2");
    EXPECT_EQ(eval("handled[0]").toString(), "game.js;0;Uncaught Error: bad;string");

    // A failing handler is not called again for its own exception.
    eval("__errorHandler = function() { throw new Error('again'); }");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->evalString("throw 1"));
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: __errorHandler has exception\n"), std::string::npos) << err;

    // Syntax errors fail the compile step with the same lines.
    eval("__errorHandler = undefined");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->evalString("var = ;", -1, nullptr, "/a/temp/quick-scripts/b/c.js"));
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("location: b/c.js:0:0"), std::string::npos) << err;
    EXPECT_NE(err.find("ScriptEngine::evalString script /a/temp/quick-scripts/b/c.js, failed!"), std::string::npos);
    EXPECT_TRUE(engine->isValid());
}

TEST_F(ScriptEngineTest, NestedEvaluationReportsWithoutAbortingTheCaller) {
    se::Value fn;
    ASSERT_TRUE(engine->evalString("(function() { throw new Error('inner'); })", -1, &fn));
    ASSERT_TRUE(fn.isObject());
    engine->globalObject()->setProperty("thrower", fn);
    // A native call into a throwing script function returns false; the script keeps running.
    ::testing::internal::CaptureStderr();
    se::Value rv;
    EXPECT_FALSE(fn.toObject()->call(se::ValueVector{}, nullptr, &rv));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: Uncaught Error: inner"), std::string::npos) << err;
    EXPECT_NE(err.find("): Invoking function ("), std::string::npos) << err;
}

void evalFromNative(const v8::FunctionCallbackInfo<v8::Value> &info) {
    bool ok = se::ScriptEngine::getInstance()->evalString("throw new Error('nested')", -1, nullptr, "nested.js");
    info.GetReturnValue().Set(ok);
}

TEST_F(ScriptEngineTest, NestedEvalStringDoesNotAbortTheCallingScript) {
    engine->globalObject()->addMethod("evalFromNative", evalFromNative);
    ::testing::internal::CaptureStderr();
    se::Value v = eval("var r = evalFromNative(); 'after:' + r");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(v.toString(), "after:false");
    EXPECT_NE(err.find("ERROR: Uncaught Error: nested"), std::string::npos) << err;
    EXPECT_NE(err.find("ScriptEngine::evalString script nested.js, failed!"), std::string::npos) << err;
}

TEST_F(ScriptEngineTest, RunScriptReadsThroughTheDelegate) {
    se::ScriptEngine::ScriptFileAccess access;
    access.onGetStringFromFile = [](const std::string &path) {
        return path == "main.js" ? std::string("6*7") : std::string();
    };
    engine->setScriptFileAccess(access);
    se::Value v;
    EXPECT_TRUE(engine->runScript("main.js", &v));
    EXPECT_EQ(v.toInt32(), 42);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->runScript("missing.js"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ScriptEngine::runScript script missing.js, buffer is empty!\n");
    engine->setScriptFileAccess({});
}

TEST(ScriptEngineLifecycle, StartNeedsCallbacksAndHooksAreOneShot) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    ASSERT_FALSE(engine->isValid());
    // Cleanup of an engine that is not valid prints nothing.
    ::testing::internal::CaptureStdout();
    engine->cleanup();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    int beforeInit = 0;
    int afterInit = 0;
    int beforeCleanup = 0;
    int afterCleanup = 0;
    bool validInAfterCleanup = true;
    bool inCleanupSeen = false;
    engine->onBeforeInit([&] { ++beforeInit; });
    engine->onAfterInit([&] { ++afterInit; });
    engine->onBeforeCleanup([&] {
        ++beforeCleanup;
        inCleanupSeen = engine->isInCleanup() && engine->isValid();
    });
    engine->onAfterCleanup([&] {
        ++afterCleanup;
        validInAfterCleanup = engine->isValid();
    });
    // No register callback: the VM starts with its globals, start reports false.
    EXPECT_FALSE(engine->start());
    EXPECT_TRUE(engine->isValid());
    se::Value v;
    EXPECT_TRUE(engine->evalString("typeof console.log", -1, &v));
    EXPECT_EQ(v.toString(), "function");
    engine->cleanup();
    engine->queueRegisterCallback(registerFails);
    engine->queueRegisterCallback(registerNothing);
    EXPECT_FALSE(engine->start());
    engine->cleanup();
    EXPECT_EQ(beforeInit, 1);
    EXPECT_EQ(afterInit, 1);
    EXPECT_EQ(beforeCleanup, 1);
    EXPECT_EQ(afterCleanup, 1);
    EXPECT_TRUE(inCleanupSeen);
    EXPECT_FALSE(validInAfterCleanup);
    EXPECT_FALSE(engine->isInCleanup());
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

TEST(ScriptEngineLifecycle, FiftyRestartsInOneProcess) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    long rssAfterWarmup = 0;
    for (int i = 0; i < 50; ++i) {
        engine->queueRegisterCallback(registerNothing);
        ASSERT_TRUE(engine->start()) << "cycle " << i;
        se::Value v;
        ASSERT_TRUE(engine->evalString("var a = []; for (var k = 0; k < 1000; ++k) a.push({k: k}); a.length", -1, &v));
        EXPECT_EQ(v.toInt32(), 1000);
        ::testing::internal::CaptureStdout();
        engine->cleanup();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(se::Object::liveObjectCount(), 0u);
        if (i == 4) {
            rssAfterWarmup = residentKb();
        }
    }
    // Each cycle makes a new isolate; memory must not grow with the number of cycles.
    EXPECT_LT(residentKb() - rssAfterWarmup, 64 * 1024);
}

} // namespace
