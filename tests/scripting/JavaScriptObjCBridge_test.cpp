/*
 * Checks calls from script to Objective-C style class methods, from argument conversion through to
 * results, log text and result codes. A made-up class, Probe, is registered while the engine
 * starts, before the bridge itself is bound, and its methods mostly hand back what they were
 * given. The fixture starts one engine for the whole suite and leaves a bridge instance in the
 * script global `b`, which the script snippets in the tests rely on. Most tests run such a snippet
 * with stderr captured, so a value and its log output are judged together. The last test goes
 * further and follows a call out to a launched process.
 */
#include "kelvo/scripting/js-bindings/manual/JavaScriptObjCBridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kelvo/platform/UtilsClass.h"
#include "kelvo/platform/linux/objc_runtime.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"

namespace {

namespace objc = kelvo::platform::objc_runtime;

// The parameter codes cover only the declared arguments. Handlers still read the first of them at
// index 2, since an Objective-C invocation keeps indices 0 and 1 for the receiver and the
// selector.
void addMethod(objc::Class *cls, const std::string &selector, const std::string &returnType,
               std::vector<std::string> parameters, objc::Implementation implementation) {
    cls->addClassMethod(selector, std::make_shared<objc::MethodSignature>(returnType, std::move(parameters)),
                        std::move(implementation));
}

// A class with one method per type code, echoing its argument back through the same code.
void registerProbeClass() {
    objc::Class *probe = objc::registry().registerClass("Probe");
    const std::pair<const char *, const char *> echoes[] = {
        {"echoInt:", "i"},   {"echoLongLong:", "q"}, {"echoULongLong:", "Q"}, {"echoUShort:", "S"},
        {"echoFloat:", "f"}, {"echoDouble:", "d"},   {"echoChar:", "c"},      {"echoUChar:", "C"},
        {"echoBool:", "B"},  {"echoShort:", "s"},    {"echoUInt:", "I"},
    };
    for (const auto &[selector, code] : echoes) {
        // One handler serves every code because it moves the argument's slot as 64 raw bits, even
        // for floats. Any change seen in the value therefore comes from the bridge's conversion on
        // the way in or out, not from the handler.
        addMethod(probe, selector, code, {code},
                  [](objc::Invocation &inv) { inv.setReturnValue(inv.argument<uint64_t>(2)); });
    }
    addMethod(probe, "echoObject:", "@", {"@"},
              [](objc::Invocation &inv) { inv.setReturnObject(inv.objectArgument(2)); });
    // Reports how an argument arrived. The unset test comes first because an argument that was
    // never set would otherwise look the same as one set to nil. A boxed number also shows its own
    // type code, so 42 from script gives "number d 42", which proves it was boxed as a double.
    addMethod(probe, "typeOf:", "@", {"@"}, [](objc::Invocation &inv) {
        const objc::ObjectPtr object = inv.objectArgument(2);
        std::string kind = !inv.isArgumentSet(2) ? "unset" : !object ? "nil" : object->description();
        if (object && object->kind() == objc::Object::Kind::Number) {
            kind = std::string("number ") + static_cast<const objc::Number &>(*object).objCType() + " " + kind;
        }
        inv.setReturnObject(objc::String::withUTF8(kind));
    });
    addMethod(probe, "shortValue", "s", {}, [](objc::Invocation &inv) { inv.setReturnValue<int16_t>(-5); });
    // Above the signed 32-bit maximum of 2147483647, so a result read as signed would show up as
    // -294967296.
    addMethod(probe, "uintValue", "I", {}, [](objc::Invocation &inv) { inv.setReturnValue<uint32_t>(4000000000u); });
    // Boxed results carry their own type: this one must reach script as true, while the boxed 7
    // below must arrive as a number.
    addMethod(probe, "boolNumber", "@", {},
              [](objc::Invocation &inv) { inv.setReturnObject(objc::Number::withBool(true)); });
    addMethod(probe, "intNumber", "@", {},
              [](objc::Invocation &inv) { inv.setReturnObject(objc::Number::withInt(7)); });
    addMethod(probe, "array", "@", {}, [](objc::Invocation &inv) {
        inv.setReturnObject(std::make_shared<objc::Array>(
            std::vector<objc::ObjectPtr>{objc::Number::withInt(1), objc::String::withUTF8("two")}));
    });
    addMethod(probe, "dictionary", "@", {}, [](objc::Invocation &inv) {
        inv.setReturnObject(std::make_shared<objc::Dictionary>(std::map<std::string, objc::ObjectPtr>{{"k", nullptr}}));
    });
    // Sets no return value at all, which script must see as undefined without any failure being
    // logged.
    addMethod(probe, "nothing", "@", {}, [](objc::Invocation &) {});
    // The handler can stay empty, because the call is expected to fail on its return type code
    // alone.
    addMethod(probe, "pointer", "^v", {}, [](objc::Invocation &) {});
    addMethod(probe, "fail", "v", {}, [](objc::Invocation &inv) { inv.raise("NSInvalidArgumentException: no"); });
    addMethod(probe, "takeStruct:", "v", {"{CGSize=dd}"}, [](objc::Invocation &) {});
}

// Runs as a registration callback during engine start, and its result tells the engine whether the
// binding succeeded.
bool registerForTest(se::Object *global) {
    registerProbeClass();
    return register_objc_bridge_class(global);
}

class BridgeTest : public ::testing::Test {
protected:
    // The instance `b` is needed because callStaticMethod lives on instances; the constructor has
    // no such property, as one of the conversion cases confirms.
    static void SetUpTestSuite() {
        ASSERT_TRUE(kelvo::testing::script::startEngine({registerForTest}));
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        ASSERT_TRUE(engine->evalString("var b = new JavaScriptObjCBridge();"));
    }
    static void TearDownTestSuite() { se::ScriptEngine::getInstance()->cleanup(); }

    // Evaluation must succeed even when the bridge call inside the snippet fails, since such a
    // call yields undefined rather than a script exception. Strings come back as they are and
    // other values in display form, so 3 and '3' look alike here; cases where the type matters use
    // === or typeof in the snippet.
    std::string eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isString() ? v.toString() : v.toDisplayString();
    }
    // Capture must end on every call, as GoogleTest allows only one stderr capture at a time. The
    // value is handed out through the pointer because the return value is the log text.
    std::string evalStderr(const std::string &code, std::string *result = nullptr) {
        ::testing::internal::CaptureStderr();
        const std::string value = eval(code);
        if (result != nullptr) {
            *result = value;
        }
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(BridgeTest, TypeCodesConvertArgumentsAndResults) {
    struct Case {
        const char *call;
        const char *expected;
    };
    // Integers out of range wrap: -2147483649 + 4294967296 gives 2147483647, and 65537 modulo
    // 65536 gives 1. Code c acts as a boolean in script, so 2 comes back as true, while C stays
    // numeric and keeps 200. For f, 0.1 is rounded to single precision, hence the comparison with
    // Math.fround. Both undefined and null leave the argument unset.
    const Case cases[] = {
        {"b.callStaticMethod('Probe', 'echoInt:', 3.9)", "3"},
        {"b.callStaticMethod('Probe', 'echoInt:', -2147483649)", "2147483647"},
        {"b.callStaticMethod('Probe', 'echoLongLong:', -5000000000)", "-5000000000"},
        {"b.callStaticMethod('Probe', 'echoULongLong:', 5000000000)", "5000000000"},
        {"b.callStaticMethod('Probe', 'echoUShort:', 65537)", "1"},
        {"b.callStaticMethod('Probe', 'echoFloat:', 0.1) === Math.fround(0.1)", "true"},
        {"b.callStaticMethod('Probe', 'echoDouble:', 0.1) === 0.1", "true"},
        {"b.callStaticMethod('Probe', 'echoChar:', 2)", "true"},
        {"b.callStaticMethod('Probe', 'echoChar:', 0)", "false"},
        {"b.callStaticMethod('Probe', 'echoChar:', true)", "true"},
        {"b.callStaticMethod('Probe', 'echoUChar:', 200)", "200"},
        {"b.callStaticMethod('Probe', 'echoBool:', false)", "false"},
        {"b.callStaticMethod('Probe', 'echoObject:', 'héllo')", "héllo"},
        {"b.callStaticMethod('Probe', 'typeOf:', 42)", "number d 42"},
        {"b.callStaticMethod('Probe', 'typeOf:', 'x')", "x"},
        {"b.callStaticMethod('Probe', 'typeOf:', undefined)", "unset"},
        {"b.callStaticMethod('Probe', 'typeOf:', null)", "unset"},
        {"b.callStaticMethod('Probe', 'shortValue')", "-5"},
        {"b.callStaticMethod('Probe', 'uintValue')", "4000000000"},
        {"b.callStaticMethod('Probe', 'boolNumber')", "true"},
        {"b.callStaticMethod('Probe', 'intNumber')", "7"},
        {"b.callStaticMethod('Probe', 'array')", "(\n    1,\n    two\n)"},
        {"typeof b.callStaticMethod('Probe', 'dictionary')", "undefined"},
        {"typeof b.callStaticMethod('Probe', 'nothing')", "undefined"},
        {"typeof JavaScriptObjCBridge.callStaticMethod", "undefined"},
    };
    for (const Case &c : cases) {
        std::string result;
        const std::string err = evalStderr(c.call, &result);
        EXPECT_EQ(result, c.expected) << c.call;
        // A successful call must be silent, so a stray warning fails the case even if the value is
        // right.
        EXPECT_EQ(err, "") << c.call;
    }
}

TEST_F(BridgeTest, EachFailureHasItsCodeAndMessages) {
    struct Case {
        const char *call;
        const char *platformLine; // empty when the bridge logs nothing of its own
        const char *failure;
    };
    // Result codes by cause: -5 for an unknown class, -2 for an argument count that differs from
    // the method's, -3 for an unknown or empty method name, -1 for a type that cannot be
    // converted, -4 for an exception raised by the method. Conversion depends on the pairing of
    // value and code: true is refused for i although c accepts it, and the string '5' is not
    // parsed into a number.
    const Case cases[] = {
        {"b.callStaticMethod('NoSuchClass', 'x')", "", "call (NoSuchClass.x) failed, result code: -5\n"},
        {"b.callStaticMethod('Utils', 'jumpToApp:')", "", "call (Utils.jumpToApp:) failed, result code: -2\n"},
        {"b.callStaticMethod('Utils', 'jumpToApp:', 'a', 'b')", "",
         "call (Utils.jumpToApp:) failed, result code: -2\n"},
        {"b.callStaticMethod('Utils', 'nope:', 1)", "Utils.nope: method isn't found!\n",
         "call (Utils.nope:) failed, result code: -3\n"},
        {"b.callStaticMethod('Utils', '')", "", "call (Utils.) failed, result code: -3\n"},
        {"b.callStaticMethod('Probe', 'echoInt:', true)", "Unsupported argument type: i\n",
         "call (Probe.echoInt:) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'echoShort:', 1)", "Unsupported argument type: s\n",
         "call (Probe.echoShort:) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'echoObject:', true)", "Unsupported argument type: @\n",
         "call (Probe.echoObject:) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'echoInt:', '5')", "Unsupported argument type: i\n",
         "call (Probe.echoInt:) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'echoObject:', {})", "Unsupported argument type, se::Value::Type: 5\n",
         "call (Probe.echoObject:) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'takeStruct:', 1)", "Unsupported argument type: {CGSize=dd}\n",
         "call (Probe.takeStruct:) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'pointer')", "not support return type = ^v\n",
         "call (Probe.pointer) failed, result code: -1\n"},
        {"b.callStaticMethod('Probe', 'fail')", "EXCEPTION THROW: NSInvalidArgumentException: no\n",
         "call (Probe.fail) failed, result code: -4\n"},
    };
    for (const Case &c : cases) {
        std::string result;
        const std::string err = evalStderr(c.call, &result);
        EXPECT_EQ(result, "undefined") << c.call;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test that also fixes the order: the platform's line precedes the bridge's. An
        // empty prefix matches any output, leaving those rows to the two checks below.
        EXPECT_EQ(err.rfind(c.platformLine, 0), 0u) << c.call << "\n" << err;
        EXPECT_NE(err.find(c.failure), std::string::npos) << c.call << "\n" << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke JavaScriptObjCBridge_callStaticMethod"), std::string::npos) << err;
    }
    // Without a method name the call is turned down for its argument count, with a message of its
    // own.
    const std::string err = evalStderr("b.callStaticMethod('Utils')");
    EXPECT_NE(err.find("wrong number of arguments: 1, was expecting >=2\n"), std::string::npos) << err;
}

TEST_F(BridgeTest, NamesThatAreNoTextGiveCodeMinusTwo) {
    // The byte 0xff never occurs in valid UTF-8. The record is built by hand and passed straight
    // to the bridge function, and its code starts at 0, so the -2 must have been written by the
    // call.
    StaticCallRecord record{0, "Ut\xffils", "jumpToApp:"};
    se::Value result;
    EXPECT_FALSE(JavaScriptObjCBridge_invokeStaticMethod(&record, {se::Value("a"), se::Value("b")}, &result));
    EXPECT_EQ(record.resultCode, -2);
}

TEST_F(BridgeTest, JumpToAppHandsShellMetacharactersToXdgOpenAsOneLiteralArgument) {
    kelvo::testing::TempDir dir;
    const std::filesystem::path out = dir / "argv.txt";
    const std::filesystem::path fake = dir / "xdg-open";
    kelvo::testing::writeFile(fake, "#!/bin/sh\n"
                                    "printf '%s\\n' \"$#\" > '" +
                                        out.string() +
                                        ".tmp'\n"
                                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                        out.string() +
                                        ".tmp'; done\n"
                                        "mv '" +
                                        out.string() + ".tmp' '" + out.string() + "'\n");
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Putting the directory first makes the fake win the lookup, while the old entries stay so
    // that the script can still find mv. The old value was copied into a string beforehand because
    // setenv may invalidate what getenv returned.
    setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);

    const std::string identifier = "123;$(touch pwned)&`id`|x 'q'\"";
    std::string result;
    const std::string err =
        evalStderr("b.callStaticMethod('Utils', 'jumpToApp:', '123;$(touch pwned)&`id`|x \\'q\\'\"')", &result);
    EXPECT_EQ(result, "undefined");
    EXPECT_EQ(err, "");
    // The launched process may finish after the call has returned, so this waits up to 500 × 10
    // ms, about five seconds. PATH is restored before the assertion that follows, so a timeout
    // does not leave later tests with the altered one.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(out));
    // Space, backtick, bar and double quote are percent-encoded, but $, parentheses, &, ; and
    // single quotes stay as they are. Encoding alone would thus not keep a shell from acting on
    // the URL; the recorded count of 1 shows it arrived as a single argument.
    const std::string url =
        "macappstore://" + std::string(kelvo::storeHost()) + "/app/id123;$(touch%20pwned)&%60id%60%7Cx%20'q'%22?mt=12";
    EXPECT_EQ(kelvo::storePageURL(identifier), url);
    EXPECT_EQ(kelvo::testing::readFile(out), "1\n" + url + "\n");
    // The relative path matches where touch would have created the file, had a shell run the raw
    // identifier from this working directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

} // namespace
