/*
 * Pins how a Value converts, compares, copies and changes type. Two tests are tables: a row
 * supplies values and expected results, and the loop below runs the same checks on it, with the
 * row's name in the failure text. The others take a few values through copies, moves, assignments
 * and container access step by step, so their statements depend on the order they stand in.
 */
#include "kelvo/base/Value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvo::Value;
using kelvo::ValueMap;
using kelvo::ValueMapIntKey;
using kelvo::ValueVector;

// The named parameter type lets a table row write mapOf({{"a", Value(1)}}) inside a Value
// constructor, where bare nested braces would leave the compiler to choose among the constructors.
ValueMap mapOf(std::initializer_list<std::pair<const std::string, Value>> entries) {
    return ValueMap(entries);
}

TEST(ValueTest, ConversionTable) {
    struct Case {
        const char *name;
        Value value;
        // Unsigned values wrap here: 3000000000 is above the int range and reads as 3000000000 -
        // 4294967296 = -1294967296. Fractions are cut toward zero, so -2.7 gives -2.
        int asInt;
        unsigned int asUnsigned;
        // Keeps the low eight bits of the integer value: 300.9 becomes 300 and then 300 - 256 =
        // 44, and -2 becomes 254.
        unsigned char asByte;
        double asDouble;
        // Among the text rows only "0" and "false" are false. The match is exact, so "False",
        // "0.0" and even empty text are true, while filled containers are false.
        bool asBool;
        // Floats print with 7 decimals and doubles with 16, which is why 300.9 shows its binary
        // rounding. A byte becomes one raw character, not digits.
        std::string asString;
    } cases[] = {
        {"none", Value(), 0, 0, 0, 0.0, false, ""},
        {"byte", Value(static_cast<unsigned char>(200)), 200, 200, 200, 200.0, true, "\xc8"},
        {"negative integer", Value(-2), -2, 4294967294u, 254, -2.0, true, "-2"},
        {"zero integer", Value(0), 0, 0, 0, 0.0, false, "0"},
        {"large unsigned", Value(3000000000u), -1294967296, 3000000000u, 0, 3000000000.0, true, "3000000000"},
        {"float 1.5", Value(1.5f), 1, 1, 1, 1.5, true, "1.5000000"},
        {"float -1", Value(-1.0f), -1, 4294967295u, 255, -1.0, true, "-1.0000000"},
        {"float -2.7 truncates", Value(-2.7f), -2, 4294967294u, 254, double(-2.7f), true, "-2.7000000"},
        {"double 0.25", Value(0.25), 0, 0, 0, 0.25, true, "0.2500000000000000"},
        {"double 300.9", Value(300.9), 300, 300, 44, 300.9, true, "300.8999999999999773"},
        {"bool true", Value(true), 1, 1, 1, 1.0, true, "true"},
        {"bool false", Value(false), 0, 0, 0, 0.0, false, "false"},
        {"text 12abc", Value("12abc"), 12, 12, 12, 12.0, true, "12abc"},
        {"text abc", Value("abc"), 0, 0, 0, 0.0, true, "abc"},
        {"text -1", Value("-1"), -1, 4294967295u, 255, -1.0, true, "-1"},
        {"text 0", Value("0"), 0, 0, 0, 0.0, false, "0"},
        {"text false", Value("false"), 0, 0, 0, 0.0, false, "false"},
        {"text False", Value("False"), 0, 0, 0, 0.0, true, "False"},
        {"text 0.0", Value("0.0"), 0, 0, 0, 0.0, true, "0.0"},
        {"text no", Value("no"), 0, 0, 0, 0.0, true, "no"},
        {"empty text", Value(""), 0, 0, 0, 0.0, true, ""},
        {"null C string", Value(static_cast<const char *>(nullptr)), 0, 0, 0, 0.0, true, ""},
        {"text 3.14159265 reads 7 decimals", Value("3.14159265"), 3, 3, 3, 3.1415926, true, "3.14159265"},
        {"vector", Value(ValueVector{Value(1)}), 0, 0, 0, 0.0, false, ""},
        {"map", Value(mapOf({{"a", Value(1)}})), 0, 0, 0, 0.0, false, ""},
        {"int-key map", Value(ValueMapIntKey{{1, Value(1)}}), 0, 0, 0, 0.0, false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value.asInt(), c.asInt) << c.name;
        EXPECT_EQ(c.value.asUnsignedInt(), c.asUnsigned) << c.name;
        EXPECT_EQ(c.value.asByte(), c.asByte) << c.name;
        EXPECT_DOUBLE_EQ(c.value.asDouble(), c.asDouble) << c.name;
        // The float result has no column of its own; it has to agree with the double one after
        // narrowing.
        EXPECT_FLOAT_EQ(c.value.asFloat(), static_cast<float>(c.asDouble)) << c.name;
        EXPECT_EQ(c.value.asBool(), c.asBool) << c.name;
        EXPECT_EQ(c.value.asString(), c.asString) << c.name;
    }
    // Compared exactly because EXPECT_FLOAT_EQ accepts neighbouring floats, and 3.1415926f and
    // 3.14159265f are neighbours: the table loop could not tell whether the last digit was
    // dropped.
    EXPECT_EQ(Value("3.14159265").asFloat(), 3.1415926f);
    EXPECT_EQ(Value(1e30f).asInt(), 2147483647) << "out of range saturates instead of being undefined";
}

TEST(ValueTest, EqualityTable) {
    struct Case {
        const char *name;
        Value left;
        Value right;
        // The expected result of left == right, in that order. Maps are not symmetric: {a} == {a,
        // b} holds, but {a, b} == {a} does not, so swapping the columns of a map row can change
        // its answer.
        bool equal;
    } cases[] = {
        {"none", Value(), Value(), true},
        {"same integer", Value(5), Value(5), true},
        {"integer vs unsigned", Value(1), Value(1u), false},
        {"integer vs double", Value(5), Value(5.0), false},
        {"float within epsilon", Value(1.0f), Value(1.0000001f), true},
        {"float beyond epsilon", Value(1.0f), Value(1.0000003f), false},
        {"float tolerance is absolute", Value(1000.0f), Value(1000.0001f), false},
        {"double within epsilon", Value(0.5), Value(0.5 + 1e-16), true},
        {"double beyond epsilon", Value(0.5), Value(0.5 + 1e-15), false},
        {"bytes", Value(static_cast<unsigned char>(3)), Value(static_cast<unsigned char>(3)), true},
        {"bools differ", Value(true), Value(false), false},
        {"same text", Value("ab"), Value("ab"), true},
        {"text prefix", Value("ab"), Value("abc"), false},
        {"vectors", Value(ValueVector{Value(1), Value("x")}), Value(ValueVector{Value(1), Value("x")}), true},
        {"vector lengths", Value(ValueVector{Value(1)}), Value(ValueVector{Value(1), Value(2)}), false},
        {"vector element type", Value(ValueVector{Value(1)}), Value(ValueVector{Value(1u)}), false},
        {"map subset on the left", Value(mapOf({{"a", Value(1)}})), Value(mapOf({{"a", Value(1)}, {"b", Value(2)}})),
         true},
        {"map superset on the left", Value(mapOf({{"a", Value(1)}, {"b", Value(2)}})), Value(mapOf({{"a", Value(1)}})),
         false},
        {"map values differ", Value(mapOf({{"a", Value(1)}})), Value(mapOf({{"a", Value(2)}})), false},
        {"int-key maps", Value(ValueMapIntKey{{1, Value("x")}}), Value(ValueMapIntKey{{1, Value("x")}}), true},
        {"int-key map key missing", Value(ValueMapIntKey{{1, Value("x")}}), Value(ValueMapIntKey{{2, Value("x")}}),
         false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.name;
        // Checked on each row so that the two operators stay exact opposites, also for the
        // one-sided map rows.
        EXPECT_EQ(c.left != c.right, !c.equal) << c.name;
    }
}

TEST(ValueTest, CopiesMovesAndResets) {
    // The map in element 1 is needed later, when the vector is replaced by its own element.
    Value original(ValueVector{Value("a"), Value(mapOf({{"k", Value(2.5)}}))});
    Value copy(original);
    copy.asValueVectorMutable()[0] = "changed";
    EXPECT_EQ(original.asValueVector()[0].asString(), "a") << "copies are deep";

    Value moved(std::move(copy));
    // A moved-from Value is promised to be NONE, which is more than the "valid but unspecified"
    // state of standard library types.
    EXPECT_EQ(copy.getType(), Value::Type::NONE);
    EXPECT_EQ(moved.asValueVector()[0].asString(), "changed");

    // Assigning an element of its own vector must not read freed memory.
    moved = moved.asValueVector()[1];
    ASSERT_EQ(moved.getType(), Value::Type::MAP);
    EXPECT_EQ(moved.asValueMap().at("k").asDouble(), 2.5);
    // Self-assignment must not clear the content before copying it.
    moved = moved;
    EXPECT_EQ(moved.getType(), Value::Type::MAP);

    moved = 7u;
    EXPECT_EQ(moved.getType(), Value::Type::UNSIGNED);
    // Needs an overload for C strings: a pointer would otherwise convert to bool and give BOOLEAN.
    moved = "text";
    EXPECT_EQ(moved.getType(), Value::Type::STRING);
    moved = true;
    EXPECT_EQ(moved.getType(), Value::Type::BOOLEAN);
    moved.reset(Value::Type::INT_KEY_MAP);
    EXPECT_TRUE(moved.asIntKeyMap().empty());
    moved.clear();
    EXPECT_TRUE(moved.isNull());
    EXPECT_TRUE(Value::Null.isNull());
    // Pins the number itself, so inserting an enumerator ahead of this one shows up here.
    EXPECT_EQ(static_cast<int>(Value::Type::INT_KEY_MAP), 10);
}

TEST(ValueTest, ContainerAccessOnOtherTypesIsSafe) {
    const Value number(3);
    EXPECT_TRUE(number.asValueVector().empty());
    EXPECT_TRUE(number.asValueMap().empty());
    EXPECT_TRUE(number.asIntKeyMap().empty());

    ::testing::internal::CaptureStdout();
    Value target(3);
    // Asking an integer for a mutable map turns it into an empty map and drops the 3. Output
    // printed meanwhile is captured and discarded, not checked.
    target.asValueMapMutable()["a"] = Value(1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(target.getType(), Value::Type::MAP);
    EXPECT_EQ(target.asValueMap().size(), 1u);
}

} // namespace
