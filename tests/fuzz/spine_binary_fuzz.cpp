// Spine binary skeletons (.skel) from a game bundle or a hot update: read them, then pose and play
// what the reader accepted, as the JSON target does.
#include <cstddef>
#include <cstdint>

#include "SpineFuzz.h"
#include "kelvo/editor-support/spine/SkeletonBinary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    spinefuzz::run([&] {
        spine::SkeletonBinary reader(spinefuzz::atlas());
        return reader.readSkeletonData(data, static_cast<int>(size));
    });
    return 0;
}
