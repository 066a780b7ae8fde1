// Spine skeleton JSON from a game bundle or a hot update: read it, then pose every attachment and
// play its first animations, so the indices the reader accepted are used as the runtime uses them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SpineFuzz.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    spinefuzz::run([&] {
        spine::SkeletonJson reader(spinefuzz::atlas());
        return reader.readSkeletonData(text.c_str());
    });
    return 0;
}
