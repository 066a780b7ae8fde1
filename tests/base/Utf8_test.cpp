// Script text in native code: telling it from UTF-8, reading it back into code units, and making
// UTF-8 of it for the outside.
#include "kelvo/base/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// The encoded forms of U+D800, U+DBFF (high), U+DC00 and U+DFFF (low).
const std::string kHigh = "\xED\xA0\x80";
const std::string kHighLast = "\xED\xAF\xBF";
const std::string kLow = "\xED\xB0\x80";
const std::string kLowLast = "\xED\xBF\xBF";
const std::string kReplacement = "\xEF\xBF\xBD";

} // namespace

TEST(Utf8Test, ScriptTextReadsBackIntoItsCodeUnits) {
    struct Case {
        std::string text;
        std::u16string units;
        bool wellFormed;
    };
    const Case cases[] = {
        {"", u"", true},
        {"a\0b\0"s, u"a\0b\0"s, true},
        {"h\xC3\xA9\xE4\xB8\x96", u"h\u00e9\u4e16", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", true},
        {kHigh, u"\xd800", false},
        {kLow + "x" + kHighLast, u"\xdc00x\xdbff", false},
        {kLowLast + kHigh, u"\xdfff\xd800", false},
        // Ill-formed parts give one U+FFFD each, as the WHATWG decoder reads them.
        {"\x80", u"\xfffd", false},
        {"\xC0\xAF", u"\xfffd\xfffd", false},
        {"\xE2\x82", u"\xfffd", false},
        {"\xE2\x82x", u"\xfffdx", false},
        {"\xF4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd", false},
        {"\xED\xA0", u"\xfffd", false},
        {"\xFF" + kHigh, u"\xfffd\xd800", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(kelvo::utf16FromScriptText(c.text), c.units);
        EXPECT_EQ(kelvo::isWellFormedUtf8(c.text), c.wellFormed);
    }
}

TEST(Utf8Test, LoneSurrogatesBecomeTheReplacementCharacterForTheOutside) {
    struct Case {
        std::string text;
        std::string utf8;
    };
    const Case cases[] = {
        {"plain \0 text"s, "plain \0 text"s},
        {"a" + kHigh + "b", "a" + kReplacement + "b"},
        {kLow + kHigh, kReplacement + kReplacement},
        {kHigh + kHigh + kLow, kReplacement + "\xF0\x90\x80\x80"},
        {kHighLast + kLowLast + "!", "\xF4\x8F\xBF\xBF!"},
        // Bytes that are no encoded surrogate are left as they are.
        {"\xED\x9F\xBF\xED\xA0", "\xED\x9F\xBF\xED\xA0"},
        {"\xFF\x80", "\xFF\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(kelvo::wellFormedUtf8(c.text), c.utf8);
    }
}
