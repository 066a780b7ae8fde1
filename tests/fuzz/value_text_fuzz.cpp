// Texts read as numbers and flags by Value's conversions (property-list and storage strings).
#include <cstdint>
#include <string>

#include "kelvo/base/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const kelvo::Value value(std::string(reinterpret_cast<const char *>(data), size));
    (void)value.asByte();
    (void)value.asInt();
    (void)value.asUnsignedInt();
    (void)value.asFloat();
    (void)value.asDouble();
    (void)value.asBool();
    if (value.asString().size() != size) {
        __builtin_trap();
    }
    return 0;
}
