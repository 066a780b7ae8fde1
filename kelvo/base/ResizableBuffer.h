#pragma once
// The two-operation buffer a file reader fills without knowing whether it is a string or a Data.
// Not synchronised; the adapter does not own its target, which must outlive it.
#include <cstdlib>
#include <string>
#include <sys/types.h>

#include "kelvo/base/Data.h"

namespace kelvo {

class ResizableBuffer {
public:
    virtual ~ResizableBuffer() = default;
    // Makes the target exactly size bytes long.
    virtual void resize(size_t size) = 0;
    // The first writable byte; null when the target is empty.
    virtual void *buffer() const = 0;
};

template <typename T> class ResizableBufferAdapter;

template <typename CharT, typename Traits, typename Allocator>
class ResizableBufferAdapter<std::basic_string<CharT, Traits, Allocator>> : public ResizableBuffer {
public:
    using StringType = std::basic_string<CharT, Traits, Allocator>;
    explicit ResizableBufferAdapter(StringType *string) : _string(string) {}

    // Added characters are NUL.
    void resize(size_t size) override { _string->resize((size + sizeof(CharT) - 1) / sizeof(CharT)); }
    void *buffer() const override { return _string->empty() ? nullptr : &_string->front(); }

private:
    StringType *_string;
};

template <> class ResizableBufferAdapter<Data> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(Data *data) : _data(data) {}

    // Keeps the content up to the smaller size; leaves the Data empty when memory is short.
    void resize(size_t size) override {
        if (static_cast<ssize_t>(size) == _data->getSize()) {
            return;
        }
        ssize_t oldSize = 0;
        unsigned char *old = _data->releaseBuffer(&oldSize);
        if (size == 0) {
            std::free(old);
            return;
        }
        auto *grown = static_cast<unsigned char *>(std::realloc(old, size));
        if (grown == nullptr) {
            std::free(old);
            return;
        }
        _data->adoptBuffer(grown, static_cast<ssize_t>(size));
    }
    void *buffer() const override { return _data->getBytes(); }

private:
    Data *_data;
};

} // namespace kelvo
