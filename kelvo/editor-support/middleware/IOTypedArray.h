#pragma once
// An IOBuffer whose bytes are the contents of a script typed array, so scripts read native output
// (debug geometry) without a copy. When it grows its bytes move to another typed array: holders of
// the previous one ask getTypeArray again (the resize callback tells when). Main thread only.
#include "kelvo/editor-support/middleware/IOBuffer.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

namespace kelvo::middleware {

class IOTypedArray : public IOBuffer {
public:
    // usePool: arrays come from and go back to the TypedArrayPool (capacity rounded up to 1024).
    IOTypedArray(se::Object::TypedArrayType arrayType, std::size_t defaultSize, bool usePool = false);
    ~IOTypedArray() override;

    void resize(std::size_t newSize, bool needCopy) override;

    se::Object *getTypeArray() const { return _typeArray; }

private:
    se::Object *obtain(std::size_t size) const;
    void giveBack(se::Object *array, std::size_t size) const;
    void adopt(se::Object *array);

    se::Object::TypedArrayType _arrayType;
    se::Object *_typeArray = nullptr; // pinned while held
    bool _usePool;
};

} // namespace kelvo::middleware
