#pragma once
// Script text as native code holds it. V8 writes a script string as UTF-8, except that a surrogate
// code unit without its partner becomes the three bytes UTF-8 would give its value (ED A0..BF
// 80..BF), so every script string survives the trip through native code. These helpers read such
// text back into code units and make proper UTF-8 of it where it leaves the process. Any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// Appends the UTF-8 form of a code point (at most U+10FFFF; callers keep surrogates out).
void appendUtf8(std::string *out, char32_t point);

// Whether text is UTF-8 as the Unicode standard defines it: no encoded surrogates, no overlong
// forms, nothing above U+10FFFF, no cut sequences.
bool isWellFormedUtf8(std::string_view text);

// Whether text holds an encoded surrogate (ED A0..BF 80..BF).
bool hasEncodedSurrogate(std::string_view text);

// The UTF-16 code units of text: encoded surrogates give their own code unit, and each ill-formed
// part gives one U+FFFD as the WHATWG decoder does (its longest valid start, else one byte).
std::u16string utf16FromScriptText(std::string_view text);

// text as UTF-8 for the outside: an encoded high surrogate followed by an encoded low one becomes
// the character of the pair, and every other encoded surrogate U+FFFD, as a browser's encoder
// does with a string's lone surrogates. Other bytes are kept as they are.
std::string wellFormedUtf8(std::string text);

} // namespace kelvo
