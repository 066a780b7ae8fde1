// CSS font texts a script sets on a canvas; the result must be a match of the documented pattern.
#include <cstdint>
#include <string>

#include "kelvo/platform/CanvasRenderingContext2D.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto spec = kelvo::CanvasRenderingContext2D::parseFont(text);
    if (spec.size.empty() || spec.family.empty()) {
        __builtin_trap();
    }
    return 0;
}
