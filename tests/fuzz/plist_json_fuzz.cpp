// Plist texts through the plist parser's JSON builder: whatever the document holds, its texts stay
// inside JSON strings, so outside them only structure, numbers with white space around them and the
// two literals appear.
#include <cstdint>
#include <cstring>
#include <string>

#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"

namespace {

// Number texts keep the white space around them.
bool allowedOutsideStrings(char c) {
    return c != '\0' && std::strchr("{}[]:,-+.0123456789eEtruefals \t\r\n", c) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string json = jsb_plist_to_json(std::string(reinterpret_cast<const char *>(data), size));
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
                __builtin_trap();
            }
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (!allowedOutsideStrings(c)) {
            __builtin_trap();
        }
    }
    if (inString) {
        __builtin_trap();
    }
    return 0;
}
