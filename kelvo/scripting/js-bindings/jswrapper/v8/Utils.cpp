/*
 * Converts between V8 values and se::Value, and ties native pointers to script objects. A class
 * instance carries its pointer in internal field 0; a plain object gets a holder object under a
 * private key, whose own field 0 leads to a PrivateData box; array buffers and views carry none.
 * Field reads first try the wrapperMaps table, which readReceiverNativePointer fills and a
 * collection epilogue empties. The cached constructor key and that table belong to one isolate and
 * must be dropped when it changes.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"

#include "kelvo/base/Utf8.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <v8.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace se {
namespace internal {

namespace {
constexpr const char *kPrivateDataKey = "__kl_private_data";

// Only instances of our own templates carry a native pointer in field 0; array buffers and views
// have embedder fields of their own that must not be read or written.
// Our templates give instances exactly one field; array buffers and views have two embedder fields.
bool hasNativeField(v8::Local<v8::Object> obj) {
    // The table is only a shortcut here: the pointer it yields is dropped, and a miss still gets
    // the full field count.
    void *ignored = nullptr;
    return readWrapperField(obj, &ignored) || obj->InternalFieldCount() == 1;
}

void forgetWrapperMapsAfterCollection(v8::Isolate *, v8::GCType, v8::GCCallbackFlags) {
    forgetWrapperMaps();
}

v8::Local<v8::String> privateKey(v8::Isolate *isolate) {
    return v8::String::NewFromUtf8Literal(isolate, "__kl_private_data", v8::NewStringType::kInternalized);
}

// The box of a plain object, read without running script code (no getters, no proxies).
PrivateData *readBox(v8::Isolate *isolate, v8::Local<v8::Object> obj) {
    if (obj->IsProxy()) {
        return nullptr;
    }
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::String> key = privateKey(isolate);
    // This checks own properties only, while GetRealNamedProperty below also walks the prototype
    // chain. Without the check an object would pick up the box of its prototype. A failed lookup
    // counts as no box.
    v8::Maybe<bool> has = obj->HasRealNamedProperty(context, key);
    if (!has.FromMaybe(false)) {
        return nullptr;
    }
    v8::Local<v8::Value> holder;
    if (!obj->GetRealNamedProperty(context, key).ToLocal(&holder) || !holder->IsObject()) {
        return nullptr;
    }
    v8::Local<v8::Object> holderObj = holder.As<v8::Object>();
    // The key is an ordinary string property, so its value is read as a holder only when it has
    // our single native field.
    if (!hasNativeField(holderObj)) {
        return nullptr;
    }
    return static_cast<PrivateData *>(holderObj->GetAlignedPointerFromInternalField(0));
}
} // namespace

namespace {
v8::Global<v8::String> gCtorHookKey;
v8::Isolate *gCtorHookKeyIsolate = nullptr;
} // namespace

v8::Local<v8::String> ctorHookKey(v8::Isolate *isolate) {
    // A handle belongs to the isolate that made it, so a different isolate pointer forces a new
    // key just as an empty handle does.
    if (gCtorHookKeyIsolate != isolate || gCtorHookKey.IsEmpty()) {
        gCtorHookKey.Reset(isolate, v8::String::NewFromUtf8Literal(isolate, "_ctor", v8::NewStringType::kInternalized));
        gCtorHookKeyIsolate = isolate;
    }
    return gCtorHookKey.Get(isolate);
}

// Must run while the isolate still exists, because resetting the handle gives its storage back to
// that isolate.
void releaseCachedKeys() {
    gCtorHookKey.Reset();
    gCtorHookKeyIsolate = nullptr;
}

v8::MaybeLocal<v8::String> newString(v8::Isolate *isolate, const char *text, int length) {
    return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal, length);
}

v8::MaybeLocal<v8::String> newText(v8::Isolate *isolate, std::string_view text) {
    // The size is checked in bytes before conversion, which also keeps the casts to int below in
    // range.
    if (text.size() > static_cast<std::size_t>(v8::String::kMaxLength)) {
        return {};
    }
    // V8's UTF-8 decoder turns encoded surrogates into replacement characters, so text that holds
    // them is decoded to UTF-16 here and handed over as code units.
    if (!kelvo::hasEncodedSurrogate(text)) [[likely]] {
        return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()));
    }
    const std::u16string units = kelvo::utf16FromScriptText(text);
    return v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t *>(units.data()),
                                      v8::NewStringType::kNormal, static_cast<int>(units.size()));
}

v8::MaybeLocal<v8::String> newKey(v8::Isolate *isolate, const char *name) {
    return v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized);
}

void toSeValue(v8::Isolate *isolate, v8::Local<v8::Value> jsval, Value *v) {
    if (jsval.IsEmpty()) {
        v->setUndefined();
        return;
    }
    if (jsval->IsNumber()) {
        v->setNumber(jsval.As<v8::Number>()->Value());
    } else if (jsval->IsUndefined()) {
        v->setUndefined();
    } else if (jsval->IsNull()) {
        v->setNull();
    } else if (jsval->IsString()) {
        v8::String::Utf8Value utf8(isolate, jsval);
        // The converted text is null when V8 could not turn the string into UTF-8; the target then
        // becomes undefined. The explicit length keeps zero bytes inside the text.
        if (*utf8 != nullptr) {
            v->setString(std::string(*utf8, utf8.length()));
        } else {
            v->setUndefined();
        }
    } else if (jsval->IsBoolean()) {
        v->setBoolean(jsval->BooleanValue(isolate));
    } else if (jsval->IsObject()) {
        v8::Local<v8::Object> obj = jsval.As<v8::Object>();
        void *nativePtr = readNativePointer(isolate, obj);
        // An object whose native pointer is already mapped reuses that se::Object, so one native
        // object does not gain a second wrapper on each conversion.
        Object *mapped = nativePtr != nullptr ? NativeToScriptMap::findObject(nativePtr) : nullptr;
        if (mapped != nullptr) {
            v->setObject(mapped, true);
        } else {
            Object *o = Object::createFromJsObject(nullptr, obj);
            v->setObject(o, true);
            // setObject took a reference of its own, so the one from creation is given up here. A
            // null result has already made the target null.
            if (o != nullptr) {
                o->decRef();
            }
        }
    }
    // Symbols, big integers and the like leave the target as it was.
}

void toV8Value(v8::Isolate *isolate, const Value &v, v8::Local<v8::Value> *outJsVal) {
    switch (v.getType()) {
    case Value::Type::Undefined:
        *outJsVal = v8::Undefined(isolate);
        break;
    case Value::Type::Null:
        *outJsVal = v8::Null(isolate);
        break;
    case Value::Type::Number:
        *outJsVal = v8::Number::New(isolate, v.toNumber());
        break;
    case Value::Type::Boolean:
        *outJsVal = v8::Boolean::New(isolate, v.toBoolean());
        break;
    case Value::Type::String: {
        v8::Local<v8::String> str;
        // A string V8 cannot create yields an empty handle, which the caller has to check for;
        // toV8Args passes it on in its place.
        if (newText(isolate, v.toString()).ToLocal(&str)) {
            *outJsVal = str;
        } else {
            *outJsVal = v8::Local<v8::Value>();
        }
        break;
    }
    case Value::Type::Object:
        *outJsVal = v.toObject()->getJsObject();
        break;
    }
}

void toSeArgs(const v8::FunctionCallbackInfo<v8::Value> &info, ValueVector *outArr) {
    v8::Isolate *isolate = info.GetIsolate();
    const int n = info.Length();
    for (int i = 0; i < n; ++i) {
        // The slot is added before the conversion, so an argument toSeValue leaves alone, such as
        // a symbol, still takes its place and later arguments keep their index.
        toSeValueInline(isolate, info[i], &outArr->emplace_back());
    }
}

void toV8Args(v8::Isolate *isolate, const ValueVector &args, std::vector<v8::Local<v8::Value>> *outArr) {
    outArr->reserve(outArr->size() + args.size());
    for (const Value &v : args) {
        v8::Local<v8::Value> jsval;
        toV8Value(isolate, v, &jsval);
        outArr->push_back(jsval);
    }
}

void storeReturnValue(const Value &data, const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::ReturnValue<v8::Value> rv = info.GetReturnValue();
    switch (data.getType()) {
    case Value::Type::Undefined:
        rv.SetUndefined();
        break;
    case Value::Type::Null:
        rv.SetNull();
        break;
    case Value::Type::Number:
        rv.Set(data.toNumber());
        break;
    case Value::Type::Boolean:
        rv.Set(data.toBoolean());
        break;
    case Value::Type::String: {
        v8::Local<v8::String> str;
        // When no string can be made, nothing is stored and the call's default result stands; an
        // object with an empty handle is treated the same way below.
        if (newText(info.GetIsolate(), data.toString()).ToLocal(&str)) {
            rv.Set(str);
        }
        break;
    }
    case Value::Type::Object: {
        v8::Local<v8::Object> obj = data.toObject()->getJsObject();
        if (!obj.IsEmpty()) {
            rv.Set(obj);
        }
        break;
    }
    }
}

void setGetterReturnValue(const Value &data, const v8::FunctionCallbackInfo<v8::Value> &info) {
    storeReturnValue(data, info);
}

void forgetWrapperMaps() {
    // Zero marks a free slot, since no live map has that address.
    std::fill(std::begin(wrapperMaps), std::end(wrapperMaps), v8::internal::Address{0});
}

void watchWrapperMaps(v8::Isolate *isolate) {
    // Entries learnt under an earlier isolate could match an unrelated map at the same address, so
    // the table is emptied even when the isolate is null.
    forgetWrapperMaps();
    if (isolate != nullptr) {
        isolate->AddGCEpilogueCallback(forgetWrapperMapsAfterCollection);
    }
}

void *readReceiverNativePointer(v8::Isolate *isolate, v8::Local<v8::Object> obj) {
    if (obj->InternalFieldCount() != 1) {
        return readNativePointer(isolate, obj);
    }
    // Only API objects are learnt: their one field sits right after the plain object header, where
    // the inline read looks. Array buffers and views have two fields and never get here.
    using A = v8::internal::Address;
    using I = v8::internal::Internals;
    // The local handle points at a slot that holds the object's tagged address, so one read
    // through it gives the address the inline helpers expect.
    const A address = *reinterpret_cast<const A *>(*obj);
    const int type = I::GetInstanceType(address);
    if (type >= I::kFirstJSApiObjectType && type <= I::kLastJSApiObjectType) {
        const A map = mapWordOf(address);
        // Slots are shared: maps at 0x1231 and 0x2231 both land in slot 3. The later one replaces
        // the earlier, which costs the loser another slow read but never a wrong match, as the
        // whole map address is compared.
        wrapperMaps[wrapperMapSlot(map)] = map;
    }
    return obj->GetAlignedPointerFromInternalField(0);
}

void *readNativePointer(v8::Isolate *isolate, v8::Local<v8::Value> value) {
    if (value.IsEmpty() || !value->IsObject()) {
        return nullptr;
    }
    return readNativePointer(isolate, value.As<v8::Object>());
}

void *readNativePointer(v8::Isolate *isolate, v8::Local<v8::Object> obj) {
    if (hasNativeField(obj)) {
        return obj->GetAlignedPointerFromInternalField(0);
    }
    // Fields that are not ours mean an array buffer or view, which never gets a box. Only objects
    // without fields are searched for one.
    if (obj->InternalFieldCount() > 0) {
        return nullptr;
    }
    PrivateData *box = readBox(isolate, obj);
    return box != nullptr ? box->data : nullptr;
}

Class *privateDataClass();

// Stores the pointer in field 0 where there is one, otherwise builds holder and box for a plain
// object. outBox is non-null only when a box was made, so null covers both a direct store and a
// failure.
void writeNativePointer(v8::Isolate *isolate, PersistentHandle &handle, v8::Local<v8::Object> obj, void *nativePointer,
                        PrivateData **outBox) {
    *outBox = nullptr;
    if (hasNativeField(obj)) {
        handle.wrap(nativePointer, obj);
        return;
    }
    if (obj->InternalFieldCount() > 0) {
        return; // An array buffer or view: it cannot carry a native pointer.
    }
    Class *cls = privateDataClass();
    if (cls == nullptr) {
        return;
    }
    Object *holder = Object::newInstanceOf(cls);
    if (holder == nullptr) {
        return;
    }
    // Allocated with malloc because eraseNativePointer releases the box with std::free.
    auto *box = static_cast<PrivateData *>(std::malloc(sizeof(PrivateData)));
    if (box == nullptr) {
        holder->decRef();
        return;
    }
    box->data = nativePointer;
    // The box takes over the reference returned by newInstanceOf, so the holder is not released
    // here; whoever frees the box must also drop it.
    box->seObj = holder;
    holder->getHandle().setFinalizeCallback(privateDataFinalize);
    holder->getHandle().wrap(box);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // The property makes the holder reachable from obj and is where readBox looks for it.
    obj->Set(context, privateKey(isolate), holder->getJsObject()).FromMaybe(false);
    *outBox = box;
}

// Undoes writeNativePointer: an instance only has its field cleared, while a plain object loses
// holder, box and key. A second call finds no box and does nothing.
void eraseNativePointer(v8::Isolate *isolate, PersistentHandle &handle, v8::Local<v8::Object> obj) {
    if (hasNativeField(obj)) {
        handle.wrap(nullptr);
        return;
    }
    if (obj->InternalFieldCount() > 0) {
        return;
    }
    PrivateData *box = readBox(isolate, obj);
    if (box == nullptr) {
        return;
    }
    // The box owned the holder's reference; once the holder's wrapper is gone its later collection
    // finalizes nothing.
    Object *holder = box->seObj;
    holder->getHandle().wrap(nullptr);
    holder->decRef();
    std::free(box);
    // Removes the key as well, so the object no longer refers to the old holder and can be given a
    // new box.
    obj->Delete(isolate->GetCurrentContext(), privateKey(isolate)).FromMaybe(false);
}

} // namespace internal
} // namespace se
