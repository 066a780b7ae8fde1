// What a download reads of outside bytes: the header lines of a response (status, lengths,
// validators, Content-Range) and the record at the end of a resume file. Input: header lines, then
// a NUL, then the end of a resume file.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kelvo/network/DownloadResume.h"
#include "kelvo/platform/linux/http_connection.h"

using namespace kelvo::network::resume;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string_view lines = input.substr(0, split);
    const std::string_view file = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    ResponseHead head;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        end = end == std::string_view::npos ? lines.size() : end + 1;
        head.onLine(lines.substr(start, end - start));
        start = end;
    }
    if (head.status < 0 || head.status > 999 || head.contentLength < -1) {
        __builtin_trap();
    }
    if (auto range = parseContentRange(head.contentRange)) {
        if (range->first < 0 || range->last < range->first ||
            (range->complete != -1 && range->complete <= range->last)) {
            __builtin_trap();
        }
    }
    const std::string validator = chooseValidator(head.etag, head.lastModified);
    // A weak entity tag is never the validator; a date is taken as it came, whatever it starts with
    // (also when it reads the same as the weak tag).
    const bool weakTagChosen =
        validator == head.etag && validator != head.lastModified && validator.rfind("W/", 0) == 0;
    if (!kelvo::platform::isSafeHeaderValue(validator) || weakTagChosen) {
        __builtin_trap();
    }

    // The file's tail as the downloader reads it, and a record written back from what it gave.
    const std::string_view tail = file.size() > kMaxRecordBytes ? file.substr(file.size() - kMaxRecordBytes) : file;
    if (auto record = decodeRecord(tail, file.size())) {
        if (record->bodyLength <= 0 || static_cast<uint64_t>(record->bodyLength) >= file.size() ||
            record->validator.empty() || !kelvo::platform::isSafeHeaderValue(record->validator)) {
            __builtin_trap();
        }
        const std::string encoded = encodeRecord(*record);
        if (encoded.empty() || file.substr(file.size() - encoded.size()) != encoded) {
            __builtin_trap();
        }
    }
    return 0;
}
