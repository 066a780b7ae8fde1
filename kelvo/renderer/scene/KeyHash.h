#pragma once
// The hashes behind every renderer key: uniform names, template names, program keys and define keys.
// The string hash is the one the device keys uniforms by, so a name hashed here finds the device's
// uniform. Any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo::renderer {

inline std::size_t stringHash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// The mixing step of every combined key; the constant is the 32-bit golden ratio, not sign-extended.
inline void hash_combine(std::size_t &seed, std::size_t value) {
    seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

} // namespace kelvo::renderer
