#pragma once
// What a file download needs to resume honestly: the Content-Range field of a partial response and
// the record kept at the end of a resume file (the URL and the validator the partial body belongs
// to). Pure functions of bytes, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::network::resume {

// The head of the final response of a transfer, fed one header line at a time (line ends
// included or not); a status line starts a new response, as after an interim 100.
struct ResponseHead {
    long status = 0;
    int64_t contentLength = -1;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    // The first non-empty Location field, the one libcurl would follow.
    std::string location;
    // The empty line (its line end included) that ends the header block came: a link closed
    // before it gave no response.
    bool ended = false;

    void onLine(std::string_view line);
};

// "bytes FIRST-LAST/COMPLETE" ("*" for an unknown complete length: -1).
struct ContentRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t complete = -1;
};
[[nodiscard]] std::optional<ContentRange> parseContentRange(std::string_view value);

// The validator to send as If-Range: a strong ETag, else Last-Modified; empty when there is none
// (a weak ETag cannot validate a range).
[[nodiscard]] std::string chooseValidator(const std::string &etag, const std::string &lastModified);

// A resume file holds the partial body, then the record, then a fixed-size tail giving the sizes.
struct Record {
    std::string url;
    std::string validator;
    int64_t bodyLength = 0;
};

// The bytes to append after the body.
[[nodiscard]] std::string encodeRecord(const Record &record);

// The most bytes the record and its tail take at the end of a file.
constexpr size_t kMaxRecordBytes = 16 * 1024 + 32;

// tail: the last bytes of a file of fileSize bytes (at most kMaxRecordBytes of them). The record
// when the tail holds a well-formed one whose body length matches the file.
[[nodiscard]] std::optional<Record> decodeRecord(std::string_view tail, uint64_t fileSize);

} // namespace kelvo::network::resume
