/*
 * Routes memory and file access through one replaceable extension, falling back to a malloc-based
 * default. SpineObject's new and delete go the same way, so objects and raw blocks share one
 * allocator. The extension is looked up at each call, so a replacement takes effect at once.
 */
#include "kelvo/editor-support/spine/Extension.h"

#include "kelvo/editor-support/spine/SpineObject.h"
#include "kelvo/editor-support/spine/SpineString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace spine {

namespace {
SpineExtension *g_instance = nullptr;
} // namespace

SpineExtension::~SpineExtension() = default;

// Blocks are freed by the extension installed at that moment, not the one that allocated them, so
// a replacement must be able to free older blocks.
void SpineExtension::setInstance(SpineExtension *extension) { g_instance = extension; }

SpineExtension *SpineExtension::getInstance() { return g_instance ? g_instance : getDefaultExtension(); }

char *SpineExtension::readFile(const String &path, int *length) { return getInstance()->_readFile(path, length); }

SpineExtension *getDefaultExtension() {
    // Created on first use, so it is available even to allocations made during static
    // initialisation.
    static DefaultSpineExtension extension;
    return &extension;
}

DefaultSpineExtension::~DefaultSpineExtension() = default;

// Zero bytes gives null, so null from here doesn't have to mean that memory ran out.
void *DefaultSpineExtension::_alloc(size_t size, const char *, int) { return size == 0 ? nullptr : ::malloc(size); }

void *DefaultSpineExtension::_calloc(size_t size, const char *, int) {
    return size == 0 ? nullptr : ::calloc(1, size);
}

void *DefaultSpineExtension::_realloc(void *ptr, size_t size, const char *, int) {
    // Handled here because the result of realloc with size 0 varies between C libraries.
    if (size == 0) {
        ::free(ptr);
        return nullptr;
    }
    // On failure this returns null and the old block stays valid, so the caller must keep its
    // pointer until it has checked.
    return ::realloc(ptr, size);
}

void DefaultSpineExtension::_free(void *mem, const char *, int) { ::free(mem); }

char *DefaultSpineExtension::_readFile(const String &path, int *length) {
    *length = 0;
    if (path.isEmpty()) return nullptr;
    FILE *file = std::fopen(path.buffer(), "rb");
    if (!file) return nullptr;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // An empty file counts as unreadable, and a larger size wouldn't fit the int length.
    if (size <= 0 || size > 0x7fffffffL) {
        std::fclose(file);
        return nullptr;
    }
    // Goes through the installed extension, which may be another one than this, so callers can
    // release it with SpineExtension::free. The extra byte holds the terminator.
    char *data = SpineExtension::alloc<char>(static_cast<size_t>(size) + 1, __FILE__, __LINE__);
    if (!data || std::fread(data, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
        SpineExtension::free(data, __FILE__, __LINE__);
        std::fclose(file);
        return nullptr;
    }
    // Lets text be parsed as a C string; the reported length leaves this byte out.
    data[size] = '\0';
    std::fclose(file);
    *length = static_cast<int>(size);
    return data;
}

void *SpineObject::operator new(size_t size) {
    // Memory is zeroed before the constructor runs. A null result becomes bad_alloc, so callers of
    // new needn't test for null.
    void *p = SpineExtension::calloc<char>(size, __FILE__, __LINE__);
    if (!p) throw std::bad_alloc();
    return p;
}

void *SpineObject::operator new(size_t size, const char *file, int line) {
    void *p = SpineExtension::calloc<char>(size, file, line);
    if (!p) throw std::bad_alloc();
    return p;
}

void SpineObject::operator delete(void *p) {
    if (p) SpineExtension::free(p, __FILE__, __LINE__);
}

SpineObject::~SpineObject() = default;

} // namespace spine
