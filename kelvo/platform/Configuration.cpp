/*
 * Asks the current OpenGL context once for its identity strings, limits and compressed formats,
 * and derives feature flags from the answers. Every query goes through a small table of function
 * pointers, so the same gathering code runs against the real driver or against a table supplied by
 * a test. The strings and the format list must be stored before the flags are worked out, since
 * the flags are read from them.
 */
#include "kelvo/platform/Configuration.h"

#include "kelvo/renderer/gfx/GLFunctions.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <new>

namespace kelvo {
namespace {

constexpr unsigned int glNumCompressedTextureFormats = 0x86A2;
constexpr unsigned int glCompressedTextureFormats = 0x86A3;
constexpr unsigned int glMaxCombinedTextureImageUnits = 0x8B4D;
constexpr int glCompressedRGB8ETC2 = 0x9274;
constexpr int glCompressedRGBA8ETC2EAC = 0x9278;
// More formats than any driver lists; a larger count is a broken answer, not a list to allocate.
constexpr int maxCompressedFormats = 4096;

bool systemHasContext() {
    return glXGetCurrentContext() != nullptr;
}
const char *systemGetString(unsigned int name) {
    return reinterpret_cast<const char *>(renderer::gl.GetString(name));
}
void systemGetIntegerv(unsigned int name, int *values) {
    renderer::gl.GetIntegerv(name, values);
}

constexpr Configuration::GLQueries systemQueries{&systemHasContext, &systemGetString, &systemGetIntegerv};

// GL returns null for a string it can't give, and building a std::string from null is undefined;
// such an answer becomes empty.
std::string text(const char *value) {
    return value != nullptr ? value : "";
}

} // namespace

Configuration *Configuration::getInstance() {
    // The initialiser runs on the first call only, so a context must be current by then; otherwise
    // the fields keep their initial values for good. A failed allocation is remembered as null
    // too.
    static Configuration *instance = [] {
        Configuration *configuration = new (std::nothrow) Configuration();
        if (configuration != nullptr) {
            configuration->gatherGPUInfo(systemQueries);
        }
        return configuration;
    }();
    return instance;
}

// The caller owns the result, which is separate from the shared instance.
Configuration *Configuration::createForTesting(const GLQueries &queries) {
    auto *configuration = new Configuration();
    configuration->gatherGPUInfo(queries);
    return configuration;
}

void Configuration::gatherGPUInfo(const GLQueries &queries) {
    // Without a context GL answers nothing meaningful (and some drivers crash), so ask nothing.
    if (!queries.hasCurrentContext()) {
        return;
    }
    _vendor = text(queries.getString(GL_VENDOR));
    _renderer = text(queries.getString(GL_RENDERER));
    _version = text(queries.getString(GL_VERSION));
    _extensions = text(queries.getString(GL_EXTENSIONS));

    // Stays 0 if the query writes nothing, which skips the list.
    int count = 0;
    queries.getIntegerv(glNumCompressedTextureFormats, &count);
    if (count > 0 && count <= maxCompressedFormats) {
        _compressedTextureFormats.assign(static_cast<std::size_t>(count), 0);
        queries.getIntegerv(glCompressedTextureFormats, _compressedTextureFormats.data());
    }
    queries.getIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
    queries.getIntegerv(glMaxCombinedTextureImageUnits, &_maxTextureUnits);

    int etc2Formats = 0;
    for (int format : _compressedTextureFormats) {
        if (format == glCompressedRGB8ETC2 || format == glCompressedRGBA8ETC2EAC) {
            ++etc2Formats;
        }
    }
    // A list with just 0x9274 counts 1 and gives false; adding 0x9278 makes 2 and gives true.
    _supportsETC2 = etc2Formats > 1;
    _supportsPVRTC = extensionPresent("GL_IMG_texture_compression_pvrtc");
    _supportsBGRA8888 = extensionPresent("GL_IMG_texture_format_BGRA888");
    // Having no vendor prefix, this matches the ARB, APPLE and OES spellings alike, as the search
    // is for a substring.
    _supportsShareableVAO = extensionPresent("vertex_array_object");
    _supportsFloatTexture = extensionPresent("GL_ARB_texture_float");
}

bool Configuration::extensionPresent(const char *name) const {
    return _extensions.find(name) != std::string::npos;
}

} // namespace kelvo
