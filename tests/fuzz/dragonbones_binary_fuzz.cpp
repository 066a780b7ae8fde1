// DragonBones .dbbin bytes from a game bundle or a hot update: read them, then build and play what
// the reader accepted. Inputs without the magic get it, so the fuzzer works on the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DragonBonesFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (bytes.compare(0, 4, "DBDT") != 0)
        bytes.insert(0, "DBDT");
    kelvo::fuzz::withFactory([&](kelvo::fuzz::DBFactory &factory) {
        // A copy of exactly the input's size: the reader must not read past it.
        std::unique_ptr<char[]> block(new char[bytes.size()]);
        bytes.copy(block.get(), bytes.size());
        dragonBones::DragonBonesData *parsed = factory.parseDragonBonesData(block.get(), bytes.size(), "fuzz", 1.0f);
        if (parsed)
            kelvo::fuzz::play(factory, *parsed);
    });
    return 0;
}
