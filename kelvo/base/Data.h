#pragma once
// An owned block of bytes with its length, handed between file reads, decoders and script conversions.
// Not synchronised: one thread at a time; a finished Data may be moved to another thread as a whole.
#include <sys/types.h>

namespace kelvo {

class Data {
public:
    // The shared empty Data.
    static const Data Null;

    Data() = default;
    Data(const Data &other);
    Data(Data &&other) noexcept;
    ~Data();
    Data &operator=(const Data &other);
    Data &operator=(Data &&other) noexcept;

    // Replaces the content with a copy of size bytes; a size of 0 or less leaves the Data empty.
    void copy(const unsigned char *bytes, ssize_t size);
    // Takes ownership of a block the caller allocated with malloc (no copy).
    void adoptBuffer(unsigned char *bytes, ssize_t size);
    // Hands the block to the caller, who frees it with free; the Data is left empty. The size goes
    // through outSize when given.
    [[nodiscard]] unsigned char *releaseBuffer(ssize_t *outSize = nullptr);
    // Frees the block.
    void clear();

    // True when there are no bytes.
    bool isNull() const { return _bytes == nullptr || _size == 0; }
    unsigned char *getBytes() const { return _bytes; }
    ssize_t getSize() const { return _size; }

private:
    unsigned char *_bytes = nullptr;
    ssize_t _size = 0;
};

} // namespace kelvo
