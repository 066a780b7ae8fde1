#pragma once
// Helpers of the script image loading tests, in-process and in the real binary: the pixels a
// script should see for a fixture's raw pixels, and base64 for data URLs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo::testing {

// The pixels a script should see: every uncompressed format widened to 8-bit RGBA.
inline std::string rgbaOf(const std::string &raw, int channels) {
    std::string out;
    for (std::size_t i = 0; i + channels <= raw.size(); i += channels) {
        switch (channels) {
        case 1:
            out += {raw[i], raw[i], raw[i], '\xff'};
            break;
        case 2:
            out += {raw[i], raw[i], raw[i], raw[i + 1]};
            break;
        case 3:
            out += {raw[i], raw[i + 1], raw[i + 2], '\xff'};
            break;
        default:
            out += raw.substr(i, 4);
            break;
        }
    }
    return out;
}

inline std::string base64(const std::string &in) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t n = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    if (i + 1 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

} // namespace kelvo::testing
