// Module texts through the requireModule rewrite: each rewritten call only adds its directory
// argument, so the result is never shorter than the text and keeps everything outside the calls.
#include <cstdint>
#include <string>

#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string out = jsb_rewrite_module_requests(text);
    static const std::string kAdded = ", currentScriptDir";
    std::string removed;
    removed.reserve(out.size());
    for (std::size_t at = 0; at < out.size();) {
        if (out.compare(at, kAdded.size(), kAdded) == 0 && text.compare(removed.size(), kAdded.size(), kAdded) != 0) {
            at += kAdded.size();
            continue;
        }
        removed += out[at++];
    }
    if (removed != text) {
        __builtin_trap();
    }
    return 0;
}
