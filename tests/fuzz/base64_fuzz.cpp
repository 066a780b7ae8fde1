// Base64 payloads of "data:" URLs, decoded into a block of exactly the documented size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "kelvo/base/Base64.h"

// Decodes the input through both entry points: into a block sized here, where the written count
// must fit, and into one the callee allocates, which is read in full and then freed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 1u << 20) {
        return 0;
    }
    const auto length = static_cast<unsigned>(size);
    // Three bytes per four characters plus one: length 7 gives 4.
    std::vector<unsigned char> out(length / 4 * 3 + 1);
    unsigned written = 0;
    (void)kelvo::base64Decode(data, length, out.data(), &written);
    if (written > out.size()) {
        __builtin_trap();
    }

    unsigned char *block = nullptr;
    const int decoded = kelvo::base64DecodeToBuffer(data, length, &block);
    if (decoded < 0 || (decoded > 0 && block == nullptr)) {
        __builtin_trap();
    }
    kelvo::fuzz::readAll(block, static_cast<std::size_t>(decoded));
    std::free(block);
    return 0;
}
