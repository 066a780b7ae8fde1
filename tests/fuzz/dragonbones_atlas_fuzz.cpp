// DragonBones texture-atlas JSON from a game bundle or a hot update.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DragonBonesFuzz.h"

// Parses the input as an atlas in a short-lived factory and checks that each texture is filed
// under its own name and points back to its atlas.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The copy adds the NUL the parser needs, since it gets no length.
    const std::string text(reinterpret_cast<const char *>(data), size);
    kelvo::fuzz::withFactory([&](kelvo::fuzz::DBFactory &factory) {
        dragonBones::TextureAtlasData *atlas = factory.parseTextureAtlasData(text.c_str(), nullptr, "fuzz", 1.0f);
        if (atlas)
            for (const auto &[name, texture] : atlas->textures) {
                if (!texture || texture->name != name || texture->parent != atlas)
                    __builtin_trap();
                volatile float sum = texture->region.x + texture->region.width;
                if (texture->frame)
                    sum = sum + texture->frame->height;
            }
    });
    return 0;
}
