/*
 * Backs the checked writers with a heap block: checkSpace, called before a batch of writes,
 * handles the page limit and then grows the block through the virtual resize, so a subclass can
 * supply other memory.
 */
#include "kelvo/editor-support/middleware/IOBuffer.h"

namespace kelvo::middleware {

IOBuffer::IOBuffer(std::size_t size) : _buffer(new uint8_t[size]), _bufferSize(size) {}

IOBuffer::~IOBuffer() {
    delete[] _buffer;
}

void IOBuffer::resize(std::size_t newSize, bool needCopy) {
    if (_bufferSize >= newSize) {
        return;
    }
    auto *grown = new uint8_t[newSize];
    if (needCopy && _bufferSize > 0) {
        std::memcpy(grown, _buffer, _bufferSize);
    }
    delete[] _buffer;
    _buffer = grown;
    _bufferSize = newSize;
    _outRange = false;
}

bool IOBuffer::checkSpace(std::size_t needSize, bool needCopy) {
    const std::size_t needLen = _curPos + needSize;
    bool full = false;
    if (_maxSize != 0 && needLen > _maxSize) {
        full = true;
        if (_fullCallback) {
            // The position is still the old one here, so the callback can upload length() bytes.
            _fullCallback();
        }
        _curPos = 0;
    }
    if (_bufferSize < needLen) {
        // Position 1000 plus 100 bytes gives needLen 1100; a capacity of 1024 then becomes 2048.
        resize(roundUpToPage(needLen), needCopy);
        if (_resizeCallback) {
            _resizeCallback();
        }
    }
    return full;
}

} // namespace kelvo::middleware
