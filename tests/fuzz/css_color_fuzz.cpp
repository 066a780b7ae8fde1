// Colour texts a script sets as fill or stroke style.
#include <cmath>
#include <cstdint>
#include <string>

#include "kelvo/base/CssColorParser.h"

// Feeds the text to three colour parsers and requires alpha and the unit value to stay within 0
// and 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const kelvo::CssColor color = kelvo::colorFromCssText(text);
    // Written as a negation so NaN, which fails both comparisons, traps too.
    if (!(color.a >= 0.0f && color.a <= 1.0f)) {
        __builtin_trap();
    }
    (void)kelvo::parseCssColorByte(text);
    const float unit = kelvo::parseCssColorUnit(text);
    if (!(unit >= 0.0f && unit <= 1.0f)) {
        __builtin_trap();
    }
    return 0;
}
