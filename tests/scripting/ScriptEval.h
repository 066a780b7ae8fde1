#pragma once
// Running script text in the started engine from a test: its value, its display text, and what a
// failed binding call printed to the standard error.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

namespace kelvo::testing::script {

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

} // namespace kelvo::testing::script
