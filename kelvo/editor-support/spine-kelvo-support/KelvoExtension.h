#pragma once
// The Spine runtime's extension inside the engine: files are read through the engine's file
// utilities (search paths, bundles), and every block the runtime frees is first reported to the
// dispose callback, so script wrappers of freed Spine objects are ended. Main thread only.
#include "kelvo/editor-support/spine/Extension.h"

namespace kelvo::middleware {
class Texture2D;
}

namespace spine {

using SpineTextureLoadCallback = kelvo::middleware::Texture2D *(*)(const char *path);
using SpineDisposeCallback = void (*)(void *memory);

class KelvoExtension : public DefaultSpineExtension {
public:
    // The process-wide extension; installs itself as the runtime's extension on first use.
    static KelvoExtension *install();

    void _free(void *mem, const char *file, int line) override;
    char *_readFile(const String &path, int *length) override;
};

} // namespace spine

// The texture of an atlas page path, as scripts provide it; null (the default) gives pages no texture.
void spine_set_texture_load_callback(spine::SpineTextureLoadCallback callback);
spine::SpineTextureLoadCallback spine_get_texture_load_callback();
// Called with the address of every block the Spine runtime is about to free.
void spine_set_dispose_callback(spine::SpineDisposeCallback callback);
