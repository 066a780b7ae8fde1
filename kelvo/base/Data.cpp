/*
 * Holds one malloc block per object: copies duplicate the bytes, moves hand the pointer on, and a
 * null pointer goes with a size of 0.
 */
#include "kelvo/base/Data.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace kelvo {

const Data Data::Null;

// The fields start as null and 0, so the clear inside copy has nothing to free.
Data::Data(const Data &other) {
    copy(other._bytes, other._size);
}

Data::Data(Data &&other) noexcept
    : _bytes(std::exchange(other._bytes, nullptr)), _size(std::exchange(other._size, 0)) {}

Data::~Data() {
    clear();
}

Data &Data::operator=(const Data &other) {
    if (this != &other) {
        copy(other._bytes, other._size);
    }
    return *this;
}

Data &Data::operator=(Data &&other) noexcept {
    if (this != &other) {
        clear();
        _bytes = std::exchange(other._bytes, nullptr);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void Data::copy(const unsigned char *bytes, ssize_t size) {
    // The new block is made before the old one is freed, so copying from this Data's own bytes works.
    unsigned char *block = nullptr;
    if (bytes != nullptr && size > 0) {
        // A failed allocation also leaves the Data empty, so a caller that needs the bytes checks
        // isNull afterwards.
        block = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
        if (block != nullptr) {
            std::memcpy(block, bytes, static_cast<size_t>(size));
        }
    }
    clear();
    if (block != nullptr) {
        _bytes = block;
        _size = size;
    }
}

void Data::adoptBuffer(unsigned char *bytes, ssize_t size) {
    // Adopting the block already held only changes the size; clearing first would free the block
    // being adopted.
    if (bytes == _bytes) {
        _size = bytes != nullptr && size > 0 ? size : 0;
        return;
    }
    clear();
    _bytes = bytes;
    _size = bytes != nullptr && size > 0 ? size : 0;
}

unsigned char *Data::releaseBuffer(ssize_t *outSize) {
    if (outSize != nullptr) {
        *outSize = _size;
    }
    _size = 0;
    return std::exchange(_bytes, nullptr);
}

void Data::clear() {
    // Freeing null does nothing, so clear may run repeatedly.
    std::free(_bytes);
    _bytes = nullptr;
    _size = 0;
}

} // namespace kelvo
