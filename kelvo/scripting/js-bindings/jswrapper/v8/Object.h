#pragma once
// Native handle of one script object: counted references, rooting, an optional bound native pointer,
// properties, arrays, typed arrays and calls. Main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Callbacks.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/RefCounter.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8-persistent-handle.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace se {

class Class;
class Object;

// A plain object carries its native pointer in a holder of class "__PrivateData" stored under the
// property "__kl_private_data"; the holder's internal field points at this box.
struct PrivateData {
    void *data;
    Object *seObj;
};

// The V8 handle inside every Object: weak unless the object is rooted.
class PersistentHandle {
public:
    PersistentHandle() = default;
    ~PersistentHandle();
    PersistentHandle(const PersistentHandle &) = delete;
    PersistentHandle &operator=(const PersistentHandle &) = delete;

    void init(v8::Isolate *isolate, v8::Local<v8::Object> obj, Object *owner);
    void ref();
    void unref();
    void wrap(void *nativePointer);
    // The same when the caller holds the handle's object and knows it has the native field.
    void wrap(void *nativePointer, v8::Local<v8::Object> obj);
    static void *unwrap(v8::Local<v8::Object> obj);
    void dispose();
    bool isEmpty() const { return _handle.IsEmpty(); }
    v8::Local<v8::Object> get(v8::Isolate *isolate) const;
    void *nativePointer() const { return _nativePointer; }
    void setFinalizeCallback(FinalizeFunc cb) { _finalizeCb = cb; }
    FinalizeFunc finalizeCallback() const { return _finalizeCb; }

private:
    friend class Object;
    void makeWeak();
    static void weakCallback(const v8::WeakCallbackInfo<Object> &info);
    static void secondPassCallback(const v8::WeakCallbackInfo<Object> &info);

    int32_t _refCount = 0;
    v8::Global<v8::Object> _handle;
    void *_nativePointer = nullptr;
    FinalizeFunc _finalizeCb = nullptr;
    Object *_owner = nullptr;
};

class Object final : public RefCounter {
public:
    enum class TypedArrayType {
        NONE = 0,
        INT8,
        INT16,
        INT32,
        UINT8,
        UINT8_CLAMPED,
        UINT16,
        UINT32,
        FLOAT32,
        FLOAT64,
    };

    // Creation: reference count 1, weak handle; the caller owns the reference. Null on failure.
    static Object *newPlainObject();
    static Object *newArray(uint32_t length);
    static Object *newArrayBuffer(const void *data, size_t byteLength);
    static Object *createTypedArray(TypedArrayType type, const void *data, size_t byteLength);
    // The same over a block from malloc, taken over without a copy: the array buffer gives it to
    // kelvo::block_pool when it is collected, and it is freed at once when no array can be made.
    static Object *adoptTypedArray(TypedArrayType type, void *data, size_t byteLength);
    static Object *parseJsonObject(const std::string &json);
    static Object *newInstanceOf(Class *cls);
    static Object *createFromJsObject(Class *cls, v8::Local<v8::Object> obj);
    // The same for an object made from cls's instance template (so with the one native field), which
    // binding then writes without asking the object.
    static Object *wrapInstance(Class *cls, v8::Local<v8::Object> obj);
    // The mapped wrapper with one reference added, or null.
    static Object *findByNative(void *nativePointer);

    [[nodiscard]] bool getProperty(const char *name, Value *data);
    [[nodiscard]] bool getProperty(const std::string &name, Value *data) { return getProperty(name.c_str(), data); }
    // The same with a name string made by the caller, for names read often.
    [[nodiscard]] bool getProperty(v8::Local<v8::String> key, Value *data);
    bool setProperty(const char *name, const Value &data);
    bool setProperty(const std::string &name, const Value &data) { return setProperty(name.c_str(), data); }
    // An own data property under the whole name (zero bytes included), defined without setters or
    // the prototype chain: a native map's "__proto__" key stays a key instead of a new prototype.
    bool defineOwnProperty(std::string_view name, const Value &data);
    bool defineProperty(const char *name, FunctionCallback getter, FunctionCallback setter);
    bool addMethod(const char *name, FunctionCallback func);
    [[nodiscard]] bool getAllKeys(std::vector<std::string> *keys) const;
    // Visits each own enumerable property that has a string or index key, read under the key V8
    // lists (not one made again from its text, which a key holding U+0000 or a lone surrogate
    // would not match). The key's text is what a string of it gives natively, index keys are their
    // digits. False when the keys or a value cannot be read, or when visit gives false (it stops).
    [[nodiscard]] bool forEachOwnProperty(const std::function<bool(std::string key, const Value &value)> &visit) const;
    // Exceptions thrown by the callee are reported through the engine and give false; they never
    // propagate into a calling script.
    bool call(const ValueVector &args, Object *thisObject, Value *rval = nullptr);

    bool isFunction() const;
    bool isArray() const;
    bool isTypedArray() const;
    bool isArrayBuffer() const;
    [[nodiscard]] bool getArrayLength(uint32_t *length) const;
    [[nodiscard]] bool getArrayElement(uint32_t index, Value *data) const;
    bool setArrayElement(uint32_t index, const Value &data);
    // The viewed bytes (buffer contents plus byte offset) and their length; false when the object is
    // not a typed array or its bytes cannot be read (a detached buffer).
    [[nodiscard]] bool getTypedArrayData(uint8_t **ptr, size_t *length) const;
    [[nodiscard]] bool getArrayBufferData(uint8_t **ptr, size_t *length) const;
    std::string toString() const;

    void bindNativePointer(void *nativePointer);
    void *nativePointer() const;
    void unbindNativePointer(bool eraseFromMap = true);
    void setFinalizeCallback(FinalizeFunc cb) { _finalizeCb = cb; }
    FinalizeFunc getFinalizeCallback() const { return _finalizeCb; }

    // Root and unroot; each returns the new root count. Unpinning at 0 does nothing.
    uint32_t pin();
    uint32_t unpin();
    uint32_t getRootCount() const { return _rootCount; }

    Class *getClass() const { return _cls; }
    v8::Local<v8::Object> getJsObject() const;
    PersistentHandle &getHandle() { return _handle; }
    PrivateData *privateDataBox() const { return _privateData; }

    bool registerNativeRef(Object *other);
    // Keeps other (null: nothing) reachable from this object under a key scripts cannot see; a later
    // call with the same key replaces it.
    bool setHiddenObject(const char *key, Object *other);
    bool unregisterNativeRef(Object *other);

    // Native finalization of the wrapper mapped to nativePointer (see the .cpp).
    static void onNativeFinalize(void *nativePointer);
    static void cleanup();
    static void setIsolate(v8::Isolate *isolate);
    static size_t liveObjectCount();
    // Objects are stored in a pool of equal slots: the slots in use (every Object not yet deleted,
    // including those cleanup left to native holders) and the slots the pool holds.
    static size_t pooledObjectCount();
    static size_t poolCapacity();

private:
    friend class PersistentHandle;
    static void *operator new(std::size_t size);
    static void *operator new(std::size_t size, const std::nothrow_t &) noexcept;
    static void operator delete(void *p) noexcept;
    static void operator delete(void *p, const std::nothrow_t &) noexcept;
    friend void privateDataFinalize(void *data);
    Object();
    ~Object() override;
    bool init(Class *cls, v8::Local<v8::Object> obj);
    void linkLive();
    void unlinkLive();
    bool onFirstPassCollected();
    static void onSecondPassCollected(Object *key);

    // What the second pass of a collection finalizes; set by the first pass. A private-data holder
    // also frees its box then, which its handle still holds.
    struct Pending {
        Object *wrapper; // the mapped wrapper to finalize, or null
        void *native;    // its native pointer
    };
    PrivateData *holderBox() const;

    uint32_t _rootCount = 0;
    // V8 owes this object a second-pass callback; the object stays allocated until it comes.
    bool _secondPassQueued = false;
    // Cleanup ran the finalization the second pass owed; that pass only gives back the last reference.
    bool _finalizedByCleanup = false;
    bool _isLive = false;
    // Made from a class's instance template: the native pointer goes straight into the field.
    bool _instance = false;
    Class *_cls = nullptr;
    PersistentHandle _handle;
    mutable void *_nativePointer = nullptr;
    FinalizeFunc _finalizeCb = nullptr;
    PrivateData *_privateData = nullptr;
    Pending _pending{nullptr, nullptr};
    // The live-object list runs through the objects themselves: no allocation per wrapper.
    Object *_livePrev = nullptr;
    Object *_liveNext = nullptr;
};

// Roots a new object for the holder's lifetime and owns the caller's reference on it.
class RootedObject {
public:
    explicit RootedObject(Object *obj) : _obj(obj) {
        if (_obj != nullptr) {
            _obj->pin();
        }
    }
    ~RootedObject() {
        if (_obj != nullptr) {
            _obj->unpin();
            _obj->decRef();
        }
    }
    RootedObject(const RootedObject &) = delete;
    RootedObject &operator=(const RootedObject &) = delete;

    Object *get() const { return _obj; }
    Object *operator->() const { return _obj; }
    explicit operator bool() const { return _obj != nullptr; }

private:
    Object *_obj;
};

// Finalizer of the "__PrivateData" holder class.
void privateDataFinalize(void *data);

} // namespace se
