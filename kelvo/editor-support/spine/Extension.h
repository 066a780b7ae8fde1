#pragma once
// The runtime's allocator and file reader. Every block the runtime allocates or frees passes through
// the one installed extension, so an embedder sees each free (and can end what refers to the block).
// Main thread only.
#include <cstddef>
#include <type_traits>

namespace spine {

class String;

class SpineExtension {
public:
    template <typename T> static T *alloc(size_t num, const char *file, int line) {
        return static_cast<T *>(getInstance()->_alloc(sizeof(T) * num, file, line));
    }
    template <typename T> static T *calloc(size_t num, const char *file, int line) {
        return static_cast<T *>(getInstance()->_calloc(sizeof(T) * num, file, line));
    }
    template <typename T> static T *realloc(T *ptr, size_t num, const char *file, int line) {
        return static_cast<T *>(getInstance()->_realloc(ptr, sizeof(T) * num, file, line));
    }
    template <typename T> static void free(T *ptr, const char *file, int line) {
        getInstance()->_free(static_cast<void *>(const_cast<std::remove_cv_t<T> *>(ptr)), file, line);
    }
    // Reads a whole file into a block from this extension; null (and *length 0) when unreadable.
    static char *readFile(const String &path, int *length);

    // Replaces the process-wide extension (null restores the default). The caller keeps ownership.
    static void setInstance(SpineExtension *extension);
    static SpineExtension *getInstance();

    virtual ~SpineExtension();
    virtual void *_alloc(size_t size, const char *file, int line) = 0;
    virtual void *_calloc(size_t size, const char *file, int line) = 0;
    virtual void *_realloc(void *ptr, size_t size, const char *file, int line) = 0;
    virtual void _free(void *mem, const char *file, int line) = 0;
    virtual char *_readFile(const String &path, int *length) = 0;

protected:
    SpineExtension() = default;
};

// malloc-backed extension reading files with stdio; embedders derive from it to add hooks.
class DefaultSpineExtension : public SpineExtension {
public:
    DefaultSpineExtension() = default;
    ~DefaultSpineExtension() override;
    void *_alloc(size_t size, const char *file, int line) override;
    void *_calloc(size_t size, const char *file, int line) override;
    void *_realloc(void *ptr, size_t size, const char *file, int line) override;
    void _free(void *mem, const char *file, int line) override;
    char *_readFile(const String &path, int *length) override;
};

// The extension used when none was installed: one process-wide DefaultSpineExtension.
SpineExtension *getDefaultExtension();

} // namespace spine
