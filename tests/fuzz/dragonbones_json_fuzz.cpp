// DragonBones skeleton JSON from a game bundle or a hot update: read it, then build and play what
// it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "DragonBonesFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A leading "DBDT" would make this the binary reader's input, which has its own target.
    if (size >= 4 && data[0] == 'D' && data[1] == 'B' && data[2] == 'D' && data[3] == 'T')
        return 0;
    kelvo::fuzz::withFactory([&](kelvo::fuzz::DBFactory &factory) {
        dragonBones::DragonBonesData *parsed =
            factory.parseDragonBonesData(reinterpret_cast<const char *>(data), size, "fuzz", 1.0f);
        if (parsed)
            kelvo::fuzz::play(factory, *parsed);
    });
    return 0;
}
