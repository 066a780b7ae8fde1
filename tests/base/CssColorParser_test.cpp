/*
 * Feeds colour texts to colorFromCssText and compares every channel, then tests the named-colour
 * table, very long inputs and the helper functions directly. The table cases fix the fallback
 * rule: text that is not a complete, known form gives opaque black instead of an error. They also
 * fix that numbers out of range are clamped, while hues wrap around. The helper tests repeat some
 * of these edges one level lower, so a failing table row can be traced to splitting, number
 * reading or hue conversion.
 */
#include "kelvo/base/CssColorParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input with its expected channels; why is only printed when a check fails.
struct ColorCase {
    const char *text;
    int r, g, b;
    float a;
    const char *why;
};

// Some rows need arithmetic. "#12345g" has the long form's length, but reading stops at 0x12345,
// which splits into 0x01, 0x23, 0x45, so 1, 35, 69. 50% of 255 is 127.5 and becomes 128.
const ColorCase kCases[] = {
    {"Light Blue", 173, 216, 230, 1.0f, "spaces removed, case folded"},
    {"LIGHTBLUE", 173, 216, 230, 1.0f, "upper case name"},
    {"transparent", 0, 0, 0, 0.0f, "the one named colour with alpha 0"},
    {"yellowgreen", 154, 205, 50, 1.0f, "last table entry"},
    {"", 0, 0, 0, 1.0f, "empty text is opaque black"},
    {"notacolour", 0, 0, 0, 1.0f, "unknown name"},
    {"#FFF", 255, 255, 255, 1.0f, "short hex"},
    {"#abc", 170, 187, 204, 1.0f, "short hex digits times 17"},
    {"#ff8000", 255, 128, 0, 1.0f, "long hex"},
    {"#12345g", 1, 35, 69, 1.0f, "hex reading stops at the first non-digit"},
    {"#12345", 0, 0, 0, 1.0f, "hex of another length"},
    {"rgb(255, 0, 0)", 255, 0, 0, 1.0f, "rgb"},
    {"rgb(100%,0%,0%)", 255, 0, 0, 1.0f, "rgb percentages"},
    {"rgb(50%,0,0)", 128, 0, 0, 1.0f, "percent rounded half away from zero"},
    {"rgb(300,-5,12.7)", 255, 0, 12, 1.0f, "clamped, fraction cut off"},
    {"rgba(255,0,0,0.5)", 255, 0, 0, 0.5f, "rgba"},
    {"rgba(0,0,255,50%)", 0, 0, 255, 0.5f, "percent alpha"},
    {"rgba(0,0,255,7)", 0, 0, 255, 1.0f, "alpha clamped"},
    {"rgba(255,0,0)", 0, 0, 0, 1.0f, "rgba with three arguments"},
    {"rgb(255,0,0,1)", 0, 0, 0, 1.0f, "rgb with four arguments"},
    {"rgb(255,0,0,)", 255, 0, 0, 1.0f, "trailing comma piece dropped"},
    {"rgb(255,,0)", 255, 0, 0, 1.0f, "empty middle piece is a zero"},
    {"rgb(1,2,3)x", 0, 0, 0, 1.0f, "text after the closing parenthesis"},
    {"rgb(1,2,3", 0, 0, 0, 1.0f, "no closing parenthesis"},
    {"rgb)1,2,3(", 0, 0, 0, 1.0f, "parentheses the wrong way round"},
    {"cmyk(1,2,3)", 0, 0, 0, 1.0f, "unknown function"},
    {"hsl(120, 100%, 50%)", 0, 255, 0, 1.0f, "hsl green"},
    {"hsl(0,100%,50%)", 255, 0, 0, 1.0f, "hsl red"},
    {"hsl(240deg,100%,25%)", 0, 0, 128, 1.0f, "unit after the hue ignored"},
    {"hsl(-120,100%,50%)", 0, 0, 255, 1.0f, "negative hue wraps"},
    {"hsl(480,100%,50%)", 0, 255, 0, 1.0f, "hue above 360 wraps"},
    {"hsl(120, 50, 50)", 255, 255, 255, 1.0f, "units without percent clamp to 1"},
    {"hsla(120,100%,50%,0.25)", 0, 255, 0, 0.25f, "hsla"},
    {"hsla(120,100%,50%)", 0, 0, 0, 1.0f, "hsla with three arguments"},
    {"hsl(1e30,100%,50%)", 255, 0, 0, 1.0f, "huge hue reduced at once"},
    {"hsl(-1e30,100%,50%)", 255, 0, 0, 1.0f, "huge negative hue reduced at once"},
    {"hsl(1e999,100%,50%)", 255, 0, 0, 1.0f, "hue overflowing a double"},
    {"hsl(nan,100%,50%)", 255, 0, 0, 1.0f, "no number is hue 0"},
    {"rgb(inf,nan,1e999)", 0, 0, 255, 1.0f, "only decimal numbers are read"},
};

TEST(CssColorParserTest, TableOfForms) {
    for (const ColorCase &c : kCases) {
        const kelvo::CssColor color = kelvo::colorFromCssText(c.text);
        EXPECT_EQ(color.r, c.r) << c.text << ": " << c.why;
        EXPECT_EQ(color.g, c.g) << c.text << ": " << c.why;
        EXPECT_EQ(color.b, c.b) << c.text << ": " << c.why;
        EXPECT_FLOAT_EQ(color.a, c.a) << c.text << ": " << c.why;
        EXPECT_EQ(color.unused, 0) << c.text;
    }
}

TEST(CssColorParserTest, NamedTableHoldsTransparentThenTheKeywordsInOrder) {
    const auto &table = kelvo::cssNamedColors();
    ASSERT_EQ(table.size(), 148u);
    EXPECT_STREQ(table.front().name, "transparent");
    // Starts at 2 because entry 0, "transparent", stands outside the alphabetical order. The
    // strict comparison also rules out duplicate names, and std::string makes it compare
    // characters, not addresses.
    for (std::size_t i = 2; i < table.size(); ++i) {
        EXPECT_LT(std::string(table[i - 1].name), std::string(table[i].name));
        EXPECT_FLOAT_EQ(table[i].color.a, 1.0f);
    }
}

TEST(CssColorParserTest, LongInputsFinish) {
    // Each of these would be quadratic or endless with a naive scan or a stepping hue loop.
    const std::string manyCommas = "rgb(" + std::string(1'000'000, ',') + ")";
    EXPECT_EQ(kelvo::colorFromCssText(manyCommas).r, 0);
    const std::string longHue = "hsl(" + std::string(100'000, '9') + ",100%,50%)";
    // So many nines exceed the range of a double, so this ends like the 1e999 row: hue 0, red.
    EXPECT_EQ(kelvo::colorFromCssText(longHue).r, 255);
    const std::string manyParens = std::string(1'000'000, '(') + ")";
    EXPECT_EQ(kelvo::colorFromCssText(manyParens).a, 1.0f);
}

TEST(CssColorParserTest, HelpersAtTheirEdges) {
    EXPECT_EQ(kelvo::parseCssColorByte("abc"), 0);
    EXPECT_EQ(kelvo::parseCssColorByte("99999999999999999999"), 255);
    EXPECT_FLOAT_EQ(kelvo::parseCssColorUnit("-3"), 0.0f);
    EXPECT_FLOAT_EQ(kelvo::parseCssColorUnit("40%"), 0.4f);
    // An empty piece in the middle is kept but one at the end is dropped, which explains the
    // "rgb(255,,0)" and "rgb(255,0,0,)" rows.
    EXPECT_EQ(kelvo::splitText("a,,b,", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(kelvo::splitText("", ',').empty());
    // 1.5 wraps to 0.5, where the channel has its upper value.
    EXPECT_FLOAT_EQ(kelvo::hueToRgb(0.0f, 1.0f, 1.5f), 1.0f);
}

} // namespace
