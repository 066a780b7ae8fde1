// A response head from a server: header lines through the HTTP connection (status lines, fields
// merged by name), the head text the HTTP client makes of them, and XMLHttpRequest's reading of
// that text and of the raw input (fields by lower-cased name, the status line's reason).
#include <cstddef>
#include <cstdint>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

#include "FuzzSupport.h"
#include "kelvo/network/XMLHttpRequest.h"
#include "kelvo/platform/linux/http_connection.h"

namespace {

CURL *handle = nullptr;

void readHead(const std::string &text) {
    std::unordered_map<std::string, std::string> fields;
    std::string statusText;
    kelvo::network::XMLHttpRequest::readResponseHeader(text, fields, statusText);
    // The pattern keeps at most 63 characters of a reason; the table's reasons are shorter.
    if (statusText.size() > 63) {
        __builtin_trap();
    }
    for (const auto &[name, value] : fields) {
        for (char c : name) {
            if ((c >= 'A' && c <= 'Z') || c == '\n') {
                __builtin_trap();
            }
        }
        kelvo::fuzz::readAll(value.data(), value.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    handle = kelvo::platform::HttpAsynConnection::newHandle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    kelvo::platform::HttpAsynConnection connection(handle);
    // libcurl hands over one line at a time, each with its line end.
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end + 1;
        connection.takeHeaderLine(input.data() + start, end - start);
        start = end;
    }
    if (connection.responseCode < 0 || connection.responseCode > 999) {
        __builtin_trap();
    }
    // Each name once, whatever its case: repeated fields were joined.
    std::unordered_set<std::string> names;
    for (const auto &[name, value] : connection.responseHeader) {
        std::string lower = name;
        for (char &c : lower) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (name.empty() || !names.insert(lower).second || name.find('\n') != std::string::npos ||
            value.find('\n') != std::string::npos) {
            __builtin_trap();
        }
    }
    readHead(connection.headerText());
    readHead(input);
    return 0;
}
