/*
 * Exposes the native XMLHttpRequest to scripts as a class of the same name. The constructor binds
 * a new native request to the script object and fills the request's callbacks with functions that
 * call the object's handler properties; open, send and the response getter then work on that bound
 * request. Two further callbacks let the request pin and unpin the script object. The finalizer
 * empties all callbacks before it gives the request up, so an answer that comes later finds no
 * script object to call.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_xmlhttprequest.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "kelvo/base/Data.h"
#include "kelvo/base/Utf8.h"
#include "kelvo/network/XMLHttpRequest.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"

using kelvo::network::XMLHttpRequest;

namespace {

// Handed back by registerClass and named in the constructor wrapper below.
se::Class *__jsb_XMLHttpRequest_class = nullptr;

// The script object is usable only while its engine runs: after a cleanup its handle is gone, and
// nothing may call into V8 during a collection.
bool scriptObjectUsable(se::Object *object) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // The engine is asked before the object, so the handle is not touched during a cleanup or a
    // collection.
    return engine->isValid() && !engine->isInCleanup() && !engine->isInGarbageCollection() && object != nullptr &&
           !object->getHandle().isEmpty();
}

// An event: the script object's property of the event's name, called with the object as this.
std::function<void()> eventFunction(se::Object *object, const char *name) {
    // The function keeps name as a bare pointer, so the text must outlive it; installEvents passes
    // string literals, which do.
    return [holder = se::Value(object), name] {
        se::Object *self = holder.toObject();
        if (!scriptObjectUsable(self)) {
            return;
        }
        // Events come from native code, which brings no handle scope for the V8 handles made
        // below.
        se::AutoHandleScope scope;
        se::Value handler;
        // The property is read when the event fires, so scripts may set handlers after
        // construction. A missing one is passed over without a log line, unlike in the WebSocket
        // binding.
        if (self->getProperty(name, &handler) && handler.isObject() && handler.toObject()->isFunction()) {
            handler.toObject()->call(se::ValueVector(), self);
        }
    };
}

// Fills the same callbacks that clearEvents empties. A callback added here must be added there
// too, or it would outlive the script object.
void installEvents(XMLHttpRequest *request, se::Object *object) {
    request->onloadstart = eventFunction(object, "onloadstart");
    request->onload = eventFunction(object, "onload");
    request->onloadend = eventFunction(object, "onloadend");
    request->onreadystatechange = eventFunction(object, "onreadystatechange");
    request->onabort = eventFunction(object, "onabort");
    request->onerror = eventFunction(object, "onerror");
    request->ontimeout = eventFunction(object, "ontimeout");
    // Given to the request so that it can keep the script object from being collected and let it
    // go again. Each of the two checks for itself, at the time of the call, that the object is
    // still usable.
    request->pinScriptObject = [holder = se::Value(object)] {
        if (scriptObjectUsable(holder.toObject())) {
            holder.toObject()->pin();
        }
    };
    request->unpinScriptObject = [holder = se::Value(object)] {
        if (scriptObjectUsable(holder.toObject())) {
            holder.toObject()->unpin();
        }
    };
}

// Emptying a callback also destroys the holder it captured, so the request keeps no value that
// refers to the script object.
void clearEvents(XMLHttpRequest *request) {
    request->onloadstart = nullptr;
    request->onload = nullptr;
    request->onloadend = nullptr;
    request->onreadystatechange = nullptr;
    request->onabort = nullptr;
    request->onerror = nullptr;
    request->ontimeout = nullptr;
    request->pinScriptObject = nullptr;
    request->unpinScriptObject = nullptr;
}

bool XMLHttpRequest_finalize(se::State &s) {
    auto *request = static_cast<XMLHttpRequest *>(s.nativeThis());
    std::printf("XMLHttpRequest_finalize, %p ... \n", static_cast<void *>(request));
    std::fflush(stdout);
    // The script object is going: a late answer must find nothing of it.
    clearEvents(request);
    // With a single reference left, a release would delete the request inside the finalizer, so
    // autorelease puts that off until the pool drains. With more, another holder still needs the
    // request and only the binding's share is given up.
    if (request->getReferenceCount() == 1) {
        request->autorelease();
    } else {
        request->release();
    }
    return true;
}
SE_FINALIZER_WRAPPER(XMLHttpRequest_finalize)

bool XMLHttpRequest_constructor(se::State &s) {
    se::Object *object = s.thisObject();
    if (object == nullptr) {
        return false;
    }
    // The reference from new belongs to the binding; the finalizer gives it up.
    auto *request = new XMLHttpRequest;
    object->bindNativePointer(request);
    installEvents(request, object);
    return true;
}
SE_CONSTRUCTOR_WRAPPER(XMLHttpRequest_constructor, __jsb_XMLHttpRequest_class, SE_WRAPPER(XMLHttpRequest_finalize))

#define XHR_NATIVE(s)                                                                                                  \
    auto *request = static_cast<XMLHttpRequest *>((s).nativeThis());                                                   \
    SE_PRECONDITION(request != nullptr, se::kInvalidNativeObject)

bool XMLHttpRequest_open(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    // Further arguments, such as the async flag that scripts written for browsers pass third, are
    // accepted and have no effect.
    if (args.size() < 2) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting >=2\n", static_cast<int>(args.size()));
        return false;
    }
    std::string method, url;
    (void)se::Converter<std::string>::fromValue(args[0], &method);
    (void)se::Converter<std::string>::fromValue(args[1], &url);
    // A refused open shows as the script call's return value of false; the call itself still
    // succeeds.
    s.rval().setBoolean(request->open(method, url));
    return true;
}
SE_FUNCTION_WRAPPER(XMLHttpRequest_open)

bool XMLHttpRequest_abort(se::State &s) {
    XHR_NATIVE(s);
    request->abort();
    return true;
}
SE_FUNCTION_WRAPPER(XMLHttpRequest_abort)

bool XMLHttpRequest_send(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    // send(), send(null) and send(undefined) all go out without a body.
    if (args.empty() || args[0].isNullOrUndefined()) {
        request->send();
        return true;
    }
    const se::Value &body = args[0];
    if (body.isString()) {
        // Sent as UTF-8, as a browser sends a string body.
        request->send(kelvo::wellFormedUtf8(body.toString()));
        return true;
    }
    if (body.isObject()) {
        se::Object *object = body.toObject();
        uint8_t *bytes = nullptr;
        size_t length = 0;
        if (object->isTypedArray()) {
            // Failing here keeps a null pointer and a zero length from going out as if they were
            // the body.
            if (!object->getTypedArrayData(&bytes, &length)) {
                SE_REPORT_ERROR("Failed to get data of TypedArray!\n");
                return false;
            }
        } else if (object->isArrayBuffer()) {
            if (!object->getArrayBufferData(&bytes, &length)) {
                SE_REPORT_ERROR("Failed to get data of ArrayBufferObject!\n");
                return false;
            }
        } else {
            // Other objects are not turned into text: a script that wants to send a plain object
            // has to stringify it first.
            SE_REPORT_ERROR("args[0] isn't a typed array or an array buffer\n");
            return false;
        }
        kelvo::Data data;
        // The bytes belong to the script's buffer, so the request is handed a separate copy.
        data.copy(bytes, static_cast<ssize_t>(length));
        request->send(data);
        return true;
    }
    // Strings, objects, null and undefined have returned above, which is why two type names are
    // enough here.
    SE_REPORT_ERROR("args[0] type: %s isn't supported!\n", body.isBoolean() ? "boolean" : "number");
    return false;
}
SE_FUNCTION_WRAPPER(XMLHttpRequest_send)

bool XMLHttpRequest_setRequestHeader(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.size() < 2) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting >=2\n", static_cast<int>(args.size()));
        return false;
    }
    std::string name, value;
    (void)se::Converter<std::string>::fromValue(args[0], &name);
    (void)se::Converter<std::string>::fromValue(args[1], &value);
    // A refused header is reported by the native object and leaves the call itself successful.
    (void)request->setRequestHeader(name, value);
    return true;
}
SE_FUNCTION_WRAPPER(XMLHttpRequest_setRequestHeader)

bool XMLHttpRequest_getAllResponseHeaders(se::State &s) {
    XHR_NATIVE(s);
    s.rval().setString(request->getAllResponseHeaders());
    return true;
}
SE_FUNCTION_WRAPPER(XMLHttpRequest_getAllResponseHeaders)

bool XMLHttpRequest_getResonpseHeader(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting > 0\n", static_cast<int>(args.size()));
        return false;
    }
    std::string name;
    (void)se::Converter<std::string>::fromValue(args[0], &name);
    // The native answer is passed on as it is; this binding makes no difference between an absent
    // header and an empty one.
    s.rval().setString(request->getResponseHeader(name));
    return true;
}
// Registered for scripts as getResponseHeader, so the spelling of the C++ name is not visible to
// them.
SE_FUNCTION_WRAPPER(XMLHttpRequest_getResonpseHeader)

bool XMLHttpRequest_overrideMimeType(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    // A missing or non-string argument is ignored without an error, and the override set before
    // stays in force.
    if (!args.empty() && args[0].isString()) {
        request->setOverrideMimeType(args[0].toString());
    }
    return true;
}
SE_FUNCTION_WRAPPER(XMLHttpRequest_overrideMimeType)

bool XMLHttpRequest_getMIMEType(se::State &s) {
    XHR_NATIVE(s);
    s.rval().setString(request->getMimeType());
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getMIMEType)

bool XMLHttpRequest_getReadyState(se::State &s) {
    XHR_NATIVE(s);
    // The number of the native enum goes to scripts unchanged, so its values are part of the
    // script interface and can't be renumbered freely.
    s.rval().setUint8(static_cast<uint8_t>(request->getReadyState()));
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getReadyState)

bool XMLHttpRequest_getStatus(se::State &s) {
    XHR_NATIVE(s);
    s.rval().setUint16(request->getStatus());
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getStatus)

bool XMLHttpRequest_getStatusText(se::State &s) {
    XHR_NATIVE(s);
    s.rval().setString(request->getStatusText());
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getStatusText)

bool XMLHttpRequest_getResponseText(se::State &s) {
    XHR_NATIVE(s);
    s.rval().setString(request->getResponseText());
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getResponseText)

bool XMLHttpRequest_getResponseXML(se::State &s) {
    // Answers null without looking at the request, whatever its state or response type.
    s.rval().setNull();
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getResponseXML)

bool XMLHttpRequest_getResponse(se::State &s) {
    XHR_NATIVE(s);
    using Type = XMLHttpRequest::ResponseType;
    // Text is the one type answered in every ready state; the others read as null until the
    // request is done.
    if (request->getResponseType() == Type::STRING) {
        s.rval().setString(request->getResponseText());
        return true;
    }
    if (request->getReadyState() != XMLHttpRequest::ReadyState::DONE) {
        s.rval().setNull();
        return true;
    }
    switch (request->getResponseType()) {
    case Type::ARRAY_BUFFER: {
        const kelvo::Data &data = request->getResponseData();
        // Null data is passed with length 0, so an empty answer asks for an empty buffer instead
        // of reading as null. The rooted holder keeps the new buffer from being collected until it
        // is stored in the return value.
        se::RootedObject buffer(se::Object::newArrayBuffer(data.getBytes(), data.isNull() ? 0 : data.getSize()));
        if (buffer) {
            s.rval().setObject(buffer.get());
        } else {
            s.rval().setNull();
        }
        return true;
    }
    case Type::JSON: {
        // The text is parsed anew at each read of the property, so a script that needs the result
        // several times does well to keep it in a variable.
        se::RootedObject parsed(se::Object::parseJsonObject(request->getResponseText()));
        if (parsed) {
            s.rval().setObject(parsed.get());
        } else {
            // A parse that gives no object reads as null and does not fail the getter.
            s.rval().setNull();
        }
        return true;
    }
    // DOCUMENT, which setResponseType accepts, ends here once the request is done; before that it
    // reads as null like the other types.
    default:
        SE_PRECONDITION(false, "Invalid response type");
        return false;
    }
}
SE_GETTER_WRAPPER(XMLHttpRequest_getResponse)

bool XMLHttpRequest_getTimeout(se::State &s) {
    XHR_NATIVE(s);
    s.rval().setUlong(request->getTimeout());
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getTimeout)

bool XMLHttpRequest_setTimeout(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting > 0\n", static_cast<int>(args.size()));
        return false;
    }
    uint64_t milliseconds = 0;
    // isNumber is tested first, so a string such as "100" is refused and not converted. After a
    // refusal the request keeps its earlier timeout.
    SE_PRECONDITION(args[0].isNumber() && se::Converter<uint64_t>::fromValue(args[0], &milliseconds),
                    "args[0] isn't a number");
    // A small value draws a warning but is still set: 49 warns, 50 does not, and both reach
    // setTimeout.
    if (milliseconds < 50) {
        std::fprintf(stderr,
                     "The timeout value (%" PRIu64 " ms) is too small, please note that timeout unit is milliseconds!",
                     milliseconds);
        std::fflush(stderr);
    }
    request->setTimeout(milliseconds);
    return true;
}
SE_SETTER_WRAPPER(XMLHttpRequest_setTimeout)

bool XMLHttpRequest_getResponseType(se::State &s) {
    XHR_NATIVE(s);
    switch (request->getResponseType()) {
    case XMLHttpRequest::ResponseType::STRING:
        s.rval().setString("text");
        break;
    case XMLHttpRequest::ResponseType::ARRAY_BUFFER:
        s.rval().setString("arraybuffer");
        break;
    case XMLHttpRequest::ResponseType::JSON:
        s.rval().setString("json");
        break;
    // For a type without a case, such as DOCUMENT, the getter succeeds and leaves the return value
    // unset.
    default:
        break;
    }
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getResponseType)

bool XMLHttpRequest_setResponseType(se::State &s) {
    XHR_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting > 0\n", static_cast<int>(args.size()));
        return false;
    }
    std::string type;
    (void)se::Converter<std::string>::fromValue(args[0], &type);
    using Type = XMLHttpRequest::ResponseType;
    // The names are compared exactly, case included: "json" is taken, while "JSON" runs into the
    // refusal at the end and the type set before stays.
    if (type == "text") {
        request->setResponseType(Type::STRING);
    } else if (type == "arraybuffer") {
        request->setResponseType(Type::ARRAY_BUFFER);
    } else if (type == "json") {
        request->setResponseType(Type::JSON);
    } else if (type == "document") {
        request->setResponseType(Type::DOCUMENT);
    } else {
        SE_PRECONDITION(false, "The response type isn't supported!");
    }
    return true;
}
SE_SETTER_WRAPPER(XMLHttpRequest_setResponseType)

bool XMLHttpRequest_getWithCredentials(se::State &) {
    // A read only prints this line; it succeeds and sets no return value.
    std::printf("XMLHttpRequest.withCredentials isn't implemented on JSB!");
    std::fflush(stdout);
    return true;
}
SE_GETTER_WRAPPER(XMLHttpRequest_getWithCredentials)

} // namespace

// Passes on the result of the registration, unlike register_all_websocket. A nullptr in the third
// place of a property means it has no setter, so timeout and responseType are the two that scripts
// can set here. The event handlers are not listed, because they are ordinary properties of the
// script object that eventFunction looks up by name.
bool register_all_xmlhttprequest(se::Object *global) {
    return se::registerClass<XMLHttpRequest>(
        global, nullptr,
        {"XMLHttpRequest",
         SE_WRAPPER(XMLHttpRequest_constructor),
         {
             {"__mimeType", SE_WRAPPER(XMLHttpRequest_getMIMEType), nullptr},
             {"readyState", SE_WRAPPER(XMLHttpRequest_getReadyState), nullptr},
             {"status", SE_WRAPPER(XMLHttpRequest_getStatus), nullptr},
             {"statusText", SE_WRAPPER(XMLHttpRequest_getStatusText), nullptr},
             {"responseText", SE_WRAPPER(XMLHttpRequest_getResponseText), nullptr},
             {"responseXML", SE_WRAPPER(XMLHttpRequest_getResponseXML), nullptr},
             {"response", SE_WRAPPER(XMLHttpRequest_getResponse), nullptr},
             {"timeout", SE_WRAPPER(XMLHttpRequest_getTimeout), SE_WRAPPER(XMLHttpRequest_setTimeout)},
             {"responseType", SE_WRAPPER(XMLHttpRequest_getResponseType), SE_WRAPPER(XMLHttpRequest_setResponseType)},
             {"withCredentials", SE_WRAPPER(XMLHttpRequest_getWithCredentials), nullptr},
         },
         {
             {"open", SE_WRAPPER(XMLHttpRequest_open)},
             {"abort", SE_WRAPPER(XMLHttpRequest_abort)},
             {"send", SE_WRAPPER(XMLHttpRequest_send)},
             {"setRequestHeader", SE_WRAPPER(XMLHttpRequest_setRequestHeader)},
             {"getAllResponseHeaders", SE_WRAPPER(XMLHttpRequest_getAllResponseHeaders)},
             {"getResponseHeader", SE_WRAPPER(XMLHttpRequest_getResonpseHeader)},
             {"overrideMimeType", SE_WRAPPER(XMLHttpRequest_overrideMimeType)},
         },
         {},
         SE_WRAPPER(XMLHttpRequest_finalize)},
        &__jsb_XMLHttpRequest_class);
}
