// Native text read back into script code units and made UTF-8 for the outside: any bytes (an answer
// body, a file) decode, and the UTF-8 made of them holds no encoded surrogate.
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 1u << 20) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::u16string units = kelvo::utf16FromScriptText(text);
    if (units.size() > size) {
        __builtin_trap();
    }
    const std::string utf8 = kelvo::wellFormedUtf8(std::string(text));
    if (utf8.size() > size || kelvo::hasEncodedSurrogate(utf8)) {
        __builtin_trap();
    }
    const bool wellFormed = kelvo::isWellFormedUtf8(text);
    if (wellFormed && (utf8 != text || kelvo::hasEncodedSurrogate(text))) {
        __builtin_trap();
    }
    return 0;
}
