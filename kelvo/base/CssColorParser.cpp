/*
 * Turns a colour text into three bytes and an alpha. colorFromCssText first drops spaces and
 * lowers ASCII letters, then tries the named table, the "#" forms and last the function forms. The
 * later steps rely on that order, because table names, hex digits and function names are compared
 * in lower case. Numbers pass through leadingNumber, which ignores whatever follows the number,
 * and then through a clamp, so a component out of range ends at the nearest limit.
 */
#include "kelvo/base/CssColorParser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kelvo/base/Utils.h"

namespace kelvo {
namespace {

// The fourth value fills the unused byte; the alpha is the float at the end.
constexpr CssColor kOpaqueBlack{0, 0, 0, 0, 1.0f};

// The name pointer is stored as it is, so it must outlive the table, as a string literal does.
CssNamedColor named(const char *name, uint8_t r, uint8_t g, uint8_t b) {
    return {name, {r, g, b, 0, 1.0f}};
}

// Names must be lower case and without spaces, or the comparison in colorFromCssText can not match
// them. The first row is written out in full because named gives every colour an alpha of 1.
std::vector<CssNamedColor> makeNamedColors() {
    return {
        {"transparent", {0, 0, 0, 0, 0.0f}},
        named("aliceblue", 240, 248, 255),
        named("antiquewhite", 250, 235, 215),
        named("aqua", 0, 255, 255),
        named("aquamarine", 127, 255, 212),
        named("azure", 240, 255, 255),
        named("beige", 245, 245, 220),
        named("bisque", 255, 228, 196),
        named("black", 0, 0, 0),
        named("blanchedalmond", 255, 235, 205),
        named("blue", 0, 0, 255),
        named("blueviolet", 138, 43, 226),
        named("brown", 165, 42, 42),
        named("burlywood", 222, 184, 135),
        named("cadetblue", 95, 158, 160),
        named("chartreuse", 127, 255, 0),
        named("chocolate", 210, 105, 30),
        named("coral", 255, 127, 80),
        named("cornflowerblue", 100, 149, 237),
        named("cornsilk", 255, 248, 220),
        named("crimson", 220, 20, 60),
        named("cyan", 0, 255, 255),
        named("darkblue", 0, 0, 139),
        named("darkcyan", 0, 139, 139),
        named("darkgoldenrod", 184, 134, 11),
        named("darkgray", 169, 169, 169),
        named("darkgreen", 0, 100, 0),
        named("darkgrey", 169, 169, 169),
        named("darkkhaki", 189, 183, 107),
        named("darkmagenta", 139, 0, 139),
        named("darkolivegreen", 85, 107, 47),
        named("darkorange", 255, 140, 0),
        named("darkorchid", 153, 50, 204),
        named("darkred", 139, 0, 0),
        named("darksalmon", 233, 150, 122),
        named("darkseagreen", 143, 188, 143),
        named("darkslateblue", 72, 61, 139),
        named("darkslategray", 47, 79, 79),
        named("darkslategrey", 47, 79, 79),
        named("darkturquoise", 0, 206, 209),
        named("darkviolet", 148, 0, 211),
        named("deeppink", 255, 20, 147),
        named("deepskyblue", 0, 191, 255),
        named("dimgray", 105, 105, 105),
        named("dimgrey", 105, 105, 105),
        named("dodgerblue", 30, 144, 255),
        named("firebrick", 178, 34, 34),
        named("floralwhite", 255, 250, 240),
        named("forestgreen", 34, 139, 34),
        named("fuchsia", 255, 0, 255),
        named("gainsboro", 220, 220, 220),
        named("ghostwhite", 248, 248, 255),
        named("gold", 255, 215, 0),
        named("goldenrod", 218, 165, 32),
        named("gray", 128, 128, 128),
        named("green", 0, 128, 0),
        named("greenyellow", 173, 255, 47),
        named("grey", 128, 128, 128),
        named("honeydew", 240, 255, 240),
        named("hotpink", 255, 105, 180),
        named("indianred", 205, 92, 92),
        named("indigo", 75, 0, 130),
        named("ivory", 255, 255, 240),
        named("khaki", 240, 230, 140),
        named("lavender", 230, 230, 250),
        named("lavenderblush", 255, 240, 245),
        named("lawngreen", 124, 252, 0),
        named("lemonchiffon", 255, 250, 205),
        named("lightblue", 173, 216, 230),
        named("lightcoral", 240, 128, 128),
        named("lightcyan", 224, 255, 255),
        named("lightgoldenrodyellow", 250, 250, 210),
        named("lightgray", 211, 211, 211),
        named("lightgreen", 144, 238, 144),
        named("lightgrey", 211, 211, 211),
        named("lightpink", 255, 182, 193),
        named("lightsalmon", 255, 160, 122),
        named("lightseagreen", 32, 178, 170),
        named("lightskyblue", 135, 206, 250),
        named("lightslategray", 119, 136, 153),
        named("lightslategrey", 119, 136, 153),
        named("lightsteelblue", 176, 196, 222),
        named("lightyellow", 255, 255, 224),
        named("lime", 0, 255, 0),
        named("limegreen", 50, 205, 50),
        named("linen", 250, 240, 230),
        named("magenta", 255, 0, 255),
        named("maroon", 128, 0, 0),
        named("mediumaquamarine", 102, 205, 170),
        named("mediumblue", 0, 0, 205),
        named("mediumorchid", 186, 85, 211),
        named("mediumpurple", 147, 112, 219),
        named("mediumseagreen", 60, 179, 113),
        named("mediumslateblue", 123, 104, 238),
        named("mediumspringgreen", 0, 250, 154),
        named("mediumturquoise", 72, 209, 204),
        named("mediumvioletred", 199, 21, 133),
        named("midnightblue", 25, 25, 112),
        named("mintcream", 245, 255, 250),
        named("mistyrose", 255, 228, 225),
        named("moccasin", 255, 228, 181),
        named("navajowhite", 255, 222, 173),
        named("navy", 0, 0, 128),
        named("oldlace", 253, 245, 230),
        named("olive", 128, 128, 0),
        named("olivedrab", 107, 142, 35),
        named("orange", 255, 165, 0),
        named("orangered", 255, 69, 0),
        named("orchid", 218, 112, 214),
        named("palegoldenrod", 238, 232, 170),
        named("palegreen", 152, 251, 152),
        named("paleturquoise", 175, 238, 238),
        named("palevioletred", 219, 112, 147),
        named("papayawhip", 255, 239, 213),
        named("peachpuff", 255, 218, 185),
        named("peru", 205, 133, 63),
        named("pink", 255, 192, 203),
        named("plum", 221, 160, 221),
        named("powderblue", 176, 224, 230),
        named("purple", 128, 0, 128),
        named("red", 255, 0, 0),
        named("rosybrown", 188, 143, 143),
        named("royalblue", 65, 105, 225),
        named("saddlebrown", 139, 69, 19),
        named("salmon", 250, 128, 114),
        named("sandybrown", 244, 164, 96),
        named("seagreen", 46, 139, 87),
        named("seashell", 255, 245, 238),
        named("sienna", 160, 82, 45),
        named("silver", 192, 192, 192),
        named("skyblue", 135, 206, 235),
        named("slateblue", 106, 90, 205),
        named("slategray", 112, 128, 144),
        named("slategrey", 112, 128, 144),
        named("snow", 255, 250, 250),
        named("springgreen", 0, 255, 127),
        named("steelblue", 70, 130, 180),
        named("tan", 210, 180, 140),
        named("teal", 0, 128, 128),
        named("thistle", 216, 191, 216),
        named("tomato", 255, 99, 71),
        named("turquoise", 64, 224, 208),
        named("violet", 238, 130, 238),
        named("wheat", 245, 222, 179),
        named("white", 255, 255, 255),
        named("whitesmoke", 245, 245, 245),
        named("yellow", 255, 255, 0),
        named("yellowgreen", 154, 205, 50),
    };
}

// Built before main, as the table must be ready for any thread without a lock.
const std::vector<CssNamedColor> namedColors = makeNamedColors();

// Unlike std::isdigit this does not depend on the locale and accepts a negative char.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at the start of the text (sign, digits, fraction, exponent); 0 when there is
// none. Only decimal forms are read, so "inf", "nan" and hexadecimal floats never enter.
double leadingNumber(const std::string &text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const std::size_t digitsStart = i;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    // Digits on both sides of the point count together, so ".5" and "5." are numbers while "." and
    // "+" are not.
    std::size_t digits = i - digitsStart;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        digits += i - fractionStart;
    }
    if (digits == 0) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is looked at through a second index and taken only when a digit follows.
        // "1e3" reads as 1000, but "2em" and "2e+" both read as 2.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    // Only the scanned part is converted: "50%" arrives here as "50".
    return strtodC(text.substr(0, i).c_str());
}

// The sign must be the last character, so "50%x" counts as the plain number 50.
bool endsWithPercent(const std::string &text) {
    return !text.empty() && text.back() == '%';
}

// The limits are tested before the cast, since casting a float outside the byte's range is
// undefined. The negated test also sends NaN to 0. A fraction is cut off here, so a caller that
// wants rounding does it first.
uint8_t clampToByte(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 255.0f ? 255 : static_cast<uint8_t>(value);
}

// Gives -1 for anything that is no digit, upper case letters included; the text has been lowered
// before it comes here.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The leading hexadecimal digits of the text, read as one number.
unsigned long leadingHex(const std::string &text) {
    // Stops at the first character that is no digit, so "12g456" reads as 0x12. fromHex passes at
    // most six characters, which fit an unsigned long of 32 bits.
    unsigned long value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return value;
}

// The length decides the form and counts the "#". Any length other than 4 or 7 keeps the black the
// colour starts with.
CssColor fromHex(const std::string &text) {
    CssColor color = kOpaqueBlack;
    if (text.size() == 7) {
        // "#ff8000" becomes 0xff8000, and the shifts take out 255, 128 and 0.
        const unsigned long value = leadingHex(text.substr(1));
        color.r = static_cast<uint8_t>((value >> 16) & 0xff);
        color.g = static_cast<uint8_t>((value >> 8) & 0xff);
        color.b = static_cast<uint8_t>(value & 0xff);
    } else if (text.size() == 4) {
        // Multiplying by 17 repeats the hex digit: "#f80" gives 15 * 17 = 255, 8 * 17 = 136 and 0,
        // the same as "#ff8800".
        const unsigned long value = leadingHex(text.substr(1));
        color.r = static_cast<uint8_t>(((value >> 8) & 0xf) * 17);
        color.g = static_cast<uint8_t>(((value >> 4) & 0xf) * 17);
        color.b = static_cast<uint8_t>((value & 0xf) * 17);
    }
    return color;
}

// h / 360 brought into 0..1 the way repeated steps of 1 would (below 0 ends in [0, 1), above 1
// ends in (0, 1]), but in constant time: counting steps never ends once 1 is below the float's
// resolution (a hue of 1e30).
float normalisedHue(double degrees) {
    float h = static_cast<float>(degrees) / 360.0f;
    // A number too large for a float arrives as infinity, and infinity minus its own floor would
    // be NaN.
    if (!std::isfinite(h)) {
        return 0.0f;
    }
    if (h < 0.0f) {
        // A hue of -90 is -0.25 here; its floor is -1, which gives 0.75, the same as 270 degrees.
        h -= std::floor(h);
        // A tiny negative value such as -1e-10 minus its floor rounds to exactly 1, which is
        // outside the half-open range.
        if (h >= 1.0f) {
            h = 0.0f;
        }
    } else if (h > 1.0f) {
        // A hue of 450 is 1.25 and loses ceil(0.25) = 1, leaving 0.25. A hue of 720 is 2 and loses
        // 1, leaving 1 and not 0.
        h -= std::ceil(h - 1.0f);
        // For a huge value h - 1 rounds back to h, so the difference is 0 and is moved to the
        // upper end.
        if (h <= 0.0f) {
            h = 1.0f;
        }
    }
    return h;
}

// Rounds before the clamp cuts: 0.5 is 127.5 and becomes 128.
uint8_t channel(float value) {
    return clampToByte(std::round(value * 255.0f));
}

CssColor fromFunction(const std::string &name, const std::vector<std::string> &args) {
    CssColor color = kOpaqueBlack;
    const bool rgb = name == "rgb" || name == "rgba";
    const bool hsl = name == "hsl" || name == "hsla";
    // The count is tied to the name: "rgb" with four arguments or "rgba" with three gives opaque
    // black.
    const std::size_t expected = (name == "rgba" || name == "hsla") ? 4 : 3;
    if ((!rgb && !hsl) || args.size() != expected) {
        return color;
    }
    // The alpha has the same place and form in both families, so it is read before they part.
    if (expected == 4) {
        color.a = parseCssColorUnit(args[3]);
    }
    if (rgb) {
        color.r = parseCssColorByte(args[0]);
        color.g = parseCssColorByte(args[1]);
        color.b = parseCssColorByte(args[2]);
        return color;
    }
    // The hue is a plain number of degrees, and a unit after it is ignored: "120deg" reads as 120.
    const float h = normalisedHue(leadingNumber(args[0]));
    const float s = parseCssColorUnit(args[1]);
    const float l = parseCssColorUnit(args[2]);
    // q and p are the highest and lowest value a channel can take. For hsl(120, 100%, 50%) s is 1
    // and l is 0.5, so q is 1 and p is 0, and the channels come out as 0, 255, 0. A saturation of
    // 0 makes p and q equal, which gives grey.
    const float q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    const float third = 1.0f / 3.0f;
    // The channels read the same curve a third of a turn apart. With h in 0..1 the argument stays
    // between -1/3 and 4/3, which hueToRgb brings back with a single step.
    color.r = channel(hueToRgb(p, q, h + third));
    color.g = channel(hueToRgb(p, q, h));
    color.b = channel(hueToRgb(p, q, h - third));
    return color;
}

} // namespace

const std::vector<CssNamedColor> &cssNamedColors() {
    return namedColors;
}

// "a,,b" gives three pieces with an empty one in the middle, and an empty text gives none. Since a
// final empty piece is dropped, "rgb(1,2,3,)" still has three arguments.
std::vector<std::string> splitText(const std::string &text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A percentage is rounded, unlike a plain number: "50%" is 127.5 and gives 128, while "127.5"
// gives 127.
uint8_t parseCssColorByte(const std::string &text) {
    if (endsWithPercent(text)) {
        const float percent = static_cast<float>(leadingNumber(text));
        return clampToByte(std::round(percent / 100.0f * 255.0f));
    }
    // Whole numbers only: the fraction is cut off, not rounded.
    return clampToByte(std::trunc(static_cast<float>(leadingNumber(text))));
}

// The "%" matters for saturation and lightness too: "50%" gives 0.5, but a bare "50" is clamped to
// 1.
float parseCssColorUnit(const std::string &text) {
    float value = static_cast<float>(leadingNumber(text));
    if (endsWithPercent(text)) {
        value /= 100.0f;
    }
    return std::clamp(value, 0.0f, 1.0f);
}

// One step is added or taken off, so t must lie between -1 and 2. The curve rises from p to q over
// the first sixth, holds q up to a half, falls back to p by two thirds and stays there.
float hueToRgb(float p, float q, float t) {
    if (t < 0.0f) {
        t += 1.0f;
    } else if (t > 1.0f) {
        t -= 1.0f;
    }
    // With p = 0, q = 1 and t = 1/12 the result is 0.5, halfway up the rise.
    if (6.0f * t < 1.0f) {
        return p + (q - p) * 6.0f * t;
    }
    if (2.0f * t < 1.0f) {
        return q;
    }
    if (3.0f * t < 2.0f) {
        return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    }
    return p;
}

CssColor colorFromCssText(const std::string &input) {
    std::string text;
    text.reserve(input.size());
    for (char c : input) {
        // Spaces go wherever they stand, so "Light Blue" matches "lightblue". Tabs and line breaks
        // stay and keep a text from matching a name.
        if (c != ' ') {
            text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    for (const CssNamedColor &entry : namedColors) {
        if (text == entry.name) {
            return entry.color;
        }
    }
    if (!text.empty() && text[0] == '#') {
        return fromHex(text);
    }
    // The first ")" must also be the last character, so "rgb(1,2,3)x" and nested brackets are
    // refused.
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || close + 1 != text.size() || close < open) {
        return kOpaqueBlack;
    }
    // "rgb(255, 0, 0)" arrives as the name "rgb" and the pieces "255", "0" and "0".
    return fromFunction(text.substr(0, open), splitText(text.substr(open + 1, close - open - 1), ','));
}

} // namespace kelvo
