/*
 * A table built at compile time turns each input byte into a 6-bit value or a marker, and every
 * four values are packed into 24 bits and written as three bytes. The buffer variant sizes and
 * allocates the output, runs the same decoder and hands the block over only on success.
 */
#include "kelvo/base/Base64.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kelvo {

namespace {

// Both markers lie above 63, so they cannot collide with a decoded value.
constexpr unsigned char kInvalid = 0xff;
constexpr unsigned char kPad = 0xfe;

constexpr std::array<unsigned char, 256> makeLookup() {
    std::array<unsigned char, 256> table{};
    for (auto &entry : table) {
        entry = kInvalid;
    }
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    table['='] = kPad;
    return table;
}

constexpr std::array<unsigned char, 256> kLookup = makeLookup();

} // namespace

int base64Decode(const unsigned char *in, unsigned int inLength, unsigned char *out, unsigned int *outLength) {
    unsigned int written = 0;
    unsigned int gathered = 0;
    unsigned int bits = 0;
    for (unsigned int i = 0; i < inLength; ++i) {
        const unsigned char value = kLookup[in[i]];
        if (value == kInvalid) {
            // A skipped byte does not count towards the group, so a line break may fall inside
            // one.
            continue;
        }
        if (value == kPad) {
            switch (gathered) {
            case 1:
                std::fputs("base64Decode: encoding incomplete: at least 2 bits missing", stderr);
                *outLength = written;
                return 1;
            // Two values hold 12 bits, of which the top 8 are the byte: "TQ==" gives 19 and 16, so
            // bits is 1232, and 1232 >> 4 is 77, "M".
            case 2:
                out[written++] = static_cast<unsigned char>(bits >> 4);
                break;
            case 3:
                out[written++] = static_cast<unsigned char>(bits >> 10);
                out[written++] = static_cast<unsigned char>(bits >> 2);
                break;
            default:
                break;
            }
            *outLength = written;
            return 0;
        }
        bits = (bits << 6) | value;
        if (++gathered == 4) {
            out[written++] = static_cast<unsigned char>(bits >> 16);
            out[written++] = static_cast<unsigned char>(bits >> 8);
            out[written++] = static_cast<unsigned char>(bits);
            gathered = 0;
            bits = 0;
        }
    }
    // A trailing partial group without padding is dropped.
    *outLength = written;
    return 0;
}

int base64DecodeToBuffer(const unsigned char *in, unsigned int inLength, unsigned char **out) {
    // The decoded length is returned as an int; refuse input whose output could not be counted.
    if (inLength / 4 > INT_MAX / 3 - 1) {
        *out = nullptr;
        return 0;
    }
    // The extra byte covers a short padded tail: "TQ=" has length 3, so 3 / 4 * 3 is 0, yet one
    // byte is written.
    const size_t size = static_cast<size_t>(inLength) / 4 * 3 + 1;
    auto *block = static_cast<unsigned char *>(std::malloc(size));
    if (block == nullptr) {
        return 0;
    }
    unsigned int length = 0;
    if (base64Decode(in, inLength, block, &length) != 0) {
        std::free(block);
        *out = nullptr;
        return 0;
    }
    *out = block;
    // The length can be 0 here too, for input that decodes to nothing; the caller then still owns
    // a block to free.
    return static_cast<int>(length);
}

} // namespace kelvo
