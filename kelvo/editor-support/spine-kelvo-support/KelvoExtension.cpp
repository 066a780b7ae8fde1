/*
 * Hooks the engine into the Spine runtime's file reads and frees, with the script callbacks kept
 * in two file-level pointers. Both callback setters install the extension first, so setting one is
 * enough to make it active.
 */
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"

#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/base/Data.h"
#include "kelvo/platform/FileUtils.h"

#include <cstdlib>
#include <cstring>

namespace {
spine::SpineTextureLoadCallback g_textureLoadCallback = nullptr;
spine::SpineDisposeCallback g_disposeCallback = nullptr;
} // namespace

namespace spine {

KelvoExtension *KelvoExtension::install() {
    // The initialiser runs once, so later calls return the same object without registering it
    // again.
    static KelvoExtension *extension = [] {
        auto *made = new KelvoExtension();
        SpineExtension::setInstance(made);
        return made;
    }();
    return extension;
}

void KelvoExtension::_free(void *mem, const char *file, int line) {
    // Reported before the free, while the address cannot yet belong to a new block.
    if (mem && g_disposeCallback) g_disposeCallback(mem);
    DefaultSpineExtension::_free(mem, file, line);
}

// The length is zeroed first, so each failure returns null together with 0.
char *KelvoExtension::_readFile(const String &path, int *length) {
    *length = 0;
    if (path.isEmpty()) return nullptr;
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    kelvo::Data data = files->getDataFromFile(files->fullPathForFilename(path.buffer()));
    // The upper bound is the largest value the int length can hold.
    if (data.isNull() || data.getSize() == 0 || data.getSize() > 0x7fffffff) return nullptr;
    // One byte more, zeroed, so text readers may treat the block as a C string.
    char *block = SpineExtension::alloc<char>(static_cast<size_t>(data.getSize()) + 1, __FILE__, __LINE__);
    std::memcpy(block, data.getBytes(), static_cast<size_t>(data.getSize()));
    block[data.getSize()] = '\0';
    *length = static_cast<int>(data.getSize());
    // The extra byte is not counted: a 10-byte file gives an 11-byte block and a length of 10.
    return block;
}

} // namespace spine

void spine_set_texture_load_callback(spine::SpineTextureLoadCallback callback) {
    spine::KelvoExtension::install();
    g_textureLoadCallback = callback;
}

spine::SpineTextureLoadCallback spine_get_texture_load_callback() { return g_textureLoadCallback; }

void spine_set_dispose_callback(spine::SpineDisposeCallback callback) {
    spine::KelvoExtension::install();
    g_disposeCallback = callback;
}
