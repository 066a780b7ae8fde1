// Compressed bytes: gzip and zlib streams through both inflate entry points (a tiny size hint makes
// the output grow many times), and "KLZ!" / "KLZp" texture containers with the built-in key.
#include <cstdint>
#include <cstdlib>

#include <zlib.h>

#include "FuzzSupport.h"
#include "kelvo/base/CompressionHelper.h"

namespace helper = kelvo::CompressionHelper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto length = static_cast<ssize_t>(size);

    unsigned char *out = nullptr;
    const ssize_t inflated = helper::inflateData(data, length, &out);
    if (inflated < 0 || (inflated > 0 && out == nullptr)) {
        __builtin_trap();
    }
    kelvo::fuzz::readAll(out, static_cast<std::size_t>(inflated));
    std::free(out);

    out = nullptr;
    ssize_t outLength = -1;
    const int status = helper::inflateWithSizeHint(data, length, &out, &outLength, 1);
    if (status == Z_OK ? (out == nullptr || outLength < 0) : (out != nullptr || outLength != 0)) {
        __builtin_trap();
    }
    kelvo::fuzz::readAll(out, static_cast<std::size_t>(outLength));
    std::free(out);

    if (helper::isKLZData(data, length)) {
        out = nullptr;
        const ssize_t unpacked = helper::inflateKLZData(data, length, &out);
        if (unpacked < 0 ? out != nullptr : out == nullptr) {
            __builtin_trap();
        }
        if (unpacked > 0) {
            kelvo::fuzz::readAll(out, static_cast<std::size_t>(unpacked));
        }
        std::free(out);
    }
    (void)helper::isGzipData(data, length);
    return 0;
}
