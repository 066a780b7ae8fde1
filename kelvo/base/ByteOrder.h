#pragma once
// Fixed-width unsigned integers read from bytes in the order a file format stores them. Any thread.
#include <cstdint>

namespace kelvo {

inline std::uint16_t readLE16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t readLE32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t readLE64(const unsigned char *p) {
    return std::uint64_t(readLE32(p)) | std::uint64_t(readLE32(p + 4)) << 32;
}

inline std::uint16_t readBE16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t readBE32(const unsigned char *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace kelvo
