#pragma once
// CSS colour texts (names, #rgb, #rrggbb, rgb(), rgba(), hsl(), hsla()) as the canvas's fill and
// stroke colours. Any thread: the named-colour table is read-only after start-up.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

struct CssColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t unused = 0;
    float a = 1.0f;
};

struct CssNamedColor {
    const char *name;
    CssColor color;
};

// "transparent" first, then the 147 CSS colour keywords in alphabetical order.
const std::vector<CssNamedColor> &cssNamedColors();

// Never fails: text it does not understand gives opaque black. Time is linear in the text.
CssColor colorFromCssText(const std::string &text);

// One red, green or blue component: "50%" or a whole number, clamped to 0..255.
uint8_t parseCssColorByte(const std::string &text);
// An alpha, saturation or lightness: a number, divided by 100 with a "%", clamped to 0..1.
float parseCssColorUnit(const std::string &text);
float hueToRgb(float p, float q, float t);
// Pieces between the delimiters; an empty piece after a final delimiter is dropped.
std::vector<std::string> splitText(const std::string &text, char delimiter);

} // namespace kelvo
