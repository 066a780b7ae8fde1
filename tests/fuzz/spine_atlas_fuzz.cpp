// Spine atlas text from a game bundle or a hot update.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kelvo/editor-support/spine/Atlas.h"

#include "FuzzSupport.h"

namespace {

// Stands in for a real texture loader while fuzzed atlas text is parsed: it counts pages loaded
// and unloaded, and the target compares the two counts once the atlas is destroyed.
class PageCounter : public spine::TextureLoader {
public:
    void load(spine::AtlasPage &page, const spine::String &path) override {
        if (!path.buffer()) __builtin_trap();
        ++loaded;
        // There is no texture to attach, so the loader's own address serves as a non-null renderer
        // object; unload ignores its argument.
        page.setRendererObject(this);
    }
    void unload(void *) override { ++unloaded; }
    int loaded = 0, unloaded = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Declared outside the lambda so that it outlives the atlas, which holds a pointer to it.
    PageCounter pages;
    kelvo::fuzz::silenced([&] {
        spine::Atlas atlas(text.data(), static_cast<int>(text.size()), "dir", &pages);
        spine::Vector<spine::AtlasRegion *> &regions = atlas.getRegions();
        for (size_t i = 0; i < regions.size(); ++i) {
            spine::AtlasRegion *r = regions[i];
            if (!r->page || !r->name.buffer())
                __builtin_trap();
            // Regions of a page with a known size lie inside it.
            if (r->page->width > 0 && r->page->height > 0 &&
                !(r->u >= 0 && r->u2 <= 1 && r->v >= 0 && r->v2 <= 1))
                __builtin_trap();
            // Names may repeat, so the lookup need only find some region, not this one.
            if (atlas.findRegion(r->name) == nullptr)
                __builtin_trap();
        }
    });
    if (pages.loaded != pages.unloaded) __builtin_trap();
    return 0;
}
