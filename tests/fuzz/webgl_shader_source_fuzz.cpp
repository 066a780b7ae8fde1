// WebGL shader text rewritten for the desktop context: linear in the input, never longer than
// the input and the version line.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_manual.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 1u << 20) {
        return 0;
    }
    const std::string source(reinterpret_cast<const char *>(data), size);
    const std::string sent = jsb_webgl_shader_source(source);
    if (sent.size() > source.size() + 13) {
        __builtin_trap();
    }
    kelvo::fuzz::readAll(sent.data(), sent.size());
    return 0;
}
