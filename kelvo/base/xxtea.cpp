/*
 * Deciphers byte buffers with a block cipher that works on 32-bit words, and offers both cipher
 * directions on bare word arrays. xxtea_decrypt checks its arguments and brings the key to 16
 * bytes; xxtea_decrypt_words then packs data and key into words, deciphers in place and unpacks
 * the bytes that the trailing length word announces. The temporary word arrays are freed on the
 * way, and the returned buffer belongs to the caller.
 */
#include "kelvo/base/xxtea.h"

#include <cstdlib>
#include <cstring>

namespace {

// Step of the running sum; both directions must use the same value to undo each other.
constexpr std::uint32_t kDelta = 0x9E3779B9u;

// z is the word before the one being changed and y the word after it, wrapping at the ends. Both p
// & 3 and e lie in 0..3, so their XOR is a valid key index: p = 5 and e = 2 choose key[3].
inline std::uint32_t mix(std::uint32_t z, std::uint32_t y, std::uint32_t sum, const std::uint32_t key[4], std::size_t p,
                         std::uint32_t e) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

} // namespace

namespace kelvo {

void xxteaEncipherWords(std::uint32_t *v, std::size_t n, const std::uint32_t key[4]) {
    if (n < 2) {
        return;
    }
    // Short blocks get more cycles: 32 for 2 words, 6 for more than 52.
    std::uint32_t cycles = 6 + static_cast<std::uint32_t>(52 / n);
    std::uint32_t sum = 0;
    std::uint32_t z = v[n - 1];
    while (cycles-- > 0) {
        sum += kDelta;
        const std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = 0;
        for (; p < n - 1; ++p) {
            const std::uint32_t y = v[p + 1];
            // z takes the updated word, so each change feeds the next one, while y is still the
            // old value.
            z = v[p] += mix(z, y, sum, key, p, e);
        }
        // The last word's successor is v[0], already changed in this cycle.
        const std::uint32_t y = v[0];
        z = v[n - 1] += mix(z, y, sum, key, p, e);
    }
}

void xxteaDecipherWords(std::uint32_t *v, std::size_t n, const std::uint32_t key[4]) {
    if (n < 2) {
        return;
    }
    const std::uint32_t cycles = 6 + static_cast<std::uint32_t>(52 / n);
    // Starts at the sum where enciphering ended, modulo 2^32, and steps back to 0. kDelta is odd,
    // so 0 cannot turn up before the last cycle.
    std::uint32_t sum = cycles * kDelta;
    std::uint32_t y = v[0];
    while (sum != 0) {
        const std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = n - 1;
        // Runs from the end so that each word sees the neighbours it was enciphered with: a
        // restored y and a still enciphered z.
        for (; p > 0; --p) {
            const std::uint32_t z = v[p - 1];
            y = v[p] -= mix(z, y, sum, key, p, e);
        }
        const std::uint32_t z = v[n - 1];
        y = v[0] -= mix(z, y, sum, key, 0, e);
        sum -= kDelta;
    }
}

} // namespace kelvo

std::uint32_t *xxtea_bytes_to_words(const unsigned char *data, std::uint32_t length, bool includeLength,
                                    std::uint32_t *wordCount) {
    *wordCount = 0;
    // The 64-bit sum keeps a length near the 32-bit limit from wrapping when 3 is added. 5 bytes
    // need 2 words.
    const std::uint64_t dataWords = (static_cast<std::uint64_t>(length) + 3) / 4;
    const std::uint64_t n = dataWords + (includeLength ? 1 : 0);
    if (n == 0 || n > UINT32_MAX) {
        return nullptr;
    }
    // The zero fill matters: bytes are ORed in below, and unused bytes of the last word must stay
    // 0.
    auto *words = static_cast<std::uint32_t *>(std::calloc(n, sizeof(std::uint32_t)));
    if (words == nullptr) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        // The bytes 1, 2, 3, 4, 5 become 0x04030201 and 0x00000005.
        words[i >> 2] |= static_cast<std::uint32_t>(data[i]) << ((i & 3) << 3);
    }
    if (includeLength) {
        words[n - 1] = length;
    }
    *wordCount = static_cast<std::uint32_t>(n);
    return words;
}

unsigned char *xxtea_words_to_bytes(const std::uint32_t *words, std::uint32_t wordCount, bool includeLength,
                                    std::uint32_t *resultLength) {
    *resultLength = 0;
    std::uint64_t m = static_cast<std::uint64_t>(wordCount) * 4;
    if (includeLength) {
        if (wordCount == 0) {
            return nullptr;
        }
        // Widened to 64 bits so the additions below cannot wrap. With 3 words, lengths 5 to 8
        // pass.
        const std::uint64_t stored = words[wordCount - 1];
        // The plain text filled all but the last data word at least partly: 4n - 7 <= m <= 4n - 4.
        if (stored + 7 < m || stored + 4 > m) {
            return nullptr;
        }
        m = stored;
    }
    if (m > UINT32_MAX - 1) {
        return nullptr;
    }
    auto *bytes = static_cast<unsigned char *>(std::malloc(m + 1));
    if (bytes == nullptr) {
        return nullptr;
    }
    for (std::uint64_t i = 0; i < m; ++i) {
        bytes[i] = static_cast<unsigned char>(words[i >> 2] >> ((i & 3) << 3));
    }
    bytes[m] = '\0';
    *resultLength = static_cast<std::uint32_t>(m);
    return bytes;
}

unsigned char *xxtea_decrypt_words(const unsigned char *data, std::uint32_t dataLength, const unsigned char key[16],
                                   std::uint32_t *resultLength) {
    *resultLength = 0;
    std::uint32_t n = 0;
    std::uint32_t *v = xxtea_bytes_to_words(data, dataLength, false, &n);
    if (v == nullptr) {
        return nullptr;
    }
    std::uint32_t keyWordCount = 0;
    std::uint32_t *k = xxtea_bytes_to_words(key, 16, false, &keyWordCount);
    if (k == nullptr) {
        // From here on v is owned by this function, so each exit has to free it.
        std::free(v);
        return nullptr;
    }
    unsigned char *result = nullptr;
    // Fewer than two words leaves nothing to decipher and no room for the length word.
    if (n >= 2) {
        kelvo::xxteaDecipherWords(v, n, k);
        result = xxtea_words_to_bytes(v, n, true, resultLength);
    }
    std::free(v);
    std::free(k);
    return result;
}

unsigned char *xxtea_decrypt(const unsigned char *data, std::int32_t dataLength, const unsigned char *key,
                             std::int32_t keyLength, std::int32_t *resultLength) {
    *resultLength = 0;
    if (data == nullptr || dataLength <= 0 || keyLength < 0 || (key == nullptr && keyLength > 0)) {
        return nullptr;
    }
    // A full 16-byte copy lets the word packing read a fixed size whatever keyLength is.
    unsigned char paddedKey[16] = {};
    if (keyLength > 0) {
        std::memcpy(paddedKey, key, keyLength < 16 ? static_cast<std::size_t>(keyLength) : 16);
    }
    std::uint32_t length = 0;
    unsigned char *result = xxtea_decrypt_words(data, static_cast<std::uint32_t>(dataLength), paddedKey, &length);
    // The length is at most 4n - 4, which is below dataLength, so it fits the signed result.
    if (result != nullptr) {
        *resultLength = static_cast<std::int32_t>(length);
    }
    return result;
}
