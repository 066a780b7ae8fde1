/*
 * Ties native objects to V8 objects through reference-counted wrappers that are pooled in chunks,
 * listed while live and found again through NativeToScriptMap. A wrapper's V8 handle is weak until
 * something references it, as pin does; when V8 collects the object, the first pass takes the map
 * entry away and the second runs the finalizer and drops the entry's reference. A plain object
 * keeps its native in a box tied to a separate holder wrapper, whose collection finalizes the
 * plain one. setIsolate must come before wrappers are made, and cleanup finalizes what is still
 * mapped or owed and forgets the isolate.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

#include "kelvo/base/BlockPool.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"

#include <v8.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace se {

namespace {

// Null before setIsolate and again after cleanup. The property, array and call methods test it
// first, so a wrapper that outlives the engine reports failure instead of entering an isolate that
// is gone.
v8::Isolate *__isolate = nullptr;

// Head and length of the live-object list (every wrapper from creation until cleanup or deletion).
Object *gLiveHead = nullptr;
size_t gLiveCount = 0;

// The wrapper's own callback wins over the one of its class; with neither, the native is left
// alone. Callers take the map entry out beforehand, so a finalizer that looks up its native does
// not find the wrapper being finalized, and they drop their reference only afterwards because the
// wrapper is read here.
void runFinalizer(Object *w, void *native) {
    FinalizeFunc fin = w->getFinalizeCallback();
    if (fin == nullptr && w->getClass() != nullptr) {
        fin = w->getClass()->getFinalizeFunction();
    }
    if (fin != nullptr) {
        fin(native);
    }
}

v8::Local<v8::Context> currentContext() {
    return __isolate->GetCurrentContext();
}

// A value to store: one that does not convert is stored as undefined.
v8::Local<v8::Value> storedValue(const Value &data) {
    v8::Local<v8::Value> value;
    internal::toV8Value(__isolate, data, &value);
    return value.IsEmpty() ? v8::Undefined(__isolate).As<v8::Value>() : value;
}

// Getters, setters and proxy traps run script code: their exceptions are reported and end here,
// never leaking into whatever script or native code called in.
class ReportingTryCatch {
public:
    // Verbose makes V8 pass a caught exception on to the message listeners; a quiet TryCatch would
    // swallow it without a trace.
    explicit ReportingTryCatch(v8::Isolate *isolate) : _tryCatch(isolate) { _tryCatch.SetVerbose(true); }

private:
    v8::TryCatch _tryCatch;
};

} // namespace

// ---- Object storage ----
// Objects live in 64 KiB chunks of equal slots. Each chunk keeps a stack of its free slot indexes, so
// a slot is taken and given back in a few instructions and wrappers made together sit together. A
// chunk goes back to the system once all its slots are free (one empty chunk stays as a spare), so
// the pool shrinks after a collection and objects a run leaves behind hold no chunk after they go.
// Under AddressSanitizer free slots are poisoned: a use after release is still caught.

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kSlotBytes = (sizeof(Object) + 15) / 16 * 16;
static_assert(sizeof(Object) <= 128, "an Object fits two cache lines");
// Slots start on a cache line: an Object of 128 bytes then spans two lines, not three.
constexpr size_t kSlotAlign = 64;

struct Chunk;
struct ChunkHeader {
    Chunk *prev; // chunks with a free slot form a list
    Chunk *next;
    uint32_t freeCount;
};
// Each slot costs its own bytes plus one two-byte index in the free stack, and one alignment unit
// is set aside for the padding in front of the slots. With 128-byte slots and a 24-byte header
// this gives (65536 - 24 - 64) / 130 = 503 slots.
constexpr size_t kSlotsPerChunk = (kChunkBytes - sizeof(ChunkHeader) - kSlotAlign) / (kSlotBytes + sizeof(uint16_t));

struct Chunk : ChunkHeader {
    uint16_t freeSlots[kSlotsPerChunk];
    alignas(kSlotAlign) unsigned char slots[kSlotsPerChunk * kSlotBytes];
};
static_assert(sizeof(Chunk) <= kChunkBytes && kSlotsPerChunk <= UINT16_MAX);

// A full chunk is on no list at all. It needs none, because giveSlot finds the chunk again from
// the address of the slot being returned.
Chunk *gOpenChunks = nullptr; // chunks with at least one free slot
Chunk *gSpareChunk = nullptr; // an empty chunk kept for the next allocation
size_t gChunkCount = 0;
size_t gSlotsInUse = 0;

void poison(void *p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(void *p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void linkOpen(Chunk *c) {
    c->prev = nullptr;
    c->next = gOpenChunks;
    if (gOpenChunks != nullptr) {
        gOpenChunks->prev = c;
    }
    gOpenChunks = c;
}

// Only for a chunk that is on the list: a null prev is taken to mean the head, so a call on an
// unlinked chunk would replace the whole list with that chunk's next.
void unlinkOpen(Chunk *c) {
    if (c->prev != nullptr) {
        c->prev->next = c->next;
    } else {
        gOpenChunks = c->next;
    }
    if (c->next != nullptr) {
        c->next->prev = c->prev;
    }
    c->prev = nullptr;
    c->next = nullptr;
}

Chunk *newChunk() {
    // The alignment equals the chunk size, which lets giveSlot clear the low 16 bits of a slot
    // address to reach the chunk header.
    void *memory = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (memory == nullptr) {
        return nullptr;
    }
    auto *c = ::new (memory) Chunk;
    c->prev = nullptr;
    c->next = nullptr;
    c->freeCount = kSlotsPerChunk;
    // Popped from the top: the lowest slot first.
    for (size_t i = 0; i < kSlotsPerChunk; ++i) {
        c->freeSlots[i] = static_cast<uint16_t>(kSlotsPerChunk - 1 - i);
    }
    poison(c->slots, sizeof(c->slots));
    ++gChunkCount;
    return c;
}

void freeChunk(Chunk *c) {
    // The poison has to be lifted before the memory leaves the pool, or AddressSanitizer would
    // report the next owner of these addresses.
    unpoison(c->slots, sizeof(c->slots));
    std::free(c);
    --gChunkCount;
}

// Takes from the head of the open list, then from the spare chunk, and only then asks the system
// for a new one. Null means that last request failed, and the pool is then unchanged. The global
// lists and counters have no lock, so calls must not overlap.
void *takeSlot() {
    Chunk *c = gOpenChunks;
    if (c == nullptr) {
        c = gSpareChunk != nullptr ? gSpareChunk : newChunk();
        if (c == nullptr) {
            return nullptr;
        }
        gSpareChunk = nullptr;
        linkOpen(c);
    }
    const uint16_t index = c->freeSlots[--c->freeCount];
    // That was the last free slot. The chunk leaves the list here so that a chunk at its head can
    // be relied on to have a slot to give.
    if (c->freeCount == 0) {
        unlinkOpen(c);
    }
    ++gSlotsInUse;
    void *slot = c->slots + static_cast<size_t>(index) * kSlotBytes;
    unpoison(slot, kSlotBytes);
    return slot;
}

// The slot must come from takeSlot, since its chunk is found by masking: a slot at 0x7f0000012340
// belongs to the chunk at 0x7f0000010000. Its index, the distance from the first slot divided by
// the slot size, is pushed on the free stack and is the next one taken from this chunk.
void giveSlot(void *slot) {
    auto *c = reinterpret_cast<Chunk *>(reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(kChunkBytes - 1));
    poison(slot, kSlotBytes);
    // A count of zero means the chunk was full and therefore unlinked, so it is linked again
    // before the count rises. Testing after the increment would link a chunk twice or not at all.
    if (c->freeCount == 0) {
        linkOpen(c);
    }
    c->freeSlots[c->freeCount++] =
        static_cast<uint16_t>((static_cast<unsigned char *>(slot) - c->slots) / kSlotBytes);
    --gSlotsInUse;
    // The chunk is entirely free. It is taken off the open list in both cases, because takeSlot
    // links the spare itself when it brings it back into use.
    if (c->freeCount == kSlotsPerChunk) {
        unlinkOpen(c);
        if (gSpareChunk == nullptr) {
            gSpareChunk = c;
        } else {
            freeChunk(c);
        }
    }
}

} // namespace

void *Object::operator new(std::size_t size) {
    // The throwing form shares the pool path of the nothrow form and only turns its null into
    // bad_alloc.
    void *p = operator new(size, std::nothrow);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void *Object::operator new(std::size_t size, const std::nothrow_t &) noexcept {
    // A derived class larger than a slot cannot be pooled and gets null, as if memory had run out.
    // The size is fixed by sizeof(Object), so new members in a subclass need this limit in mind.
    return size <= kSlotBytes ? takeSlot() : nullptr;
}

void Object::operator delete(void *p) noexcept {
    if (p != nullptr) {
        giveSlot(p);
    }
}

// The language calls this form when a constructor throws inside new (std::nothrow); without it the
// slot would not be given back.
void Object::operator delete(void *p, const std::nothrow_t &) noexcept {
    operator delete(p);
}

// Counts every slot handed out, including wrappers that outlive cleanup. liveObjectCount differs
// there, since cleanup sets it to zero while references may still hold such wrappers.
size_t Object::pooledObjectCount() {
    return gSlotsInUse;
}

// Includes the slots of the spare chunk, so the capacity does not drop to zero when the last
// object goes.
size_t Object::poolCapacity() {
    return gChunkCount * kSlotsPerChunk;
}

// ---- PersistentHandle ----

PersistentHandle::~PersistentHandle() {
    dispose();
}

// The handle starts out weak with a count of zero: making a wrapper does not keep its script
// object alive, and only ref does. An earlier handle is disposed of first, which also cancels its
// weak callback.
void PersistentHandle::init(v8::Isolate *isolate, v8::Local<v8::Object> obj, Object *owner) {
    dispose();
    _owner = owner;
    _handle.Reset(isolate, obj);
    makeWeak();
}

void PersistentHandle::makeWeak() {
    if (!_handle.IsEmpty()) {
        // V8 hands the owner back as the callback parameter, so the owner must stay allocated for
        // as long as this handle is set. Its destructor disposes of the handle for that reason.
        _handle.SetWeak(_owner, weakCallback, v8::WeakCallbackType::kParameter);
    }
}

// Only the step from zero to one makes the handle strong. Later calls just count, and the handle
// turns weak again once unref has been called as many times.
void PersistentHandle::ref() {
    if (_refCount == 0 && !_handle.IsEmpty()) {
        _handle.ClearWeak();
    }
    ++_refCount;
}

void PersistentHandle::unref() {
    // Collection and dispose both set the count to zero while a caller may still owe an unref.
    // Such a late call ends here and does not drive the count below zero.
    if (_refCount <= 0) {
        return;
    }
    if (--_refCount == 0) {
        makeWeak();
    }
}

void PersistentHandle::wrap(void *nativePointer) {
    _nativePointer = nativePointer;
    if (_handle.IsEmpty() || __isolate == nullptr) {
        return;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::Object> obj = _handle.Get(__isolate);
    // Not every object has internal fields; a plain script object has none, and writing field 0
    // there would be a fatal error in V8. The pointer is still remembered in the handle.
    if (obj->InternalFieldCount() > 0) {
        obj->SetAlignedPointerInInternalField(0, nativePointer);
    }
}

// This form skips the field count check, so the caller must pass an object whose template reserves
// at least one internal field. V8 also needs the pointer to be at least two-byte aligned.
void PersistentHandle::wrap(void *nativePointer, v8::Local<v8::Object> obj) {
    _nativePointer = nativePointer;
    obj->SetAlignedPointerInInternalField(0, nativePointer);
}

void *PersistentHandle::unwrap(v8::Local<v8::Object> obj) {
    return obj->InternalFieldCount() > 0 ? obj->GetAlignedPointerFromInternalField(0) : nullptr;
}

void PersistentHandle::dispose() {
    if (!_handle.IsEmpty()) {
        _handle.Reset();
    }
    _refCount = 0;
}

v8::Local<v8::Object> PersistentHandle::get(v8::Isolate *isolate) const {
    if (_handle.IsEmpty() || isolate == nullptr) {
        return v8::Local<v8::Object>();
    }
    return _handle.Get(isolate);
}

// First pass: no V8 call is allowed here, so only our own tables change; the finalizer runs in the
// second pass (synchronously after a forced collection, otherwise from the platform's task queue).
void PersistentHandle::weakCallback(const v8::WeakCallbackInfo<Object> &info) {
    Object *owner = info.GetParameter();
    // V8 requires the handle to be reset within the first pass. Clearing it also makes the
    // wrapper's methods see an empty handle from here on, even before the finalizer has run.
    owner->_handle._handle.Reset();
    owner->_handle._refCount = 0;
    // A second pass is queued only when there is something to finalize or free. The flag tells
    // cleanup and unbindNativePointer that V8 still holds a pointer to this wrapper.
    if (owner->onFirstPassCollected()) {
        owner->_secondPassQueued = true;
        info.SetSecondPassCallback(secondPassCallback);
    }
}

void PersistentHandle::secondPassCallback(const v8::WeakCallbackInfo<Object> &info) {
    // The parameter is alive: an object with a queued second pass keeps a reference until it runs,
    // even through cleanup.
    Object::onSecondPassCollected(info.GetParameter());
}

// ---- Object ----

Object::Object() = default;

Object::~Object() {
    // However many pins are left, they hold a single reference on the handle between them, so one
    // unref balances them all.
    if (_rootCount > 0) {
        _handle.unref();
    }
    unlinkLive();
    _handle.dispose();
}

void Object::linkLive() {
    _livePrev = nullptr;
    _liveNext = gLiveHead;
    if (gLiveHead != nullptr) {
        gLiveHead->_livePrev = this;
    }
    gLiveHead = this;
    _isLive = true;
    ++gLiveCount;
}

// Harmless on a wrapper that is not listed. Cleanup takes the list apart while references to some
// wrappers may remain, and their destructors come through here later, when their neighbours may be
// gone.
void Object::unlinkLive() {
    if (!_isLive) {
        return;
    }
    if (_livePrev != nullptr) {
        _livePrev->_liveNext = _liveNext;
    } else {
        gLiveHead = _liveNext;
    }
    if (_liveNext != nullptr) {
        _liveNext->_livePrev = _livePrev;
    }
    _livePrev = nullptr;
    _liveNext = nullptr;
    _isLive = false;
    --gLiveCount;
}

bool Object::init(Class *cls, v8::Local<v8::Object> obj) {
    _cls = cls;
    _handle.init(__isolate, obj, this);
    linkLive();
    return true;
}

// A holder is recognised by its finalize callback, not by its class. For such a wrapper the native
// pointer is the box itself; for others the result is null, which callers use to tell the two
// kinds apart.
PrivateData *Object::holderBox() const {
    return _handle.finalizeCallback() == privateDataFinalize ? static_cast<PrivateData *>(_handle.nativePointer())
                                                             : nullptr;
}

// Decides what the second pass has to do and notes it in _pending. The map entry is removed now,
// so that between the passes a lookup cannot return a wrapper whose script object is gone and the
// native can be mapped to a new one. False means there is nothing to finalize and no second pass
// is wanted.
bool Object::onFirstPassCollected() {
    Pending pending{nullptr, nullptr};
    if (_handle.finalizeCallback() == privateDataFinalize) {
        // A private-data holder dies with its plain object: finalize the object it was bound for.
        // The box stays in the handle for the second pass: nothing live reaches the holder now.
        PrivateData *box = holderBox();
        if (box == nullptr) {
            return false;
        }
        auto iter = NativeToScriptMap::find(box->data);
        // The native may have been mapped to another wrapper since this box was made. Comparing
        // boxes leaves that newer entry alone, and the pass is still queued with no wrapper
        // because the box has to be freed either way.
        if (iter != NativeToScriptMap::end() && iter->second->_privateData == box) {
            pending.wrapper = iter->second;
            pending.native = box->data;
            NativeToScriptMap::erase(iter);
        }
    } else {
        void *native = _handle.nativePointer();
        if (native == nullptr) {
            return false;
        }
        auto iter = NativeToScriptMap::find(native);
        // Only the wrapper that owns the entry is finalized through it.
        if (iter == NativeToScriptMap::end() || iter->second != this) {
            return false;
        }
        pending.wrapper = this;
        pending.native = native;
        NativeToScriptMap::erase(iter);
    }
    _pending = pending;
    return true;
}

// Finishes what the first pass noted. The key is either the collected wrapper itself or a holder
// standing in for a plain object's wrapper. In the first case the decRef may delete the key, so
// the box is fetched beforehand and is null there, and the key is not touched again.
void Object::onSecondPassCollected(Object *key) {
    key->_secondPassQueued = false;
    // Cleanup has already run this finalizer and freed the box. Only the reference it kept for
    // this pass is left to give back.
    if (key->_finalizedByCleanup) {
        key->_finalizedByCleanup = false;
        key->decRef();
        return;
    }
    Pending pending = key->_pending;
    key->_pending = Pending{nullptr, nullptr};
    PrivateData *box = key->holderBox();
    if (pending.wrapper != nullptr) {
        // The box is detached before the finalizer runs. A finalizer that calls
        // unbindNativePointer would otherwise free the box and release the holder, and both would
        // happen a second time below.
        if (box != nullptr && pending.wrapper->_privateData == box) {
            pending.wrapper->_privateData = nullptr;
        }
        runFinalizer(pending.wrapper, pending.native);
        pending.wrapper->decRef(); // the map entry's reference
    }
    if (box != nullptr) {
        key->_handle._nativePointer = nullptr;
        std::free(box);
        key->decRef(); // the box's reference on this holder
    }
}

Object *Object::createFromJsObject(Class *cls, v8::Local<v8::Object> obj) {
    // Null comes back without an isolate, without an object, or when the pool has no memory. A
    // successful result is already in the live list with a weak handle.
    if (__isolate == nullptr || obj.IsEmpty()) {
        return nullptr;
    }
    auto *o = new (std::nothrow) Object();
    if (o == nullptr) {
        return nullptr;
    }
    o->init(cls, obj);
    return o;
}

// The instance mark makes bindNativePointer write the pointer straight into internal field 0, so
// the object has to come from a template that has such a field.
Object *Object::wrapInstance(Class *cls, v8::Local<v8::Object> obj) {
    Object *o = createFromJsObject(cls, obj);
    if (o != nullptr) {
        o->_instance = true;
    }
    return o;
}

Object *Object::newPlainObject() {
    if (__isolate == nullptr) {
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    return createFromJsObject(nullptr, v8::Object::New(__isolate));
}

Object *Object::newArray(uint32_t length) {
    if (__isolate == nullptr) {
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    // V8 takes the length as a signed int: 2147483648 would turn negative in the cast, so lengths
    // above 2147483647 are refused.
    if (length > static_cast<uint32_t>(INT32_MAX)) {
        return nullptr;
    }
    return createFromJsObject(nullptr, v8::Array::New(__isolate, static_cast<int>(length)));
}

namespace {

// A new buffer holding a copy of data (zero-filled when there is none).
v8::Local<v8::ArrayBuffer> copiedArrayBuffer(const void *data, size_t byteLength) {
    v8::Local<v8::ArrayBuffer> ab = v8::ArrayBuffer::New(__isolate, byteLength);
    if (data != nullptr && byteLength > 0) {
        std::memcpy(ab->Data(), data, byteLength);
    }
    return ab;
}

// The checks both typed-array makers share: a type they can make, an engine, a length V8 takes.
bool typedArrayTypeOk(Object::TypedArrayType type, size_t byteLength) {
    if (type == Object::TypedArrayType::NONE) {
        std::fputs("Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!", stderr);
        std::fflush(stderr);
        return false;
    }
    if (type == Object::TypedArrayType::UINT8_CLAMPED) {
        std::fputs("Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!", stderr);
        std::fflush(stderr);
        return false;
    }
    return __isolate != nullptr && byteLength <= v8::TypedArray::kMaxLength;
}

// V8 wants a count of elements, not bytes, and the division rounds down. Ten bytes viewed as INT32
// make two elements, and the last two bytes stay in the buffer outside the view. Types without a
// case give an empty handle, which callers turn into null.
v8::Local<v8::Object> typedArrayOver(Object::TypedArrayType type, v8::Local<v8::ArrayBuffer> ab, size_t byteLength) {
    switch (type) {
    case Object::TypedArrayType::INT8:
        return v8::Int8Array::New(ab, 0, byteLength);
    case Object::TypedArrayType::INT16:
        return v8::Int16Array::New(ab, 0, byteLength / 2);
    case Object::TypedArrayType::INT32:
        return v8::Int32Array::New(ab, 0, byteLength / 4);
    case Object::TypedArrayType::UINT8:
        return v8::Uint8Array::New(ab, 0, byteLength);
    case Object::TypedArrayType::UINT16:
        return v8::Uint16Array::New(ab, 0, byteLength / 2);
    case Object::TypedArrayType::UINT32:
        return v8::Uint32Array::New(ab, 0, byteLength / 4);
    case Object::TypedArrayType::FLOAT32:
        return v8::Float32Array::New(ab, 0, byteLength / 4);
    case Object::TypedArrayType::FLOAT64:
        return v8::Float64Array::New(ab, 0, byteLength / 8);
    default:
        return {};
    }
}

} // namespace

Object *Object::newArrayBuffer(const void *data, size_t byteLength) {
    if (__isolate == nullptr || byteLength > v8::TypedArray::kMaxLength) {
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    return createFromJsObject(nullptr, copiedArrayBuffer(data, byteLength));
}

Object *Object::createTypedArray(TypedArrayType type, const void *data, size_t byteLength) {
    if (!typedArrayTypeOk(type, byteLength)) {
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::Object> arr = typedArrayOver(type, copiedArrayBuffer(data, byteLength), byteLength);
    if (arr.IsEmpty()) {
        return nullptr;
    }
    return createFromJsObject(nullptr, arr);
}

// Takes over the block in every case. A rejected call frees it with std::free, so it must come
// from malloc or a compatible allocator; once the backing store exists, its deleter owns the
// block, which is why the later failure path frees nothing.
Object *Object::adoptTypedArray(TypedArrayType type, void *data, size_t byteLength) {
    if (data == nullptr || !typedArrayTypeOk(type, byteLength)) {
        std::free(data);
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    // V8 may free the block on one of its own threads; the pool takes it back there, so that the
    // next block of its size (the next delivery of a canvas) is memory already mapped.
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        data, byteLength, [](void *bytes, size_t length, void *) { kelvo::block_pool::give(bytes, length); }, nullptr);
    v8::Local<v8::ArrayBuffer> ab = v8::ArrayBuffer::New(__isolate, std::move(store));
    v8::Local<v8::Object> arr = typedArrayOver(type, ab, byteLength);
    if (arr.IsEmpty()) {
        return nullptr;
    }
    return createFromJsObject(nullptr, arr);
}

Object *Object::parseJsonObject(const std::string &json) {
    if (__isolate == nullptr) {
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> str;
    if (!internal::newString(__isolate, json.c_str(), static_cast<int>(json.size())).ToLocal(&str)) {
        return nullptr;
    }
    // A text that does not parse is an answer (null), not a script error to report.
    v8::TryCatch tryCatch(__isolate);
    v8::Local<v8::Value> result;
    // Text that parses to a primitive is turned down as well: 5 or null is valid JSON but there is
    // no object to wrap. An array counts as an object.
    if (!v8::JSON::Parse(currentContext(), str).ToLocal(&result) || !result->IsObject()) {
        return nullptr;
    }
    return createFromJsObject(nullptr, result.As<v8::Object>());
}

Object *Object::newInstanceOf(Class *cls) {
    if (cls == nullptr || __isolate == nullptr) {
        return nullptr;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::Object> obj = cls->newInstanceObject();
    if (obj.IsEmpty()) {
        return nullptr;
    }
    return wrapInstance(cls, obj);
}

// The result carries a reference of its own, which the caller has to give back with decRef. Null
// means the native is not mapped.
Object *Object::findByNative(void *nativePointer) {
    Object *wrapper = NativeToScriptMap::findObject(nativePointer);
    if (wrapper != nullptr) {
        wrapper->incRef();
    }
    return wrapper;
}

v8::Local<v8::Object> Object::getJsObject() const {
    return _handle.get(__isolate);
}

bool Object::getProperty(const char *name, Value *data) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newKey(__isolate, name).ToLocal(&key)) {
        return false;
    }
    return getProperty(key, data);
}

bool Object::getProperty(v8::Local<v8::String> key, Value *data) {
    if (__isolate == nullptr || _handle.isEmpty() || key.IsEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> obj = getJsObject();
    // Has tells a missing property from one that holds undefined: the first gives false and leaves
    // data alone, the second gives true. It follows the prototype chain, so inherited properties
    // count. A proxy trap that throws is treated as a missing property.
    if (!obj->Has(context, key).FromMaybe(false)) {
        return false;
    }
    v8::Local<v8::Value> result;
    if (!obj->Get(context, key).ToLocal(&result)) {
        return false;
    }
    internal::toSeValue(__isolate, result, data);
    return true;
}

bool Object::setProperty(const char *name, const Value &data) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newKey(__isolate, name).ToLocal(&key)) {
        return false;
    }
    const v8::Local<v8::Value> value = storedValue(data);
    // Nothing means script code threw on the way, for instance in a setter, and the try-catch
    // above has reported it.
    if (getJsObject()->Set(currentContext(), key, value).IsNothing()) {
        std::printf("ERROR: %s, Set return nothing ...\n", "setProperty");
        std::fflush(stdout);
        return false;
    }
    return true;
}

bool Object::defineOwnProperty(std::string_view name, const Value &data) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newText(__isolate, name).ToLocal(&key)) {
        return false;
    }
    const v8::Local<v8::Value> value = storedValue(data);
    // Unlike Set, this runs no setter and ignores the prototype chain: a key such as __proto__
    // becomes an ordinary own property. It gives false where the object does not allow the
    // property, as when it is frozen.
    return getJsObject()->CreateDataProperty(currentContext(), key, value).FromMaybe(false);
}

bool Object::defineProperty(const char *name, FunctionCallback getter, FunctionCallback setter) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newString(__isolate, name).ToLocal(&key)) {
        return false;
    }
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Function> getFn;
    v8::Local<v8::Function> setFn;
    if (getter != nullptr && !v8::Function::New(context, getter).ToLocal(&getFn)) {
        return false;
    }
    if (setter != nullptr && !v8::Function::New(context, setter).ToLocal(&setFn)) {
        return false;
    }
    // Covers both a lone setter and no accessor at all; in the second case the property exists,
    // reads as undefined and ignores writes. The two flags below match what SetAccessorProperty
    // gives by default.
    if (getFn.IsEmpty()) {
        // V8 takes no accessor pair without a getter: a write-only property goes in as a descriptor.
        v8::PropertyDescriptor descriptor(v8::Undefined(__isolate), setFn.IsEmpty() ? v8::Undefined(__isolate).As<v8::Value>() : setFn.As<v8::Value>());
        descriptor.set_enumerable(true);
        descriptor.set_configurable(true);
        return getJsObject()->DefineProperty(context, key, descriptor).FromMaybe(false);
    }
    // An empty setter is accepted here and makes the property read-only for scripts.
    getJsObject()->SetAccessorProperty(key, getFn, setFn);
    return true;
}

bool Object::addMethod(const char *name, FunctionCallback func) {
    if (__isolate == nullptr || _handle.isEmpty() || func == nullptr) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newString(__isolate, name).ToLocal(&key)) {
        return false;
    }
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Function> fn;
    if (!v8::Function::New(context, func).ToLocal(&fn)) {
        return false;
    }
    // The function is created without a name; setting one makes it show up in stack traces and in
    // the function's name property.
    fn->SetName(key);
    return getJsObject()->Set(context, key, fn).FromMaybe(false);
}

// Appends the own enumerable string keys to what the vector already holds; symbols and inherited
// names are left out. Array indexes arrive as numbers and are printed as decimal text. If reading
// a name fails partway, the vector is emptied, including entries it had before the call.
bool Object::getAllKeys(std::vector<std::string> *keys) const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Array> names;
    auto filter = static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS);
    if (!getJsObject()->GetOwnPropertyNames(context, filter, v8::KeyConversionMode::kKeepNumbers).ToLocal(&names)) {
        return false;
    }
    for (uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> key;
        if (!names->Get(context, i).ToLocal(&key)) {
            keys->clear();
            return false;
        }
        if (key->IsNumber()) {
            char buf[32];
            std::snprintf(buf, sizeof(buf), "%d", key->Int32Value(context).FromMaybe(0));
            keys->emplace_back(buf);
        } else if (key->IsString()) {
            v8::String::Utf8Value utf8(__isolate, key);
            keys->emplace_back(*utf8 != nullptr ? std::string(*utf8, utf8.length()) : std::string());
        }
    }
    return true;
}

// Visits own enumerable properties, with index keys turned into strings. Reading a value may run a
// getter. False has two meanings, that script code failed or that the visitor asked to stop, and a
// caller who needs to know which has to record it in the visitor. The names are fetched once, so
// properties added during the walk are not visited.
bool Object::forEachOwnProperty(const std::function<bool(std::string key, const Value &value)> &visit) const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> obj = getJsObject();
    v8::Local<v8::Array> names;
    auto filter = static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS);
    if (!obj->GetOwnPropertyNames(context, filter, v8::KeyConversionMode::kConvertToString).ToLocal(&names)) {
        return false;
    }
    for (uint32_t i = 0; i < names->Length(); ++i) {
        // The handles of one property end with it, however many properties there are.
        v8::HandleScope property(__isolate);
        v8::Local<v8::Value> key;
        v8::Local<v8::Value> result;
        if (!names->Get(context, i).ToLocal(&key) || !obj->Get(context, key).ToLocal(&result)) {
            return false;
        }
        v8::String::Utf8Value text(__isolate, key);
        if (*text == nullptr) {
            return false;
        }
        Value value;
        internal::toSeValue(__isolate, result, &value);
        if (!visit(std::string(*text, text.length()), value)) {
            return false;
        }
    }
    return true;
}

bool Object::call(const ValueVector &args, Object *thisObject, Value *rval) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        std::printf("Function object is released!\n");
        std::fflush(stdout);
        return false;
    }
    // The scope opens before argv is filled, because the handles in the vector are valid only
    // while it lasts.
    v8::HandleScope scope(__isolate);
    std::vector<v8::Local<v8::Value>> argv;
    argv.reserve(10);
    internal::toV8Args(__isolate, args, &argv);

    // With undefined as the receiver, a sloppy-mode function sees the global object as this, and a
    // strict one sees undefined.
    v8::Local<v8::Value> receiver = v8::Undefined(__isolate);
    if (thisObject != nullptr) {
        if (thisObject->_handle.isEmpty()) {
            std::printf("This object is released!\n");
            std::fflush(stdout);
            return false;
        }
        receiver = thisObject->getJsObject();
    }
    // An argument whose script object has been collected converts to an empty handle. V8 must not
    // be given one, so the whole call is refused and the index printed.
    for (size_t i = 0; i < argv.size(); ++i) {
        if (argv[i].IsEmpty()) {
            std::printf("%s argv[%d] is released!\n", "call", static_cast<int>(i));
            std::fflush(stdout);
            return false;
        }
    }
    v8::Local<v8::Object> fnObj = getJsObject();
    if (!fnObj->IsFunction()) {
        SE_REPORT_ERROR("Invoking function (%p) failed!\n", static_cast<void *>(this));
        return false;
    }
    v8::Local<v8::Context> context = ScriptEngine::getInstance()->getContext();
    // Verbose: an exception of the callee reaches the message listener and ends here, so it never
    // aborts a script that called into native code.
    v8::TryCatch tryCatch(__isolate);
    tryCatch.SetVerbose(true);
    v8::Local<v8::Value> result;
    if (!fnObj.As<v8::Function>()
             ->Call(context, receiver, static_cast<int>(argv.size()), argv.data())
             .ToLocal(&result)) {
        SE_REPORT_ERROR("Invoking function (%p) failed!\n", static_cast<void *>(this));
        return false;
    }
    // The return value is converted only after success, so a failed call leaves rval as the caller
    // set it.
    if (rval != nullptr) {
        internal::toSeValue(__isolate, result, rval);
    }
    return true;
}

bool Object::isFunction() const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    return getJsObject()->IsCallable();
}

bool Object::isArray() const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    return getJsObject()->IsArray();
}

bool Object::isTypedArray() const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    return getJsObject()->IsTypedArray();
}

bool Object::isArrayBuffer() const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    return getJsObject()->IsArrayBuffer();
}

// Reads the length property and does not ask for a real array, so typed arrays and array-like
// objects work too. The value goes through ToUint32: an object with no length gives true and 0.
bool Object::getArrayLength(uint32_t *length) const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::String> key;
    if (!internal::newString(__isolate, "length").ToLocal(&key)) {
        *length = 0;
        return false;
    }
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Value> value;
    if (!getJsObject()->Get(context, key).ToLocal(&value)) {
        return false;
    }
    v8::Local<v8::Uint32> n;
    if (!value->ToUint32(context).ToLocal(&n)) {
        return false;
    }
    *length = n->Value();
    return true;
}

// An index past the end is not an error: it reads as undefined and gives true. False means that
// script code threw, or that the wrapper no longer has its object.
bool Object::getArrayElement(uint32_t index, Value *data) const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    v8::Local<v8::Value> value;
    if (!getJsObject()->Get(currentContext(), index).ToLocal(&value)) {
        return false;
    }
    internal::toSeValue(__isolate, value, data);
    return true;
}

bool Object::setArrayElement(uint32_t index, const Value &data) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    ReportingTryCatch tryCatch(__isolate);
    const v8::Local<v8::Value> value = storedValue(data);
    return getJsObject()->Set(currentContext(), index, value).FromMaybe(false);
}

// The length is in bytes and the pointer starts at the view, not at the buffer: a Float32Array of
// four elements at byte offset 8 gives the buffer start plus 8 and a length of 16. The memory
// still belongs to V8, so the pointer must not be kept past the array's life or a detach.
bool Object::getTypedArrayData(uint8_t **ptr, size_t *length) const {
    *ptr = nullptr;
    *length = 0;
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::Object> obj = getJsObject();
    if (!obj->IsTypedArray()) {
        return false;
    }
    v8::Local<v8::TypedArray> arr = obj.As<v8::TypedArray>();
    // Buffer() first: it moves an on-heap array's bytes into a backing store with a stable address.
    v8::Local<v8::ArrayBuffer> buffer = arr->Buffer();
    if (buffer->WasDetached()) {
        return false;
    }
    auto *base = static_cast<uint8_t *>(buffer->Data());
    size_t byteLength = arr->ByteLength();
    // An empty buffer may have no memory at all. Null is then a valid answer with length 0, and
    // only null with bytes to read is a failure.
    if (base == nullptr && byteLength > 0) {
        return false;
    }
    *ptr = base != nullptr ? base + arr->ByteOffset() : nullptr;
    *length = byteLength;
    return true;
}

bool Object::getArrayBufferData(uint8_t **ptr, size_t *length) const {
    *ptr = nullptr;
    *length = 0;
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::Object> obj = getJsObject();
    if (!obj->IsArrayBuffer()) {
        return false;
    }
    v8::Local<v8::ArrayBuffer> buffer = obj.As<v8::ArrayBuffer>();
    if (buffer->WasDetached()) {
        return false;
    }
    // The same rule as for typed arrays applies: a null start is accepted only when the length is
    // 0.
    auto *base = static_cast<uint8_t *>(buffer->Data());
    size_t byteLength = buffer->ByteLength();
    if (base == nullptr && byteLength > 0) {
        return false;
    }
    *ptr = base;
    *length = byteLength;
    return true;
}

std::string Object::toString() const {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return "[object Object]";
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::Object> obj = getJsObject();
    // Functions, arrays and typed arrays are turned into text by V8, which may call a toString
    // written in script. If that throws, the exception is swallowed and the text is empty. Other
    // objects get a fixed text and run no script.
    if (obj->IsFunction() || obj->IsArray() || obj->IsTypedArray()) {
        v8::TryCatch tryCatch(__isolate);
        v8::Local<v8::String> str;
        if (obj->ToString(currentContext()).ToLocal(&str)) {
            v8::String::Utf8Value utf8(__isolate, str);
            if (*utf8 != nullptr) {
                return std::string(*utf8, utf8.length());
            }
        }
        return std::string();
    }
    if (obj->IsArrayBuffer()) {
        return "[object ArrayBuffer]";
    }
    return "[object Object]";
}

// An instance takes the pointer in its internal field. For any other object the helper is given
// the address of _privateData to record a box in. The map keeps the first wrapper of a native, so
// this object may hold the pointer without owning the entry; code that removes entries compares
// the wrapper for that reason.
void Object::bindNativePointer(void *nativePointer) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return;
    }
    v8::HandleScope scope(__isolate);
    if (_instance) {
        _handle.wrap(nativePointer, getJsObject());
        _privateData = nullptr;
    } else {
        internal::writeNativePointer(__isolate, _handle, getJsObject(), nativePointer, &_privateData);
    }
    NativeToScriptMap::emplace(nativePointer, this);
    _nativePointer = nativePointer;
}

// Reads the pointer from the script object on first use and keeps it. A null result is not
// remembered, so an object that gets its native later is still recognised.
void *Object::nativePointer() const {
    if (_nativePointer == nullptr && __isolate != nullptr && !_handle.isEmpty()) {
        v8::HandleScope scope(__isolate);
        _nativePointer = internal::readNativePointer(__isolate, getJsObject());
    }
    return _nativePointer;
}

// Cuts the link without running a finalizer. Erasing the entry gives back no reference: the one
// that belonged to the entry is left for the caller to deal with. Without a bound pointer this
// does nothing, so a second call is harmless.
void Object::unbindNativePointer(bool eraseFromMap) {
    if (_nativePointer == nullptr) {
        return;
    }
    if (eraseFromMap) {
        auto iter = NativeToScriptMap::find(_nativePointer);
        // Another wrapper may have been mapped to this native first, and its entry has to survive.
        if (iter != NativeToScriptMap::end() && iter->second == this) {
            NativeToScriptMap::erase(iter);
        }
    }
    if (__isolate != nullptr && !_handle.isEmpty()) {
        v8::HandleScope scope(__isolate);
        internal::eraseNativePointer(__isolate, _handle, getJsObject());
    } else if (_privateData != nullptr) {
        // A holder collected with this object but not yet finalized keeps its box: its second pass
        // finalizes what the collection owes, frees the box and gives back the holder.
        Object *holder = _privateData->seObj;
        if (!holder->_secondPassQueued) {
            std::free(_privateData);
            holder->decRef();
        }
    }
    _handle.wrap(nullptr);
    _nativePointer = nullptr;
    _privateData = nullptr;
}

// Pins are counted apart from the handle's own references and share one of them. After two pins
// and one unpin the count is 1 and the script object is still held strongly.
uint32_t Object::pin() {
    if (_rootCount == 0) {
        _handle.ref();
    }
    return ++_rootCount;
}

uint32_t Object::unpin() {
    // An unpin without a matching pin is ignored, so it cannot take away a handle reference that
    // someone else holds.
    if (_rootCount == 0) {
        return 0;
    }
    if (--_rootCount == 0) {
        _handle.unref();
    }
    return _rootCount;
}

namespace {
// Looks the function up on the global jsb object at each call, so a script may replace it at run
// time. True says only that an object was found under the name and called: an exception in the
// script is reported by call and does not change the result.
bool callJsbFunction(const char *fnName, Object *self, Object *other) {
    Object *global = ScriptEngine::getInstance()->globalObject();
    if (global == nullptr) {
        return false;
    }
    Value jsbVal;
    if (!global->getProperty("jsb", &jsbVal) || !jsbVal.isObject()) {
        return false;
    }
    Value fnVal;
    if (!jsbVal.toObject()->getProperty(fnName, &fnVal) || !fnVal.isObject()) {
        return false;
    }
    ValueVector args;
    args.emplace_back(self);
    args.emplace_back(other);
    fnVal.toObject()->call(args, global);
    return true;
}
} // namespace

bool Object::registerNativeRef(Object *other) {
    return callJsbFunction("registerNativeRef", this, other);
}

// Stores the other object under a private symbol, invisible to scripts and to getAllKeys. The
// collector follows the link, so the other object lives at least as long as this one holds it.
// Passing null, or a wrapper whose object is gone, overwrites the link with null and so releases
// the previous object.
bool Object::setHiddenObject(const char *key, Object *other) {
    if (__isolate == nullptr || _handle.isEmpty()) {
        return false;
    }
    v8::HandleScope scope(__isolate);
    v8::Local<v8::String> name;
    if (!internal::newKey(__isolate, key).ToLocal(&name)) {
        return false;
    }
    v8::Local<v8::Value> value = v8::Null(__isolate);
    if (other != nullptr && !other->_handle.isEmpty()) {
        value = other->getJsObject();
    }
    // ForApi looks the symbol up by name in a registry of the isolate, so the same key always
    // reaches the same hidden slot.
    return getJsObject()->SetPrivate(currentContext(), v8::Private::ForApi(__isolate, name), value).FromMaybe(false);
}

bool Object::unregisterNativeRef(Object *other) {
    return callJsbFunction("unregisterNativeRef", this, other);
}

// For a native that goes away before its script object does. The entry is erased first, so a
// nested call for the same pointer ends at the lookup and does not finalize twice. The reference
// goes last, since it may be the one keeping the wrapper allocated.
void Object::onNativeFinalize(void *nativePointer) {
    if (nativePointer == nullptr) {
        return;
    }
    auto iter = NativeToScriptMap::find(nativePointer);
    if (iter == NativeToScriptMap::end()) {
        return;
    }
    Object *w = iter->second;
    NativeToScriptMap::erase(iter);
    runFinalizer(w, nativePointer);
    w->decRef();
}

// Does in one step what collection spreads over two passes: it finalizes the wrapper bound to the
// box, frees the box and releases the holder. Its address is also what marks a wrapper as a
// holder.
void privateDataFinalize(void *data) {
    auto *box = static_cast<PrivateData *>(data);
    if (box == nullptr) {
        return;
    }
    auto iter = NativeToScriptMap::find(box->data);
    if (iter != NativeToScriptMap::end() && iter->second->_privateData == box) {
        Object *w = iter->second;
        NativeToScriptMap::erase(iter);
        // Cleared before the finalizer runs, so that an unbind from inside it does not free the
        // box that is freed below.
        w->_privateData = nullptr;
        runFinalizer(w, box->data);
        w->decRef();
    }
    // The holder has to be read out of the box before the box is freed.
    Object *holder = box->seObj;
    std::free(box);
    holder->decRef();
}

// The order matters: mapped wrappers first, then collected ones with a pending second pass, then
// the handles of everything still listed, and the isolate pointer last, because finalizers and
// handle disposal may still need V8.
void Object::cleanup() {
    // Every wrapper still mapped, and every one collected but not yet finalized, is finalized now.
    std::vector<std::pair<void *, Object *>> mapped;
    // The entries are copied out because a finalizer may erase or add natives, which moves slots
    // and would break an iteration over the map itself.
    mapped.reserve(NativeToScriptMap::size());
    for (const auto &[native, w] : NativeToScriptMap::instance()) {
        mapped.emplace_back(native, w);
    }
    NativeToScriptMap::clear();
    for (auto &[native, w] : mapped) {
        runFinalizer(w, native);
        // A finalizer that unbinds its wrapper has already dealt with the box and left null here.
        if (w->_privateData != nullptr) {
            // The holder is released below with the other holders.
            std::free(w->_privateData);
            w->_privateData = nullptr;
        }
        w->decRef();
    }
    // Collected objects whose second pass V8 still owes stay allocated until it runs (the engine's
    // collection after this cleanup runs it), so the reference that pass would give back is kept;
    // the list's own reference covers an isolate that ends without running it.
    std::vector<Object *> owed;
    // Gathers the wrappers before finalizing any, since a finalizer may delete wrappers and change
    // the list. The extra reference keeps each one allocated in the loop below and until the
    // after-cleanup callback.
    for (Object *o = gLiveHead; o != nullptr; o = o->_liveNext) {
        if (o->_secondPassQueued && !o->_finalizedByCleanup) {
            o->incRef();
            owed.push_back(o);
        }
    }
    for (Object *dead : owed) {
        Pending p = dead->_pending;
        // Emptying _pending and setting the flag tells a later second pass that the finalizer has
        // run, so it gives back its reference and does nothing more.
        dead->_pending = Pending{nullptr, nullptr};
        dead->_finalizedByCleanup = true;
        PrivateData *box = dead->holderBox();
        if (p.wrapper != nullptr) {
            if (box != nullptr && p.wrapper->_privateData == box) {
                p.wrapper->_privateData = nullptr;
            }
            runFinalizer(p.wrapper, p.native);
            // When the collected wrapper is its own target, the entry's reference is the one that
            // the second pass gives back. Dropping it here too would release it twice. A separate
            // plain wrapper has no pass of its own, so its reference ends now.
            if (p.wrapper != dead) {
                p.wrapper->decRef();
            }
        }
        if (box != nullptr) {
            dead->_handle._nativePointer = nullptr;
            std::free(box);
        }
    }
    // Cleared again because the finalizers above may have bound natives anew.
    NativeToScriptMap::clear();
    CtorCreatedNativeMap::clear();

    std::vector<Object *> holders;
    // Unlinks every wrapper and drops its handle while the isolate is still there. Wrappers with
    // references elsewhere stay allocated but empty. Since they no longer count as live, their
    // destructors leave the list alone.
    for (Object *o = gLiveHead; o != nullptr;) {
        Object *next = o->_liveNext;
        o->_handle.dispose();
        o->_rootCount = 0;
        // A holder with a queued second pass is left out: its reference is given back by that pass
        // or by the after-cleanup callback.
        if (!o->_secondPassQueued && o->_cls != nullptr && o->_cls->getName() == "__PrivateData") {
            holders.push_back(o);
        }
        o->_livePrev = nullptr;
        o->_liveNext = nullptr;
        o->_isLive = false;
        o = next;
    }
    gLiveHead = nullptr;
    gLiveCount = 0;
    // Released only now because a decRef inside the loop could delete the very wrapper whose links
    // were being cleared.
    for (Object *holder : holders) {
        holder->decRef();
    }
    if (!owed.empty()) {
        // Settles the references of the owed wrappers. One that entered cleanup with a single
        // reference has two by now: if its second pass has run, one is left and the last decRef
        // takes it; if the pass never ran, the branch gives back that one as well.
        ScriptEngine::getInstance()->onAfterCleanup([owed = std::move(owed)] {
            for (Object *o : owed) {
                if (o->_secondPassQueued) {
                    o->_secondPassQueued = false;
                    o->_finalizedByCleanup = false;
                    o->decRef();
                }
                o->decRef();
            }
        });
    }
    // From here on surviving wrappers answer as released, until setIsolate is called for the next
    // run.
    __isolate = nullptr;
}

// Only stores the pointer; the isolate belongs to the caller and has to outlive the wrappers' use
// of it up to cleanup.
void Object::setIsolate(v8::Isolate *isolate) {
    __isolate = isolate;
}

size_t Object::liveObjectCount() {
    return gLiveCount;
}

} // namespace se
