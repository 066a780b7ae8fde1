#pragma once
// Running script text in the started engine from a test: its value, its display text, and what a
// failed binding call printed to the standard error.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

namespace kelvo::testing::script {

// Starts the engine with the class registry made before it and torn down after it, and the given
// modules registered in order.
inline bool startEngine(std::initializer_list<se::ScriptEngine::ModuleRegistrar> modules) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->onBeforeInit([] { ClassTypeRegistry::init(); });
    engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
    for (se::ScriptEngine::ModuleRegistrar module : modules)
        engine->queueRegisterCallback(module);
    return engine->start();
}

inline se::Value eval(const std::string &code) {
    se::Value v;
    EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
    return v;
}

inline std::string str(const std::string &code) {
    return eval(code).toDisplayString();
}

// The script's result as display text and what it printed to the standard error.
inline std::pair<std::string, std::string> withStderr(const std::string &code) {
    ::testing::internal::CaptureStderr();
    const std::string result = str(code);
    return {result, ::testing::internal::GetCapturedStderr()};
}

// What one script run, which must succeed, printed to the standard error; its value into result.
inline std::string evalStderr(const std::string &code, se::Value *result = nullptr) {
    ::testing::internal::CaptureStderr();
    se::Value v;
    const bool ok = se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << code;
    if (result != nullptr) {
        *result = v;
    }
    return err;
}

// What one script run printed to the standard error; the run may fail.
inline std::string stderrOf(const std::string &code) {
    ::testing::internal::CaptureStderr();
    se::ScriptEngine::getInstance()->evalString(code.c_str());
    return ::testing::internal::GetCapturedStderr();
}

inline bool reports(const std::string &err, const std::string &text) {
    return err.find(text) != std::string::npos;
}

// A call and a text its failure must print.
struct Failure {
    const char *code;
    const char *line;
};

inline void expectFailures(std::initializer_list<Failure> failures) {
    for (const Failure &f : failures) {
        auto [result, err] = withStderr(f.code);
        EXPECT_TRUE(reports(err, f.line)) << f.code << "\n" << err;
    }
}

// A script, the display text of its result, and a text its standard error must hold (empty: the
// standard error stays empty).
struct Case {
    const char *script;
    const char *result;
    const char *line;
};

inline void runCases(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        auto [result, err] = withStderr(c.script);
        EXPECT_EQ(result, c.result) << c.script;
        if (*c.line != '\0') {
            EXPECT_TRUE(reports(err, c.line)) << c.script << "\n" << err;
        } else {
            EXPECT_EQ(err, "") << c.script;
        }
    }
}

// A native object as the global `name`, converted as a result of type T * would be.
template <typename T> void give(const char *name, T *native) {
    se::Value v;
    ASSERT_TRUE(se::Converter<T *>::toValue(native, &v)) << name;
    se::ScriptEngine::getInstance()->globalObject()->setProperty(name, v);
}

} // namespace kelvo::testing::script
