#pragma once
// Gives atlas pages the middleware textures that scripts supply (through the texture-load
// callback), with the page's filters and wraps handed to the script side. Main thread only.
#include "kelvo/editor-support/spine/Atlas.h"

namespace spine {

class KelvoTextureLoader : public TextureLoader {
public:
    // The loader every engine atlas is built with; lives for the whole process.
    static KelvoTextureLoader *getInstance();

    // Retains the callback's texture for the page; without a callback or texture the page gets none.
    void load(AtlasPage &page, const String &path) override;
    void unload(void *texture) override;
};

// GL values of a page's filter (Spine numbering) and wrap.
unsigned int kelvo_spine_filter_to_gl(int filter);
unsigned int kelvo_spine_wrap_to_gl(int wrap);

} // namespace spine
