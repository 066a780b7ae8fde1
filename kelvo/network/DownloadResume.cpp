/*
 * Holds the parsing and record format behind resumed downloads. ResponseHead collects the headers
 * of a response line by line, parseContentRange reads which bytes a partial answer covers, and
 * chooseValidator picks the header value that identifies the remote content. encodeRecord packs
 * URL, validator and body length into a trailer that follows the body in the file, and
 * decodeRecord reads it back from the file's end, accepting it only when its lengths add up to the
 * file size.
 */
#include "kelvo/network/DownloadResume.h"

#include <cstring>
#include <strings.h>

#include "kelvo/platform/linux/http_connection.h"

namespace kelvo::network::resume {
namespace {

constexpr char kMagic[] = "KLRESUM1";
// The literal's closing null is not part of the record, so the size is stated apart from the
// array.
constexpr size_t kMagicSize = 8;
// metaLength (4 bytes) + bodyLength (8 bytes) + magic.
constexpr size_t kTailSize = 4 + 8 + kMagicSize;
// Caps URL, line feed and validator together, so a whole record never exceeds kMaxRecordBytes.
constexpr size_t kMaxMeta = kMaxRecordBytes - kTailSize;

// A decimal without sign, at most 18 digits, so it fits int64_t.
bool parseDecimal(std::string_view text, int64_t *out) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Lowest byte first, whatever the machine's own order: 300 in 4 bytes becomes 2C 01 00 00.
void putLE(std::string &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

uint64_t getLE(const char *data, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        // The cast to unsigned char matters: a plain char of 0x80 or more could be negative and
        // would set all the higher bits.
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    }
    return value;
}

} // namespace

void ResponseHead::onLine(std::string_view line) {
    // Noted before the line ending is stripped, since an empty line ends the head only if it
    // really had a line feed; an empty call does not.
    const bool lineEnd = !line.empty() && line.back() == '\n';
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        ended = lineEnd;
        return;
    }
    // A status line starts a new response, such as the one after a redirect or an interim answer,
    // so everything gathered from the previous head is dropped.
    if (line.substr(0, 5) == "HTTP/") {
        *this = ResponseHead();
        const size_t space = line.find(' ');
        int64_t code = 0;
        // The code must be exactly three digits followed by a space or the end: in "HTTP/1.1 206
        // OK" the space is at 8 and the character at 12 is checked. Otherwise status keeps its
        // initial value.
        if (space != std::string_view::npos && line.size() >= space + 4 &&
            (line.size() == space + 4 || line[space + 4] == ' ') && parseDecimal(line.substr(space + 1, 3), &code)) {
            status = static_cast<long>(code);
        }
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    auto is = [name](std::string_view wanted) {
        // A string_view has no terminating null, so the sizes are compared first and the
        // comparison is bounded.
        return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), wanted.size()) == 0;
    };
    if (is("Content-Length")) {
        int64_t length = -1;
        // A malformed length becomes -1, even if an earlier line gave a good one.
        contentLength = parseDecimal(value, &length) ? length : -1;
    } else if (is("ETag")) {
        etag = std::string(value);
    } else if (is("Last-Modified")) {
        lastModified = std::string(value);
    } else if (is("Content-Range")) {
        // For a repeated header the last value stays, except Location, where the first non-empty
        // one does.
        contentRange = std::string(value);
    } else if (is("Location") && location.empty()) {
        location = std::string(value);
    }
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trim(value);
    constexpr std::string_view unit = "bytes";
    if (value.size() <= unit.size() || value.substr(0, unit.size()) != unit ||
        (value[unit.size()] != ' ' && value[unit.size()] != '\t')) {
        return std::nullopt;
    }
    value = trim(value.substr(unit.size()));
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
        return std::nullopt;
    }
    ContentRange range;
    if (!parseDecimal(value.substr(0, dash), &range.first) ||
        !parseDecimal(value.substr(dash + 1, slash - dash - 1), &range.last) || range.last < range.first) {
        return std::nullopt;
    }
    const std::string_view complete = value.substr(slash + 1);
    if (complete == "*") {
        range.complete = -1;
    } else if (!parseDecimal(complete, &range.complete) || range.complete <= range.last) {
        return std::nullopt;
    }
    return range;
}

std::string chooseValidator(const std::string &etag, const std::string &lastModified) {
    // A weak ETag (W/ prefix) does not promise identical bytes, so joining two parts on it could
    // mix versions; Last-Modified is tried instead. An empty result means there is no usable
    // validator, and decodeRecord refuses a record without one.
    if (!etag.empty() && etag.rfind("W/", 0) != 0 && platform::isSafeHeaderValue(etag)) {
        return etag;
    }
    if (!lastModified.empty() && platform::isSafeHeaderValue(lastModified)) {
        return lastModified;
    }
    return {};
}

std::string encodeRecord(const Record &record) {
    // decodeRecord splits at the first line feed, so the URL must not contain one. A 30-byte URL
    // and a 10-byte validator make 41 bytes here and a record of 61.
    std::string meta = record.url + '\n' + record.validator;
    if (meta.size() > kMaxMeta) {
        return {};
    }
    std::string out = meta;
    putLE(out, meta.size(), 4);
    putLE(out, static_cast<uint64_t>(record.bodyLength), 8);
    out.append(kMagic, kMagicSize);
    return out;
}

// tail is the end of the file and must reach back over the whole record; fileSize is the size of
// the entire file, record included.
std::optional<Record> decodeRecord(std::string_view tail, uint64_t fileSize) {
    if (tail.size() < kTailSize || tail.size() > fileSize) {
        return std::nullopt;
    }
    const char *end = tail.data() + tail.size();
    if (std::memcmp(end - kMagicSize, kMagic, kMagicSize) != 0) {
        return std::nullopt;
    }
    const uint64_t metaLength = getLE(end - kTailSize, 4);
    const uint64_t bodyLength = getLE(end - kTailSize + 4, 8);
    // The metaLength tests come first so that the subtraction cannot wrap below zero. For a
    // 1061-byte file with 41 bytes of meta, only a bodyLength of 1000 passes, so a file cut or
    // extended after the record was made is refused. The INT64_MAX test keeps the later cast
    // exact.
    if (metaLength > kMaxMeta || metaLength + kTailSize > tail.size() || bodyLength > INT64_MAX ||
        bodyLength != fileSize - metaLength - kTailSize) {
        return std::nullopt;
    }
    const std::string_view meta(end - kTailSize - metaLength, metaLength);
    const size_t newline = meta.find('\n');
    if (newline == std::string_view::npos) {
        return std::nullopt;
    }
    Record record;
    record.url = std::string(meta.substr(0, newline));
    record.validator = std::string(meta.substr(newline + 1));
    record.bodyLength = static_cast<int64_t>(bodyLength);
    // The validator comes from disk, so it has to pass the same header check as in
    // chooseValidator. A body length of 0 is refused because there is nothing to resume.
    if (record.url.empty() || record.validator.empty() || !platform::isSafeHeaderValue(record.validator) ||
        record.bodyLength <= 0) {
        return std::nullopt;
    }
    return record;
}

} // namespace kelvo::network::resume
