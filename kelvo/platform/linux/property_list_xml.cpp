/*
 * Turns XML property-list bytes into text that libplist can read, and hands the bytes back
 * untouched when nothing needs changing. The encoding is settled first, from the byte-order mark
 * or else from the declaration, and the text is brought to UTF-8. One forward scan over that UTF-8
 * then collects the offsets of troublesome characters in ascending order, and a single copying
 * pass replaces them and the encoding name. No state is kept between calls. The offsets and the
 * encoding name refer to the text as it stands after decoding, so decoding has to come before the
 * scan.
 */
#include "kelvo/platform/linux/property_list_xml.h"

#include "kelvo/base/Utf8.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace kelvo::platform::property_list {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// substr cuts the count to what is left, so a text shorter than the prefix compares unequal
// instead of being read past its end.
bool hasPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Folds ASCII letters only, so the result does not depend on the process locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// False for an odd byte count or a surrogate without its partner, which no XML reader takes.
bool utf8FromUtf16(const unsigned char *bytes, std::size_t size, bool bigEndian, std::string *out) {
    if (size % 2 != 0) {
        return false;
    }
    const auto unitAt = [&](std::size_t i) {
        return bigEndian ? char32_t(bytes[i]) << 8 | bytes[i + 1] : char32_t(bytes[i + 1]) << 8 | bytes[i];
    };
    out->reserve(size);
    for (std::size_t i = 0; i < size; i += 2) {
        char32_t point = unitAt(i);
        // A low surrogate is legal only as the second half of a pair, and pairs are consumed whole
        // below, so one met here stands alone.
        if (point >= 0xdc00 && point <= 0xdfff) {
            return false;
        }
        if (point >= 0xd800 && point <= 0xdbff) {
            // With fewer than four bytes left there is no second unit to read; the 0 used instead
            // fails the range test that follows.
            const char32_t low = size - i >= 4 ? unitAt(i + 2) : 0;
            if (low < 0xdc00 || low > 0xdfff) {
                return false;
            }
            // Example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
            // Skips the low half; the loop's own step skips the high half.
            i += 2;
        }
        appendUtf8(out, point);
    }
    return true;
}

// The encoding named by the XML declaration at the start of text; empty when it names none.
std::string_view declaredEncoding(std::string_view text) {
    // The space after "<?xml" keeps out other processing instructions such as "<?xml-stylesheet".
    if (text.size() < 6 || !hasPrefix(text, "<?xml") || !isSpace(text[5])) {
        return {};
    }
    // Without a closing "?>" find gives npos, and the whole text is searched.
    const std::string_view declaration = text.substr(0, text.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == npos) {
        return {};
    }
    at += std::strlen("encoding");
    const auto skipSpace = [&] {
        while (at < declaration.size() && isSpace(declaration[at])) {
            ++at;
        }
    };
    skipSpace();
    if (at >= declaration.size() || declaration[at] != '=') {
        return {};
    }
    ++at;
    skipSpace();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
        return {};
    }
    // The value ends at the same kind of quote that opened it. The result is a view into text, not
    // a copy; xmlTextForLibplist relies on this to work out where the name stands.
    const std::size_t close = declaration.find(declaration[at], at + 1);
    return close == npos ? std::string_view() : declaration.substr(at + 1, close - at - 1);
}

bool isLatin1(std::string_view encoding) {
    for (const char *name : {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "latin1", "latin-1"}) {
        if (equalsIgnoringCase(encoding, name)) {
            return true;
        }
    }
    return false;
}

// Past the '>' that ends a markup declaration (a DOCTYPE, with its internal subset).
std::size_t endOfMarkupDeclaration(std::string_view text, std::size_t at) {
    // Quotes hide brackets and '>', and brackets hide '>'. In <!DOCTYPE p [<!ENTITY a ">">]> the
    // first '>' is inside quotes, the second is at depth 1, and the third ends the declaration.
    char quote = 0;
    std::size_t depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // depth is unsigned, so a stray ']' must not take it below 0.
            depth -= depth > 0 ? 1 : 0;
        } else if (c == '>' && depth == 0) {
            return at + 1;
        }
    }
    // An unterminated declaration takes up the rest of the text, which ends the caller's search.
    return text.size();
}

// Reads the start tag whose name begins at `at`, adding to marks where its single-quoted values
// hold '"' or '>'. Returns where to go on; a tag that is not well formed adds nothing and is left
// to libplist. No step passes a '<', so the whole scan stays linear.
std::size_t scanStartTag(std::string_view text, std::size_t at, std::vector<std::size_t> *marks) {
    const auto nameEnd = [&](std::size_t p) {
        while (p < text.size() && !isSpace(text[p]) && text[p] != '\0' && std::strchr("/>=<'\"", text[p]) == nullptr) {
            ++p;
        }
        return p;
    };
    std::size_t p = nameEnd(at);
    // No name follows the '<'. The position returned is already past it, so the caller still moves
    // forward.
    if (p == at) {
        return at;
    }
    // Marks found before this tag. The list is cut back to this length if the tag turns out to be
    // malformed, so no half-read tag gets rewritten.
    const std::size_t kept = marks->size();
    for (;;) {
        // Whether white space came before this point: an attribute needs it, while '>' and "/>" do
        // not.
        const bool spaced = p < text.size() && isSpace(text[p]);
        while (p < text.size() && isSpace(text[p])) {
            ++p;
        }
        if (p >= text.size()) {
            break;
        }
        if (text[p] == '>') {
            return p + 1;
        }
        if (text[p] == '/' && p + 1 < text.size() && text[p + 1] == '>') {
            return p + 2;
        }
        const std::size_t name = p;
        p = nameEnd(p);
        if (!spaced || p == name) {
            break;
        }
        while (p < text.size() && isSpace(text[p])) {
            ++p;
        }
        if (p >= text.size() || text[p] != '=') {
            break;
        }
        ++p;
        while (p < text.size() && isSpace(text[p])) {
            ++p;
        }
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) {
            break;
        }
        const char quote = text[p++];
        // Stopping at '<', which XML forbids in attribute values, keeps a missing closing quote
        // from swallowing the tags after it. Example: in <a b='x"y>z'> the marks are offsets 7 and
        // 9, and the function returns 13.
        while (p < text.size() && text[p] != quote && text[p] != '<') {
            if (quote == '\'' && (text[p] == '"' || text[p] == '>')) {
                marks->push_back(p);
            }
            ++p;
        }
        if (p >= text.size() || text[p] != quote) {
            break;
        }
        ++p;
    }
    // Reached only by the breaks above, that is for a malformed tag. The caller searches for the
    // next '<' from just after this one.
    marks->resize(kept);
    return at;
}

// Where '"' and '>' stand inside single-quoted attribute values of start tags.
std::vector<std::size_t> quoteMarksInSingleQuotes(std::string_view text) {
    std::vector<std::size_t> marks;
    // Returns the position after the terminator, or the end of the text when there is none, so an
    // unclosed section hides all that follows it.
    const auto past = [&](std::string_view end, std::size_t from) {
        const std::size_t found = text.find(end, from);
        return found == npos ? text.size() : found + end.size();
    };
    std::size_t at = 0;
    while ((at = text.find('<', at)) != npos) {
        const std::string_view rest = text.substr(at);
        // The longer openings are tested before the plain "<!", which would match comments and
        // CDATA sections too and end them at the wrong place. Quotes inside these sections are
        // never marked.
        if (hasPrefix(rest, "<!--")) {
            at = past("-->", at + 4);
        } else if (hasPrefix(rest, "<![CDATA[")) {
            at = past("]]>", at + 9);
        } else if (hasPrefix(rest, "<?")) {
            at = past("?>", at + 2);
        } else if (hasPrefix(rest, "<!")) {
            at = endOfMarkupDeclaration(text, at + 2);
        } else if (hasPrefix(rest, "</")) {
            at = past(">", at + 2);
        } else {
            at = scanStartTag(text, at + 1, &marks);
        }
    }
    return marks;
}

} // namespace

XmlText xmlTextForLibplist(const unsigned char *bytes, std::size_t size, std::string *text) {
    // source may later point into decoded, so decoded has to live until the function returns.
    std::string_view source(reinterpret_cast<const char *>(bytes), size);
    std::string decoded;
    bool converted = false;
    bool recoded = false;
    // The mark is checked before the declaration and wins over it. Setting converted forces a
    // rewrite even if no quote needs replacing, because the mark itself has to go.
    if (hasPrefix(source, "\xEF\xBB\xBF")) {
        source.remove_prefix(3);
        converted = true;
    } else if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        // FE FF means big-endian, FF FE little-endian.
        if (!utf8FromUtf16(bytes + 2, size - 2, bytes[0] == 0xFE, &decoded)) {
            return XmlText::Unreadable;
        }
        recoded = true;
    } else if (isLatin1(declaredEncoding(source))) {
        // An ISO-8859-1 byte equals its code point, so 0xE9 becomes the two bytes C3 A9. The cast
        // keeps bytes from 0x80 up from turning negative.
        decoded.reserve(size);
        for (const char c : source) {
            appendUtf8(&decoded, static_cast<unsigned char>(c));
        }
        recoded = true;
    }
    if (recoded) {
        source = decoded;
        converted = true;
    }
    const std::vector<std::size_t> marks = quoteMarksInSingleQuotes(source);
    if (!converted && marks.empty()) {
        return XmlText::AsGiven;
    }
    text->clear();
    // "&quot;" adds five bytes to the one it replaces and "&gt;" three, so five per mark is enough
    // for the marks.
    text->reserve(source.size() + 5 * marks.size());
    std::size_t from = 0;
    // The declaration comes first, before any tag and so before every mark.
    if (const std::string_view encoding = converted ? declaredEncoding(source) : std::string_view();
        !encoding.empty()) {
        // encoding is a view into source, so the pointer difference is its offset. The copy then
        // resumes after the old name, leaving its quotes in place.
        from = static_cast<std::size_t>(encoding.data() - source.data());
        text->append(source.substr(0, from));
        text->append("UTF-8");
        from += encoding.size();
    }
    // Copies the stretch before each mark, then the entity in the mark's place. This needs marks
    // in ascending order, which the forward scan gives.
    for (const std::size_t mark : marks) {
        text->append(source.substr(from, mark - from));
        text->append(source[mark] == '"' ? "&quot;" : "&gt;");
        from = mark + 1;
    }
    text->append(source.substr(from));
    return XmlText::Rewritten;
}

} // namespace kelvo::platform::property_list
