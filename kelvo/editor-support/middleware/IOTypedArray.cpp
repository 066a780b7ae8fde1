/*
 * Puts typed array memory behind the IOBuffer writers by pointing _buffer and _bufferSize at the
 * array's own bytes. Arrays come from obtain and leave through giveBack, which follow the same
 * _usePool choice, so an array returns to where it came from.
 */
#include "kelvo/editor-support/middleware/IOTypedArray.h"

#include "kelvo/editor-support/middleware/TypedArrayPool.h"

#include <algorithm>

namespace kelvo::middleware {

IOTypedArray::IOTypedArray(se::Object::TypedArrayType arrayType, std::size_t defaultSize, bool usePool)
    : _arrayType(arrayType), _usePool(usePool) {
    adopt(obtain(defaultSize));
}

IOTypedArray::~IOTypedArray() {
    giveBack(_typeArray, _bufferSize);
    _typeArray = nullptr;
    // The bytes belong to the typed array.
    _buffer = nullptr;
}

se::Object *IOTypedArray::obtain(std::size_t size) const {
    return _usePool ? TypedArrayPool::getInstance()->pop(_arrayType, size) : createPinnedTypedArray(_arrayType, size);
}

void IOTypedArray::giveBack(se::Object *array, std::size_t size) const {
    if (_usePool) {
        TypedArrayPool::getInstance()->push(_arrayType, size, array);
    } else {
        releasePinnedTypedArray(array);
    }
}

// Null, or an array whose data cannot be read, leaves a null buffer of capacity 0, and fits then
// refuses any non-empty write.
void IOTypedArray::adopt(se::Object *array) {
    _typeArray = array;
    uint8_t *data = nullptr;
    std::size_t bytes = 0;
    if (array == nullptr || !array->getTypedArrayData(&data, &bytes)) {
        data = nullptr;
        bytes = 0;
    }
    _buffer = data;
    _bufferSize = bytes;
}

void IOTypedArray::resize(std::size_t newSize, bool needCopy) {
    if (_bufferSize >= newSize) {
        return;
    }
    se::Object *grown = obtain(newSize);
    uint8_t *data = nullptr;
    std::size_t bytes = 0;
    if (grown != nullptr && grown->getTypedArrayData(&data, &bytes) && needCopy && _bufferSize > 0) {
        std::memcpy(data, _buffer, std::min(_bufferSize, bytes));
    }
    // The old array goes back after its bytes are copied and before adopt overwrites _typeArray
    // and _bufferSize, which name it and its pool key.
    giveBack(_typeArray, _bufferSize);
    adopt(grown);
    _outRange = false;
}

} // namespace kelvo::middleware
