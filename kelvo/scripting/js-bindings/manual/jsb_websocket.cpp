/*
 * Exposes the native WebSocket to scripts as a class whose events arrive as calls of handler
 * properties on the script object. The constructor ties together the native socket, a delegate
 * that receives its reports and the script object. Socket and delegate each carry two references,
 * one given up by the close report and the other by the finalizer, so either may come first. The
 * delegate holds the script object through a rooted value and a pin, and after close() also
 * through the global object. Reports run no script while the engine is invalid, in cleanup or
 * collecting garbage.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_websocket.h"

#include <v8.h>

#include <string>
#include <vector>

#include "kelvo/base/Ref.h"
#include "kelvo/base/Utf8.h"
#include "kelvo/network/WebSocket.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"

using kelvo::network::WebSocket;

namespace {

// Handed back by registerClass and named in the constructor wrapper below.
se::Class *__jsb_WebSocket_class = nullptr;

// V8 must not be called during a collection, and after a cleanup the script objects have lost
// their handles. When this is false, onClose skips the script side but still gives up its native
// references.
bool engineUsable() {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    return engine->isValid() && !engine->isInCleanup() && !engine->isInGarbageCollection();
}

// Forwards a socket's reports to its script object. The object is pinned from construction until
// its close report (the first failure report drops the explicit pin, the close the rooted holder),
// so a socket that has closed holds nothing of it and can be collected.
class JSB_WebSocketDelegate : public kelvo::Ref, public WebSocket::Delegate {
public:
    // Needs a non-null object and is called once, after init has succeeded. The rooted holder and
    // the pin are separate holds, dropped at different times; _pinned remembers the second.
    void setJSDelegate(se::Object *object) {
        _jsDelegate.setObject(object, true);
        _pinned = true;
        object->pin();
    }

    // close() keeps the object alive through the global object until the close report.
    void keepAliveUntilClose() {
        se::Object *object = scriptObject();
        // The _keptAlive test makes repeated close() calls register the object once, to match the
        // single unregister in onClose.
        if (object == nullptr || _keptAlive || object->getHandle().isEmpty()) {
            return;
        }
        _keptAlive = true;
        se::ScriptEngine::getInstance()->globalObject()->registerNativeRef(object);
    }

    void onOpen(WebSocket *ws) override {
        dispatch("open", "onopen", [ws](se::Object *self, se::Object *event) {
            // Written before the handler is called, so onopen can already read the agreed protocol
            // in place of the empty string set by the constructor.
            self->setProperty("protocol", se::Value(ws->getProtocol()));
            (void)event;
        });
    }

    void onMessage(WebSocket *, const WebSocket::Data &data) override {
        // Capturing data by reference works because dispatch runs the fill before it returns.
        dispatch("message", "onmessage", [&data](se::Object *, se::Object *event) {
            if (data.isBinary) {
                se::RootedObject buffer(se::Object::newArrayBuffer(data.bytes, static_cast<size_t>(data.len)));
                // When no buffer can be made, the event goes out without a data property and the
                // handler still runs.
                if (buffer) {
                    event->setProperty("data", se::Value(buffer.get()));
                }
            } else {
                // The length is given explicitly, so a zero byte inside the text does not cut it
                // short.
                event->setProperty("data", se::Value(std::string(data.bytes, static_cast<size_t>(data.len))));
            }
        });
    }

    void onError(WebSocket *, const WebSocket::ErrorCode &) override {
        // The error code is not passed on: the event carries only type and target. The rooted
        // holder stays set, so a close report that follows still finds the script object.
        dispatch("error", "onerror", nullptr);
        if (engineUsable()) {
            dropPin();
        }
    }

    void onClose(WebSocket *ws) override {
        // The handler runs first, while the script object is still held; the holds are dropped
        // after it.
        dispatch("close", "onclose", nullptr);
        if (engineUsable()) {
            dropPin();
            // An object of an engine that was cleaned up since has no handle to pass to scripts.
            if (se::Object *object = scriptObject();
                object != nullptr && _keptAlive && !object->getHandle().isEmpty()) {
                se::ScriptEngine::getInstance()->globalObject()->unregisterNativeRef(object);
            }
            _keptAlive = false;
            // From here scriptObject() gives null, so a further report would reach no script.
            _jsDelegate.setUndefined();
        }
        // The construction's references, also when the engine has gone meanwhile.
        ws->release();
        // This may delete the delegate, so it must stay the last statement; no member may be
        // touched after it.
        release();
    }

private:
    using Fill = std::function<void(se::Object *self, se::Object *event)>;

    se::Object *scriptObject() const { return _jsDelegate.isObject() ? _jsDelegate.toObject() : nullptr; }

    // Undoes the pin once. After an error report has done so, the close report finds _pinned false
    // and leaves the object alone, so it isn't unpinned twice.
    void dropPin() {
        if (_pinned) {
            _pinned = false;
            if (se::Object *object = scriptObject()) {
                object->unpin();
            }
        }
    }

    // Builds the event from type, target and whatever fill adds, then calls the handler with the
    // script object as this. The handler property is read at each report, so scripts may set or
    // replace it after construction.
    void dispatch(const char *type, const char *handlerName, const Fill &fill) {
        // An exception left pending by earlier script code must not carry over into the calls
        // below.
        se::ScriptEngine::getInstance()->clearPendingException();
        se::Object *self = scriptObject();
        if (!engineUsable() || self == nullptr || self->getHandle().isEmpty()) {
            return;
        }
        // The V8 handles made below need an open scope, which a report from native code does not
        // bring along.
        se::AutoHandleScope scope;
        se::RootedObject event(se::Object::newPlainObject());
        if (!event) {
            return;
        }
        event->setProperty("type", se::Value(type));
        event->setProperty("target", se::Value(self));
        if (fill) {
            fill(self, event.get());
        }
        se::Value handler;
        if (self->getProperty(handlerName, &handler) && handler.isObject() && handler.toObject()->isFunction()) {
            se::ValueVector args{se::Value(event.get())};
            handler.toObject()->call(args, self);
        } else {
            // A handler that is absent, or is no function, ends here: it is logged, and the caller
            // goes on as after a successful call.
            SE_REPORT_ERROR("Can't get %s function!\n", handlerName);
        }
    }

    se::Value _jsDelegate;
    bool _pinned = false;
    bool _keptAlive = false;
};

// Gives up the finalizer's reference on socket and delegate; the other one on each belongs to
// onClose.
bool WebSocket_finalize(se::State &s) {
    auto *ws = static_cast<WebSocket *>(s.nativeThis());
    if (ws == nullptr) {
        return true;
    }
    // The reference kept for onClose lets the socket outlive its script object until the close
    // report comes.
    if (ws->getReadyState() != WebSocket::State::CLOSED) {
        ws->closeAsync();
    }
    // The delegate is reached through the socket, so this has to come before the socket's own
    // reference is given up.
    if (auto *delegate = dynamic_cast<JSB_WebSocketDelegate *>(ws->getDelegate())) {
        delegate->release();
    }
    // With 1 left, onClose has already given up its share, and autorelease puts the deletion off
    // until the pool drains instead of deleting inside the finalizer. With 2, a plain release
    // leaves one for the close report still to come.
    if (ws->getReferenceCount() == 1) {
        ws->autorelease();
    } else {
        ws->release();
    }
    return true;
}
SE_FINALIZER_WRAPPER(WebSocket_finalize)

bool WebSocket_constructor(se::State &s) {
    const se::ValueVector &args = s.args();
    const int argc = static_cast<int>(args.size());
    if (argc < 1 || argc > 3) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting 1<= and <=3\n", argc);
        return false;
    }
    std::string url;
    (void)se::Converter<std::string>::fromValue(args[0], &url);

    std::vector<std::string> protocols;
    std::string caFilePath;
    if (argc >= 2) {
        const se::Value &offered = args[1];
        if (offered.isString()) {
            protocols.push_back(offered.toString());
        } else if (offered.isObject() && offered.toObject()->isArray()) {
            se::Object *array = offered.toObject();
            uint32_t length = 0;
            if (array->getArrayLength(&length)) {
                for (uint32_t i = 0; i < length; ++i) {
                    se::Value item;
                    std::string name;
                    // Elements that can't be read or converted are skipped; the others keep their
                    // order.
                    if (array->getArrayElement(i, &item) && se::Converter<std::string>::fromValue(item, &name)) {
                        protocols.push_back(name);
                    }
                }
            }
        }
        if (argc == 3) {
            (void)se::Converter<std::string>::fromValue(args[2], &caFilePath);
        }
    }

    auto *ws = new WebSocket;
    auto *delegate = new JSB_WebSocketDelegate;
    // A null list means the argument was not passed, while one that was passed but gave no names
    // arrives as an empty list.
    if (!ws->init(*delegate, url, argc >= 2 ? &protocols : nullptr, caFilePath)) {
        // Nothing is bound or pinned yet, so only the references from the two new expressions have
        // to be given up.
        ws->release();
        delegate->release();
        SE_REPORT_ERROR("WebSocket init failed!");
        return false;
    }
    se::Object *object = s.thisObject();
    delegate->setJSDelegate(object);
    // The second reference on each: new made one, and onClose and the finalizer release one
    // apiece.
    ws->retain();
    delegate->retain();
    // Both spellings get the value just as the script passed it, not the converted string.
    object->setProperty("url", args[0]);
    object->setProperty("URL", args[0]);
    object->setProperty("protocol", se::Value(""));
    // From here the methods and the finalizer find the socket through nativeThis.
    object->bindNativePointer(ws);
    return true;
}
SE_CONSTRUCTOR_WRAPPER(WebSocket_constructor, __jsb_WebSocket_class, SE_WRAPPER(WebSocket_finalize))

#define WS_NATIVE(s)                                                                                                   \
    auto *ws = static_cast<WebSocket *>((s).nativeThis());                                                             \
    SE_PRECONDITION(ws != nullptr, se::kInvalidNativeObject)

bool WebSocket_send(se::State &s) {
    WS_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.size() != 1) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting 1\n", static_cast<int>(args.size()));
        return false;
    }
    const se::Value &data = args[0];
    if (data.isString()) {
        // A text frame holds UTF-8, as a browser sends it.
        ws->send(kelvo::wellFormedUtf8(data.toString()));
        return true;
    }
    if (!data.isObject()) {
        return true; // numbers, booleans, null and undefined send nothing
    }
    se::Object *object = data.toObject();
    uint8_t *bytes = nullptr;
    size_t length = 0;
    if (object->isArrayBuffer()) {
        SE_PRECONDITION(object->getArrayBufferData(&bytes, &length), "getArrayBufferData failed!");
    } else if (object->isTypedArray()) {
        SE_PRECONDITION(object->getTypedArrayData(&bytes, &length), "getTypedArrayData failed!");
    }
    // The length is narrowed to unsigned int below: 4294967296 bytes would become 0 there, so
    // anything above UINT32_MAX is refused first.
    SE_PRECONDITION(length <= UINT32_MAX, "message too large");
    ws->send(bytes, static_cast<unsigned int>(length));
    return true;
}
SE_FUNCTION_WRAPPER(WebSocket_send)

bool WebSocket_close(se::State &s) {
    WS_NATIVE(s);
    const se::ValueVector &args = s.args();
    // Read before closeAsync, because the state may change during that call; the test further down
    // needs it from both sides.
    const WebSocket::State before = ws->getReadyState();
    if (args.empty()) {
        ws->closeAsync();
    } else if (args.size() == 1) {
        if (args[0].isString()) {
            // A lone string is taken as the reason and a lone number as the code, with the other
            // half filled in: close(3000) becomes closeAsync(3000, "no_reason").
            ws->closeAsync(1005, args[0].toString());
        } else if (args[0].isNumber()) {
            int32_t code = 0;
            (void)se::Converter<int32_t>::fromValue(args[0], &code);
            ws->closeAsync(code, "no_reason");
        }
    } else if (args.size() == 2) {
        int32_t code = 0;
        std::string reason;
        (void)se::Converter<int32_t>::fromValue(args[0], &code);
        (void)se::Converter<std::string>::fromValue(args[1], &reason);
        ws->closeAsync(code, reason);
    }
    // Held only while a close report is still to come: one that already came would never end it.
    if (before != WebSocket::State::CLOSED && ws->getReadyState() != WebSocket::State::CLOSED) {
        if (auto *delegate = dynamic_cast<JSB_WebSocketDelegate *>(ws->getDelegate())) {
            delegate->keepAliveUntilClose();
        }
    }
    return true;
}
SE_FUNCTION_WRAPPER(WebSocket_close)

bool WebSocket_getReadyState(se::State &s) {
    WS_NATIVE(s);
    // The same cast fills the constants in register_all_websocket, so a script can compare
    // readyState with WebSocket.OPEN.
    s.rval().setInt32(static_cast<int32_t>(ws->getReadyState()));
    return true;
}
SE_GETTER_WRAPPER(WebSocket_getReadyState)

bool WebSocket_getBufferedAmount(se::State &s) {
    WS_NATIVE(s);
    s.rval().setUlong(ws->getBufferedAmount());
    return true;
}
SE_GETTER_WRAPPER(WebSocket_getBufferedAmount)

bool WebSocket_getExtensions(se::State &s) {
    WS_NATIVE(s);
    s.rval().setString(ws->getExtensions());
    return true;
}
SE_GETTER_WRAPPER(WebSocket_getExtensions)

} // namespace

// A failed registration does not show in the result. The constants are set only if the global
// object then has a WebSocket object.
bool register_all_websocket(se::Object *global) {
    (void)se::registerClass<WebSocket>(global, nullptr,
                                       {"WebSocket",
                                        SE_WRAPPER(WebSocket_constructor),
                                        {
                                            {"readyState", SE_WRAPPER(WebSocket_getReadyState), nullptr},
                                            {"bufferedAmount", SE_WRAPPER(WebSocket_getBufferedAmount), nullptr},
                                            {"extensions", SE_WRAPPER(WebSocket_getExtensions), nullptr},
                                        },
                                        {
                                            {"send", SE_WRAPPER(WebSocket_send)},
                                            {"close", SE_WRAPPER(WebSocket_close)},
                                        },
                                        {},
                                        SE_WRAPPER(WebSocket_finalize)},
                                       &__jsb_WebSocket_class);
    se::Value constructor;
    if (global->getProperty("WebSocket", &constructor) && constructor.isObject()) {
        se::Object *ctor = constructor.toObject();
        ctor->setProperty("CONNECTING", se::Value(static_cast<int32_t>(WebSocket::State::CONNECTING)));
        ctor->setProperty("OPEN", se::Value(static_cast<int32_t>(WebSocket::State::OPEN)));
        ctor->setProperty("CLOSING", se::Value(static_cast<int32_t>(WebSocket::State::CLOSING)));
        ctor->setProperty("CLOSED", se::Value(static_cast<int32_t>(WebSocket::State::CLOSED)));
    }
    // An exception left by the steps above would otherwise meet whatever runs next in the engine.
    se::ScriptEngine::getInstance()->clearPendingException();
    return true;
}
