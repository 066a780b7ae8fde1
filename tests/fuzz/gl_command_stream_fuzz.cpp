// The batched GL command stream of __gl._flushCommands: any floats, any count, over the stub GL,
// never read past the array nor handing GL a pointer past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1 || size > 1u << 16) {
        return 0;
    }
    static kelvo::renderer::GLRecorder *recorder = [] {
        auto *r = new kelvo::renderer::GLRecorder();
        r->setLogging(false);
        return r;
    }();
    (void)recorder;
    // The first byte picks how far past the array the count reaches.
    const std::size_t floats = (size - 1) / sizeof(float);
    std::vector<float> stream(floats);
    if (floats > 0) {
        std::memcpy(stream.data(), data + 1, floats * sizeof(float));
    }
    const uint64_t count = floats + (data[0] % 8);
    kelvo::renderer::gl_cache_reset();
    (void)jsb::opengl::runCommandStream(stream.data(), count, floats);
    return 0;
}
