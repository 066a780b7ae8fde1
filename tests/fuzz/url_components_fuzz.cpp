// URL text split into its parts: a parse either fails whole or gives parts that rebuild the
// authority and the path with query and fragment.
#include <cstdint>
#include <string>

#include "kelvo/network/UrlComponents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Longer text is refused before any expression runs; a little beyond the limit shows that.
    if (size > kelvo::network::UrlComponents::kMaxLength + 64) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    kelvo::network::UrlComponents url;
    if (!url.parse(text)) {
        return 0;
    }
    if (size > kelvo::network::UrlComponents::kMaxLength || !url.valid) {
        __builtin_trap();
    }
    if (url.pathEtc.rfind(url.path, 0) != 0 || url.authority.find(url.host) == std::string::npos) {
        __builtin_trap();
    }
    if (url.hostName.size() > url.host.size() || (url.secure && url.scheme != "https" && url.scheme != "wss")) {
        __builtin_trap();
    }
    return 0;
}
