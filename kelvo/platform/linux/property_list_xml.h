#pragma once
// XML property-list bytes as libplist 2.2's reader takes them. That reader knows UTF-8 without a
// byte-order mark only, and ends a tag at a '"' or '>' inside a value in single quotes; other XML
// readers take all of these. Any thread.
#include <cstddef>
#include <string>

namespace kelvo::platform::property_list {

enum class XmlText {
    AsGiven,    // the bytes go to libplist unchanged
    Rewritten,  // the text written out goes to libplist instead
    Unreadable, // UTF-16 after its byte-order mark that does not decode
};

// Text with a UTF-8 or UTF-16 byte-order mark, or declaring ISO-8859-1, becomes UTF-8 without a
// mark, and its declaration then names UTF-8. Inside start tags, '"' and '>' in single-quoted
// attribute values become "&quot;" and "&gt;". Nothing else changes.
[[nodiscard]] XmlText xmlTextForLibplist(const unsigned char *bytes, std::size_t size, std::string *text);

} // namespace kelvo::platform::property_list
