/*
 * Decodes, checks and rewrites script text. decodeAt takes one step and serves both the strict
 * check and the conversion to code units; its flag decides whether encoded surrogates pass. Code
 * that only looks for surrogates jumps from one ED byte to the next with nextEd and tests each
 * with encodedSurrogateAt, leaving the bytes between undecoded. wellFormedUtf8 therefore repairs
 * surrogates alone: other ill-formed bytes come out unchanged.
 */
#include "kelvo/base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace kelvo {

namespace {

constexpr char16_t kReplacement = 0xfffd;

// Plain char may be signed; without the cast a byte such as ED would be negative and fail the
// range tests.
uint8_t byteAt(std::string_view text, std::size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// The code unit of the encoded surrogate at i, or 0 when none starts there.
char16_t encodedSurrogateAt(std::string_view text, std::size_t i) {
    // Also covers an i past the end, which wellFormedUtf8 relies on when it asks at read + 3.
    if (i + 2 >= text.size()) {
        return 0;
    }
    const uint8_t b0 = byteAt(text, i);
    const uint8_t b1 = byteAt(text, i + 1);
    const uint8_t b2 = byteAt(text, i + 2);
    if (b0 != 0xed || b1 < 0xa0 || b1 > 0xbf || (b2 & 0xc0) != 0x80) {
        return 0;
    }
    // ED A0 80 gives d000 | (20 << 6) | 0 = d800, and ED BF BF gives dfff. A real surrogate is
    // thus nonzero, which leaves 0 free for "none".
    return static_cast<char16_t>(0xd000 | ((b1 & 0x3f) << 6) | (b2 & 0x3f));
}

// The next 0xED byte at or after from, or the text's size.
std::size_t nextEd(std::string_view text, std::size_t from) {
    // Keeps the subtraction below from wrapping around.
    if (from >= text.size()) {
        return text.size();
    }
    const void *found = std::memchr(text.data() + from, 0xed, text.size() - from);
    return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char *>(found) - text.data());
}

bool isHigh(char16_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool isLow(char16_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

// One decoding step of the WHATWG decoder from i, except that lead byte ED also takes A0..BF
// (surrogateLead): the code point, or -1 for an ill-formed part; i moves past what it used.
int32_t decodeAt(std::string_view text, std::size_t &i, bool surrogateLead) {
    const uint8_t lead = byteAt(text, i++);
    if (lead < 0x80) {
        return lead;
    }
    int need = 0;
    int32_t point = 0;
    uint8_t lower = 0x80;
    uint8_t upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
        point = lead & 0x0f;
        // After E0, a second byte below A0 would encode a value that fits in two bytes.
        lower = lead == 0xe0 ? 0xa0 : 0x80;
        upper = lead == 0xed && !surrogateLead ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3;
        point = lead & 0x07;
        // F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
        lower = lead == 0xf0 ? 0x90 : 0x80;
        upper = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        // Stray continuation bytes, the overlong leads C0 and C1, and F5 and above; just this one
        // byte is used.
        return -1;
    }
    for (int k = 0; k < need; ++k) {
        // A byte that does not continue the sequence is not used: it starts the next step.
        if (i >= text.size() || byteAt(text, i) < lower || byteAt(text, i) > upper) {
            return -1;
        }
        point = (point << 6) | (byteAt(text, i++) & 0x3f);
        // The narrowed range holds for the second byte only.
        lower = 0x80;
        upper = 0xbf;
    }
    return point;
}

} // namespace

// Each form stores six bits per continuation byte: U+20AC becomes E2 82 AC.
void appendUtf8(std::string *out, char32_t point) {
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xc0 | (point >> 6)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3f)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xe0 | (point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3f)));
    } else {
        out->push_back(static_cast<char>(0xf0 | (point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3f)));
    }
}

bool isWellFormedUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (byteAt(text, i) < 0x80) {
            // ASCII is stepped over here without a call to decodeAt.
            ++i;
        } else if (decodeAt(text, i, false) < 0) {
            return false;
        }
    }
    return true;
}

bool hasEncodedSurrogate(std::string_view text) {
    for (std::size_t i = nextEd(text, 0); i < text.size(); i = nextEd(text, i + 1)) {
        if (encodedSurrogateAt(text, i) != 0) {
            return true;
        }
    }
    return false;
}

std::u16string utf16FromScriptText(std::string_view text) {
    std::u16string units;
    // One unit per byte is enough: four bytes give two units, and an ill-formed part of one or
    // more bytes gives one.
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const int32_t point = decodeAt(text, i, true);
        if (point < 0) {
            units.push_back(kReplacement);
        } else if (point < 0x10000) {
            units.push_back(static_cast<char16_t>(point));
        } else {
            // U+1F600 leaves f600 after the subtraction: the top ten bits 3d give d83d, the low
            // ten 200 give de00.
            units.push_back(static_cast<char16_t>(0xd800 + ((point - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xdc00 + ((point - 0x10000) & 0x3ff)));
        }
    }
    return units;
}

std::string wellFormedUtf8(std::string text) {
    // Finds the first encoded surrogate; everything before it stays in place, and text without one
    // comes back unchanged.
    std::size_t read = nextEd(text, 0);
    while (read < text.size() && encodedSurrogateAt(text, read) == 0) {
        read = nextEd(text, read + 1);
    }
    // Each replacement is no longer than what it replaces, so the text is rewritten in place.
    std::size_t write = read;
    while (read < text.size()) {
        const char16_t unit = encodedSurrogateAt(text, read);
        if (unit == 0) {
            text[write++] = text[read++];
            continue;
        }
        // At the end of the text this is 0, which isLow rejects, so a final high surrogate counts
        // as lone.
        const char16_t next = encodedSurrogateAt(text, read + 3);
        if (isHigh(unit) && isLow(next)) {
            // d83d and de00 give 10000 + (3d << 10) + 200 = 1f600; six bytes read, four written.
            const uint32_t point = 0x10000 + ((static_cast<uint32_t>(unit) - 0xd800) << 10) + (next - 0xdc00);
            text[write++] = static_cast<char>(0xf0 | (point >> 18));
            text[write++] = static_cast<char>(0x80 | ((point >> 12) & 0x3f));
            text[write++] = static_cast<char>(0x80 | ((point >> 6) & 0x3f));
            text[write++] = static_cast<char>(0x80 | (point & 0x3f));
            read += 6;
        } else {
            // EF BF BD is U+FFFD. Only this surrogate is used up, so a high one right after it can
            // still pair with its own low one.
            text[write++] = static_cast<char>(0xef);
            text[write++] = static_cast<char>(0xbf);
            text[write++] = static_cast<char>(0xbd);
            read += 3;
        }
    }
    text.resize(write);
    return text;
}

} // namespace kelvo
