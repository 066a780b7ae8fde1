// Conversions between script values and native values: one table per family, with out-of-range
// numbers, wrong types and the reports written for values rejected as a whole.
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace {

// Checks the conversion functions in both directions, calling them straight from C++ on values
// made by small scripts. For script to native, a test evaluates an expression, converts it into an
// output that often holds a marker value beforehand, and then looks at the return value, the
// output and the standard error. That shows the difference between a failure that leaves the
// output alone and one that resets it. For native to script, the converted value is stored as a
// global and a script expression inspects it. The engine is started and cleaned up around each
// test.
class ConversionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // The registrar adds nothing and reports success, since the conversions are called from
        // C++ and need no bindings in the script's global scope.
        engine->queueRegisterCallback([](se::Object *) { return true; });
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    // The parentheses make the text parse as an expression, so `{x: 1}` is an object and not a
    // block. Statements cannot be passed for the same reason.
    static se::Value eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(("(" + code + ")").c_str(), -1, &v)) << code;
        return v;
    }
    // Runs f while capturing the standard error.
    template <typename F> static std::string stderrOf(F f) {
        ::testing::internal::CaptureStderr();
        // f must not call stderrOf itself, because gtest allows a single standard error capture at
        // a time. Scripts evaluated inside f have their output captured as well.
        f();
        return ::testing::internal::GetCapturedStderr();
    }
};

// One row of a scalar table. `expected` is compared even when `ok` is false, so a failing row also
// states what the output holds after the failure. Rows that should succeed leave `ok` out.
template <typename T> struct ScalarCase {
    const char *script;
    T expected;
    bool ok = true;
};

// T is named by the caller and the converter's type is deduced. The ASSERT below leaves this
// helper only, so a script that fails to run skips the rest of its table while the calling test
// goes on with the next one.
template <typename T, typename Fn> void checkScalars(Fn convert, const std::vector<ScalarCase<T>> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        se::Value v;
        ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString((std::string("(") + c.script + ")").c_str(), -1, &v));
        T out{};
        EXPECT_EQ(convert(v, &out), c.ok);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(ConversionsTest, Integers) {
    // Fractions are cut toward zero and large numbers wrap modulo 2^32. 2147483648 is 2^31 and
    // becomes INT32_MIN, while 4294967297 is 2^32 + 1 and becomes 1. NaN succeeds as 0. Booleans
    // count as numbers here, but strings, null and objects are refused and not coerced.
    checkScalars<int32_t>(seval_to_int32, {{"7.9", 7},
                                           {"-7.9", -7},
                                           {"true", 1},
                                           {"false", 0},
                                           {"2147483648", INT32_MIN},
                                           {"4294967297", 1},
                                           {"NaN", 0},
                                           {"'5'", 0, false},
                                           {"null", 0, false},
                                           {"({})", 0, false}});
    checkScalars<uint32_t>(
        seval_to_uint32,
        {{"4294967295", UINT32_MAX}, {"4294967296", 0}, {"-1", UINT32_MAX}, {"true", 1}, {"undefined", 0, false}});
    // The narrow types keep the low bits: 257 - 256 = 1, and -1 + 256 = 255.
    checkScalars<uint8_t>(seval_to_uint8, {{"257", 1}, {"-1", 255}, {"256", 0}, {"true", 1}, {"'1'", 0, false}});
    // Signed wrapping goes both ways: 128 - 256 = -128, and -129 + 256 = 127.
    checkScalars<int8_t>(seval_to_int8, {{"128", -128}, {"-129", 127}, {"[]", 0, false}});
    checkScalars<uint16_t>(seval_to_uint16, {{"65537", 1}, {"-1", 65535}, {"false", 0}, {"'x'", 0, false}});
    // The 64-bit conversions refuse booleans, unlike the narrower ones above. The large value is
    // -(2^53 - 1), which a script number still holds exactly.
    checkScalars<int64_t>(seval_to_long, {{"-9007199254740991", -9007199254740991LL}, {"3.99", 3}, {"true", 0, false}});
    // 2^53 passes unchanged. 1e30 is beyond 64 bits and gives 0, but the conversion still reports
    // success, so the return value does not reveal the overflow.
    checkScalars<uint64_t>(seval_to_ulong,
                           {{"9007199254740992", 9007199254740992ULL}, {"1e30", 0}, {"true", 0, false}});
}

TEST_F(ConversionsTest, FloatsAndDoubles) {
    // 1e40 exceeds the largest float and becomes infinity with success, while NaN is a failure
    // here although the 32-bit integer conversion accepts it. Booleans and numeric strings are
    // refused.
    checkScalars<float>(
        seval_to_float,
        {{"1.5", 1.5f}, {"1e40", INFINITY}, {"NaN", 0.0f, false}, {"true", 0.0f, false}, {"'1'", 0.0f, false}});
    checkScalars<double>(seval_to_double,
                         {{"0.1", 0.1}, {"NaN", 0.0, false}, {"true", 0.0, false}, {"null", 0.0, false}});
}

TEST_F(ConversionsTest, BooleansAndStringsNeverFail) {
    // Numbers do not follow the script's own truth rules. The fraction is dropped first, so 0.5
    // and -0.9 are false, and NaN is true. 4294967296 is true although its low 32 bits are zero,
    // so the test is not made on a 32-bit integer. For strings only the length matters, hence '0'
    // and 'false' are true.
    checkScalars<bool>(seval_to_boolean, {{"0.5", false},
                                          {"-0.9", false},
                                          {"2", true},
                                          {"NaN", true},
                                          {"4294967296", true},
                                          {"''", false},
                                          {"'0'", true},
                                          {"'false'", true},
                                          {"[]", true},
                                          {"({})", true},
                                          {"undefined", false},
                                          {"null", false}});
    // Every kind of value has a text here. Numbers are written with up to 17 significant digits,
    // so 0.1 becomes 0.10000000000000001 and not the 0.1 a script would print.
    checkScalars<std::string>(seval_to_std_string, {{"1", "1"},
                                                    {"0.1", "0.10000000000000001"},
                                                    {"null", "null"},
                                                    {"undefined", "undefined"},
                                                    {"true", "true"},
                                                    {"'text'", "text"},
                                                    {"[1,2]", "1,2"}});
}

TEST_F(ConversionsTest, Vectors) {
    struct Case {
        const char *script;
        bool ok;
        kelvo::Vec3 expected;
        bool report;
    };
    // Two kinds of failure are told apart. An object with a missing or non-numeric component sets
    // the whole vector to zero without a report, even where x was valid. A value that is no object
    // leaves the 9s in place and writes a report.
    const Case cases[] = {
        {"({x: 1, y: 2, z: 3})", true, {1, 2, 3}, false},
        {"({x: 1, y: 2})", false, {0, 0, 0}, false},
        {"({x: 1, y: '2', z: 3})", false, {0, 0, 0}, false},
        {"5", false, {9, 9, 9}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        se::Value v = eval(c.script);
        kelvo::Vec3 out(9, 9, 9);
        bool ok = true;
        const std::string err = stderrOf([&] { ok = seval_to_Vec3(v, &out); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.z, c.expected.z);
        // Compares presence with expectation, so a report that should not be there fails the row
        // just as a missing one does.
        EXPECT_EQ(err.find("Convert parameter to Vec3 failed!") != std::string::npos, c.report) << err;
    }
    kelvo::Vec2 v2(9, 9);
    EXPECT_FALSE(seval_to_Vec2(eval("({x: 1})"), &v2));
    // x was given as 1, yet the missing y resets both components.
    EXPECT_EQ(v2.x, 0);
    v2 = kelvo::Vec2(9, 9);
    const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_Vec2(eval("5"), &v2)); });
    EXPECT_NE(err.find("jsb: ERROR: File "), std::string::npos);
    // The function name and the message stand on consecutive lines of the report, and the search
    // text spans the line break to fix that layout.
    EXPECT_NE(err.find("Function: seval_to_Vec2\nConvert parameter to Vec2 failed!"), std::string::npos) << err;
    EXPECT_EQ(v2.x, 9);
    ASSERT_TRUE(seval_to_Vec2(eval("({x: 1.5, y: -2})"), &v2));
    EXPECT_EQ(v2.y, -2);
}

TEST_F(ConversionsTest, Color4B) {
    struct Case {
        const char *script;
        bool ok;
        kelvo::Color4B expected;
    };
    // Channels keep their low 8 bits and are not clamped: 300 - 256 = 44, 256 becomes 0 and -1
    // becomes 255. One bad or missing channel discards the others too and gives opaque black.
    const Case cases[] = {
        {"({r: 300, g: 256, b: -1, a: 255})", true, {44, 0, 255, 255}},
        {"({r: 1, g: 2, b: 3, a: 'x'})", false, {0, 0, 0, 255}},
        {"({r: 1, g: 2, b: 3})", false, {0, 0, 0, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        kelvo::Color4B out(9, 9, 9, 9);
        EXPECT_EQ(seval_to_Color4B(eval(c.script), &out), c.ok);
        EXPECT_EQ(out.r, c.expected.r);
        EXPECT_EQ(out.g, c.expected.g);
        EXPECT_EQ(out.b, c.expected.b);
        EXPECT_EQ(out.a, c.expected.a);
    }
    kelvo::Color4B out(9, 9, 9, 9);
    // Color names are not parsed. A string counts as a wrong type, is reported and leaves the
    // output at its 9s.
    const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_Color4B(eval("'red'"), &out)); });
    EXPECT_NE(err.find("Convert parameter to Color4B failed!"), std::string::npos);
    EXPECT_EQ(out.r, 9);
}

TEST_F(ConversionsTest, Mat4) {
    // Writes an object with the members m00 to m15 holding 1 to 16. The member at `skip` is left
    // out when skipValue is null and otherwise gets skipValue as its script text. The comma after
    // the last member is legal in an object literal.
    auto matrixScript = [](int skip, const char *skipValue) {
        std::string s = "({";
        for (int i = 0; i < 16; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "m%02d", i);
            if (i == skip) {
                if (skipValue != nullptr) {
                    s += std::string(name) + ": " + skipValue + ",";
                }
                continue;
            }
            s += std::string(name) + ": " + std::to_string(i + 1) + ",";
        }
        return s + "})";
    };
    kelvo::Mat4 m;
    // An index of -1 matches no member, so all sixteen are present.
    ASSERT_TRUE(seval_to_Mat4(eval(matrixScript(-1, nullptr)), &m));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.m[i], float(i + 1));
    }
    // A missing element: identity, no report.
    std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_Mat4(eval(matrixScript(7, nullptr)), &m)); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(m.m[0], 1.0f);
    // Element 1 held 2 after the successful conversion, so 0 shows that the matrix was really
    // reset and not left as it was.
    EXPECT_EQ(m.m[1], 0.0f);
    // A string element: identity and the matrix report with its index.
    m.m[1] = 5;
    err = stderrOf([&] { EXPECT_FALSE(seval_to_Mat4(eval(matrixScript(7, "'x'")), &m)); });
    EXPECT_NE(err.find("): 7, not supported type in matrix\n"), std::string::npos) << err;
    // The 5 written beforehand must be gone, which a matrix left untouched would not show.
    EXPECT_EQ(m.m[1], 0.0f);
    // Typed arrays: a short one replaces its elements only, a long one gives its first 64 bytes.
    m = kelvo::Mat4::IDENTITY;
    ASSERT_TRUE(seval_to_Mat4(eval("new Float32Array([2, 3, 4, 5])"), &m));
    // Four floats cover elements 0 to 3. Element 5 keeps its 1 from the identity set before the
    // call, so the caller must initialize the matrix when the array may be short.
    EXPECT_EQ(m.m[3], 5.0f);
    EXPECT_EQ(m.m[5], 1.0f);
    ASSERT_TRUE(seval_to_Mat4(eval("new Float32Array(20).map((_, i) => i)"), &m));
    // Twenty floats are 80 bytes, of which the first 64 fill the sixteen elements, so the last one
    // is 15.
    EXPECT_EQ(m.m[15], 15.0f);
    err = stderrOf([&] { EXPECT_FALSE(seval_to_Mat4(eval("1"), &m)); });
    EXPECT_NE(err.find("Convert parameter to Matrix4 failed!"), std::string::npos);
}

TEST_F(ConversionsTest, ValueTrees) {
    kelvo::Value out;
    ASSERT_TRUE(seval_to_klvalue(eval("({a: [1, 'b', true], n: null})"), &out));
    ASSERT_EQ(out.getType(), kelvo::Value::Type::MAP);
    const kelvo::ValueVector &a = out.asValueMap().at("a").asValueVector();
    ASSERT_EQ(a.size(), 3u);
    // Script numbers arrive as doubles, even whole ones such as 1.
    EXPECT_EQ(a[0].getType(), kelvo::Value::Type::DOUBLE);
    EXPECT_EQ(a[1].asString(), "b");
    EXPECT_EQ(a[2].getType(), kelvo::Value::Type::BOOLEAN);
    EXPECT_EQ(out.asValueMap().at("n").getType(), kelvo::Value::Type::NONE);
    // Undefined converts successfully and replaces the map held from the call above with a null
    // value.
    ASSERT_TRUE(seval_to_klvalue(eval("undefined"), &out));
    EXPECT_TRUE(out.isNull());

    kelvo::ValueMap map{{"k", kelvo::Value(1)}};
    // The conversion merges into the given map and an existing key wins: `k` stays 1 although the
    // script says 2, and `j` is added.
    ASSERT_TRUE(seval_to_klvaluemap(eval("({k: 2, j: 3})"), &map));
    EXPECT_EQ(map.at("k").asInt(), 1);
    EXPECT_EQ(map.at("j").asDouble(), 3.0);
    EXPECT_FALSE(seval_to_klvaluemap(eval("5"), &map));
    // A failure empties the map, so entries the caller had put there are lost as well.
    EXPECT_TRUE(map.empty());
    map = {{"k", kelvo::Value(1)}};
    // Null also empties the map, but counts as success.
    EXPECT_TRUE(seval_to_klvaluemap(eval("null"), &map));
    EXPECT_TRUE(map.empty());
    // Keys arrive whole, as strings do: zero bytes kept, lone surrogates in the bytes a string's
    // native text gives them, index keys past 2^31 as their digits.
    ASSERT_TRUE(seval_to_klvaluemap(eval("({'a\\0b': 1, 'k\\ud800': 2, 4294967294: 3, 7: 4})"), &map));
    // The size must be checked before the lookups below, since operator[] adds a missing key and
    // would hide it.
    EXPECT_EQ(map.size(), 4u);
    // The length 3 is given because a string built from the literal alone would end at the zero
    // byte.
    EXPECT_EQ(map[std::string("a\0b", 3)].asInt(), 1);
    EXPECT_EQ(map["k\xED\xA0\x80"].asInt(), 2);
    EXPECT_EQ(map["4294967294"].asInt(), 3);
    EXPECT_EQ(map["7"].asInt(), 4);

    kelvo::ValueVector vec{kelvo::Value(0)};
    ASSERT_TRUE(seval_to_klvaluevector(eval("[1, 2]"), &vec));
    // The elements are appended: the one already present plus two makes three.
    EXPECT_EQ(vec.size(), 3u);
    EXPECT_FALSE(seval_to_klvaluevector(eval("({})"), &vec));
    EXPECT_TRUE(vec.empty());
}

TEST_F(ConversionsTest, StringAndFloatVectors) {
    std::vector<std::string> strings{"keep"};
    ASSERT_TRUE(seval_to_std_vector_string(eval("[]"), &strings));
    EXPECT_EQ(strings.size(), 1u);
    ASSERT_TRUE(seval_to_std_vector_string(eval("['a', 'b']"), &strings));
    // Converted strings go after those already in the vector, and the empty array before had added
    // nothing.
    EXPECT_EQ(strings, (std::vector<std::string>{"keep", "a", "b"}));
    // Elements are not coerced, so the number 1 fails the call although seval_to_std_string would
    // accept it. The vector is emptied, including strings from earlier calls, and nothing is
    // reported. Only an argument that is no array, as in the next call, gets a report.
    std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_std_vector_string(eval("['a', 1]"), &strings)); });
    EXPECT_TRUE(strings.empty());
    EXPECT_EQ(err, "");
    err = stderrOf([&] { EXPECT_FALSE(seval_to_std_vector_string(eval("'a'"), &strings)); });
    EXPECT_NE(err.find("Convert parameter to vector of String failed!"), std::string::npos);

    std::vector<float> floats;
    ASSERT_TRUE(seval_to_std_vector_float(eval("[1.5, -2]"), &floats));
    EXPECT_EQ(floats, (std::vector<float>{1.5f, -2.0f}));
    EXPECT_FALSE(seval_to_std_vector_float(eval("[1, '2']"), &floats));
    EXPECT_TRUE(floats.empty());
    err = stderrOf([&] { EXPECT_FALSE(seval_to_std_vector_float(eval("({})"), &floats)); });
    EXPECT_NE(err.find("Convert parameter to vector of float failed!"), std::string::npos);
}

TEST_F(ConversionsTest, Data) {
    kelvo::Data data;
    // subarray(1) is a view starting two bytes into its buffer. Only the viewed element 0x0403 may
    // be copied, so the size is 2 and, on a little-endian machine, the first byte is 3 and not 1.
    ASSERT_TRUE(seval_to_Data(eval("new Uint16Array([0x0201, 0x0403]).subarray(1)"), &data));
    ASSERT_EQ(data.getSize(), 2);
    EXPECT_EQ(data.getBytes()[0], 3);
    const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_Data(eval("[1, 2]"), &data)); });
    EXPECT_NE(err.find("Convert parameter to Data failed!"), std::string::npos);
    // The refused array leaves the earlier bytes in place, unlike the vector conversions, which
    // empty their output.
    EXPECT_EQ(data.getSize(), 2);

    se::Value v;
    ASSERT_TRUE(Data_to_seval(kelvo::Data(), &v));
    EXPECT_TRUE(v.isNull());
    const unsigned char bytes[3] = {7, 8, 9};
    kelvo::Data three;
    three.copy(bytes, 3);
    ASSERT_TRUE(Data_to_seval(three, &v));
    ASSERT_TRUE(v.isObject());
    EXPECT_TRUE(v.isAutoRooted());
    se::ScriptEngine::getInstance()->globalObject()->setProperty("bytes", v);
    // The native byte is changed after the conversion, and the script below must still see 7,
    // which proves that the array holds its own copy.
    three.getBytes()[0] = 0;
    EXPECT_EQ(eval("bytes instanceof Uint8Array && bytes.length === 3 && bytes[0] === 7 && bytes[2] === 9").toBoolean(),
              true);
}

TEST_F(ConversionsTest, NativeToScript) {
    se::Object *global = se::ScriptEngine::getInstance()->globalObject();
    // `make` converts one native value and `check` is a script expression about it, read as the
    // global `r`. std::function is used because one of the lambdas captures the local intKeys.
    struct Case {
        const char *name;
        std::function<bool(se::Value *)> make;
        const char *check;
    };
    kelvo::ValueMapIntKey intKeys{{-3, kelvo::Value(true)}};
    // Expected values follow from the types: 0xFFFF read as a signed 16-bit number is -1, and
    // -(2^40) is -1099511627776, which needs more than 32 bits. Integer map keys become property
    // names in decimal text, so -3 is read as r['-3'].
    const Case cases[] = {
        {"int16", [](se::Value *v) { return int16_to_seval(0xFFFF, v); }, "r === -1"},
        {"long", [](se::Value *v) { return long_to_seval(-(1LL << 40), v); }, "r === -1099511627776"},
        {"uint32", [](se::Value *v) { return uint32_to_seval(UINT32_MAX, v); }, "r === 4294967295"},
        {"Vec2",
         [](se::Value *v) {
             return Vec2_to_seval({1, 2}, v);
         },
         "r.x === 1 && r.y === 2"},
        {"Vec4",
         [](se::Value *v) {
             return Vec4_to_seval({1, 2, 3, 4}, v);
         },
         "r.w === 4"},
        {"Size",
         [](se::Value *v) {
             return Size_to_seval({3, 4}, v);
         },
         "r.width === 3 && r.height === 4"},
        {"Rect",
         [](se::Value *v) {
             return Rect_to_seval({1, 2, 3, 4}, v);
         },
         "Object.keys(r).join() === 'x,y,width,height' && r.height === 4"},
        {"Color3F",
         [](se::Value *v) {
             return Color3F_to_seval({0.5f, 1, 0}, v);
         },
         "r.r === 0.5 && r.g === 1"},
        {"Mat4", [](se::Value *v) { return Mat4_to_seval(kelvo::Mat4::IDENTITY, v); },
         "Array.isArray(r) && r.length === 16 && r[0] === 1 && r[1] === 0 && r[15] === 1"},
        {"strings",
         [](se::Value *v) {
             return std_vector_string_to_seval({"a", "b"}, v);
         },
         "r.join() === 'a,b'"},
        {"float value", [](se::Value *v) { return klvalue_to_seval(kelvo::Value(1.5f), v); }, "r === 1.5"},
        {"tree",
         [](se::Value *v) {
             kelvo::ValueMap m{{"", kelvo::Value(1)}, {"list", kelvo::Value(kelvo::ValueVector{kelvo::Value(2)})}};
             return klvalue_to_seval(kelvo::Value(m), v);
         },
         "Object.keys(r).join() === 'list' && r.list[0] === 2"},
        {"int keys", [&](se::Value *v) { return klvaluemapintkey_to_seval(intKeys, v); }, "r['-3'] === true"},
        // Keys are defined as own properties, whole: "__proto__" sets no prototype.
        {"own keys",
         [](se::Value *v) {
             kelvo::ValueMap m{{"__proto__", kelvo::Value(kelvo::ValueMap{{"polluted", kelvo::Value(true)}})},
                               {std::string("a\0b", 3), kelvo::Value(1)}};
             return klvaluemap_to_seval(m, v);
         },
         "Object.getPrototypeOf(r) === Object.prototype && r.polluted === undefined && "
         "Object.keys(r).sort().join('|') === '__proto__|a\\0b' && r.__proto__.polluted && r['a\\0b'] === 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        se::Value v;
        ASSERT_TRUE(c.make(&v));
        // Each round overwrites `r`, so a check sees only the value its own row made.
        global->setProperty("r", v);
        EXPECT_TRUE(eval(c.check).toBoolean());
    }

    se::Value untouched(5);
    // The cast picks the byte constructor, as a plain 7 would make an integer value, which can be
    // converted. A byte has no script form, so the call fails and the output keeps its 5.
    const std::string err =
        stderrOf([&] { EXPECT_FALSE(klvalue_to_seval(kelvo::Value(static_cast<unsigned char>(7)), &untouched)); });
    // The whole output is compared, so the wording is fixed and no line break may follow it.
    EXPECT_EQ(err, "Could not the way to convert kelvo::Value::Type (1) type!");
    EXPECT_EQ(untouched.toInt32(), 5);
    // A nested BYTE fails the whole vector.
    se::Value arr;
    (void)stderrOf([&] {
        EXPECT_FALSE(klvaluevector_to_seval({kelvo::Value(1), kelvo::Value((unsigned char)1)}, &arr));
    });
    // The integer before the byte could be converted, but no partly filled array is handed out.
    EXPECT_TRUE(arr.isUndefined());
}

} // namespace

TEST_F(ConversionsTest, DownloaderHintsAndTasks) {
    kelvo::network::DownloaderHints hints;
    ASSERT_TRUE(seval_to_DownloaderHints(
        eval("({countOfMaxProcessingTasks: 2.9, timeoutInSeconds: 7, tempFileNameSuffix: '.part'})"), &hints));
    // The count 2.9 loses its fraction, as with the integer conversions.
    EXPECT_EQ(hints.countOfMaxProcessingTasks, 2u);
    EXPECT_EQ(hints.timeoutInSeconds, 7u);
    EXPECT_EQ(hints.tempFileNameSuffix, ".part");
    // One field of another type, or missing, gives the zero hints, without a line.
    for (const char *script : {"({countOfMaxProcessingTasks: 4, timeoutInSeconds: 'x', tempFileNameSuffix: '.t'})",
                               "({countOfMaxProcessingTasks: 4, timeoutInSeconds: 1})"}) {
        // Start again from the defaults, whose count is 6, so that the zeros below can only come
        // from the failed conversion and not from the previous round.
        hints = kelvo::network::DownloaderHints();
        EXPECT_TRUE(stderrOf([&] { EXPECT_FALSE(seval_to_DownloaderHints(eval(script), &hints)); }).empty());
        EXPECT_EQ(hints.countOfMaxProcessingTasks, 0u) << script;
        EXPECT_EQ(hints.timeoutInSeconds, 0u) << script;
        EXPECT_EQ(hints.tempFileNameSuffix, "") << script;
    }
    hints = kelvo::network::DownloaderHints();
    const std::string err = stderrOf([&] { EXPECT_FALSE(seval_to_DownloaderHints(eval("5"), &hints)); });
    EXPECT_NE(err.find("Convert parameter to DownloaderHints failed!"), std::string::npos) << err;
    // A value that is no object is reported and leaves the hints alone: 6 is the default count,
    // where a failed field would have given 0.
    EXPECT_EQ(hints.countOfMaxProcessingTasks, 6u);

    kelvo::network::DownloadTask task;
    task.identifier = "id";
    task.requestURL = "http://x/y";
    task.storagePath = "/tmp/y";
    se::Value out;
    ASSERT_TRUE(DownloadTask_to_seval(task, &out));
    se::ScriptEngine::getInstance()->globalObject()->setProperty("task", out);
    // Comparing the JSON text fixes the set of properties and their order as well as their values.
    EXPECT_EQ(eval("JSON.stringify(task)").toString(),
              R"({"identifier":"id","requestURL":"http://x/y","storagePath":"/tmp/y"})");
}
