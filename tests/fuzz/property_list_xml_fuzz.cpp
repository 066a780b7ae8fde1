// XML property-list bytes through the pass that makes them text libplist's reader takes: byte-order
// marks, UTF-16, ISO-8859-1 and single-quoted attribute values. Decoded text is UTF-8, and what the
// pass gives back needs no second pass (unless it starts with a second byte-order mark).
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/Utf8.h"
#include "kelvo/platform/linux/property_list_xml.h"

namespace {

using kelvo::platform::property_list::XmlText;
using kelvo::platform::property_list::xmlTextForLibplist;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string text;
    const XmlText result = xmlTextForLibplist(data, size, &text);
    const bool utf16 = startsWith(input, "\xFF\xFE") || startsWith(input, "\xFE\xFF");
    if (result == XmlText::Unreadable && !utf16) {
        __builtin_trap();
    }
    if (result != XmlText::Rewritten) {
        return 0;
    }
    if (utf16 && !kelvo::isWellFormedUtf8(text)) {
        __builtin_trap();
    }
    std::string again;
    const XmlText second =
        xmlTextForLibplist(reinterpret_cast<const unsigned char *>(text.data()), text.size(), &again);
    if (second != XmlText::AsGiven && !startsWith(text, "\xEF\xBB\xBF") && !startsWith(text, "\xFF\xFE") &&
        !startsWith(text, "\xFE\xFF")) {
        __builtin_trap();
    }
    return 0;
}
