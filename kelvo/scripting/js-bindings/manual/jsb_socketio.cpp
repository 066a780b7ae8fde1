/*
 * Lets scripts open Socket.IO connections and receive their events. SocketIO_connect makes one
 * delegate and one script object per client. Calls from scripts go through that object to the
 * client; events come back through the delegate, which looks the object up by the client's pointer
 * and calls the handler stored under the event's name. The client, the delegate and the script
 * object are tied by counted references and a pin, which the close callback and the finalizer give
 * back. Registration has to run before the first connect, because it supplies the class that
 * connect instantiates.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_socketio.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "kelvo/base/Log.h"
#include "kelvo/base/Ref.h"
#include "kelvo/network/SocketIO.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"

using kelvo::network::SIOClient;
using kelvo::network::SocketIO;

namespace {

// Set by register_all_socketio and read by SocketIO_connect to create its instances.
se::Class *__jsb_SocketIO_class = nullptr;

// Whether script objects may be touched now. When this is false, onEvent drops the event and
// onClose skips the unpin but still gives up its reference.
bool engineUsable() {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    return engine->isValid() && !engine->isInCleanup() && !engine->isInGarbageCollection();
}

// The script object of a client, held for the caller's scope; empty when it has none.
class ClientObject {
public:
    // The lookup hands over a counted reference, which the destructor gives back, so the object
    // outlasts a handler that drops the script's last use of it.
    explicit ClientObject(SIOClient *client) : _object(se::Object::findByNative(client)) {}
    ~ClientObject() {
        if (_object != nullptr) {
            _object->decRef();
        }
    }
    // A copy would give back the same reference twice.
    ClientObject(const ClientObject &) = delete;
    ClientObject &operator=(const ClientObject &) = delete;
    se::Object *get() const { return _object; }

private:
    se::Object *_object;
};

// Forwards a client's events to the script handlers registered with on(). The script object is
// pinned from connect to the client's close; errors leave it pinned.
class JSB_SocketIODelegate : public kelvo::Ref, public SocketIO::SIODelegate {
public:
    // Neither of these two callbacks reaches a script: handlers run only for events that arrive by
    // name through onEvent.
    void onConnect(SIOClient *) override {}
    void onMessage(SIOClient *, const std::string &) override {}

    void onEvent(SIOClient *client, const std::string &eventName, const std::string &data) override {
        se::ScriptEngine::getInstance()->clearPendingException();
        if (!engineUsable()) {
            return;
        }
        // Events arrive from native code, not from inside a script call, so the handles made below
        // need a scope of their own. It is declared before self so that it closes after self is
        // released.
        se::AutoHandleScope scope;
        ClientObject self(client);
        if (self.get() == nullptr) {
            return;
        }
        // Empty data reaches the handler as null rather than as an empty string; the "disconnect"
        // event sent by onClose is such a case.
        se::Value arg;
        if (data.empty()) {
            arg.setNull();
        } else {
            arg.setString(data);
        }
        const auto it = _eventRegistry.find(eventName);
        if (it != _eventRegistry.end()) {
            // A copy: the handler may replace its own entry.
            const se::Value handler = it->second;
            // on() stores any value, so a non-function kept under a name, such as null, silences
            // that event.
            if (handler.isObject() && handler.toObject()->isFunction()) {
                handler.toObject()->call(se::ValueVector{arg}, self.get());
            }
        }
        if (eventName == "disconnect") {
            kelvo::log("disconnect ... ");
        }
    }

    void onClose(SIOClient *client) override {
        // The handler runs first, while the object is still pinned and can be found. Unpinning
        // comes next, and the connection's reference to this delegate goes last.
        onEvent(client, "disconnect", "");
        if (engineUsable()) {
            ClientObject self(client);
            if (self.get() != nullptr) {
                self.get()->unpin();
            }
        }
        releaseSelf();
    }

    void onError(SIOClient *client, const std::string &data) override { onEvent(client, "error", data); }

    // Handlers run with the client's script object as this.
    // Not rooted: the script object keeps its handlers (registerNativeRef), so they go with it.
    void setHandler(const std::string &eventName, const se::Value &handler) {
        // One handler per name: after on("news", a) and on("news", b), only b is called.
        se::Value kept;
        if (handler.isObject()) {
            kept.setObject(handler.toObject(), false);
        } else {
            kept = handler;
        }
        _eventRegistry[eventName] = kept;
    }

    // Gives up one reference. The last one is autoreleased instead of released, so the delegate is
    // not deleted while one of its own methods, such as onClose, is still running.
    void releaseSelf() {
        if (getReferenceCount() == 1) {
            autorelease();
        } else {
            release();
        }
    }

private:
    std::unordered_map<std::string, se::Value> _eventRegistry;
};

// The cast is unchecked, so it holds only for clients made by SocketIO_connect, whose delegate is
// always this type.
JSB_SocketIODelegate *delegateOf(SIOClient *client) {
    return static_cast<JSB_SocketIODelegate *>(client->getDelegate());
}

// Returns the two references SocketIO_connect took for the script object. The delegate is reached
// through the client, so the client is released last.
bool SocketIO_finalize(se::State &s) {
    auto *client = static_cast<SIOClient *>(s.nativeThis());
    if (client == nullptr) {
        return true;
    }
    client->disconnect();
    delegateOf(client)->releaseSelf();
    client->release();
    return true;
}
SE_FINALIZER_WRAPPER(SocketIO_finalize)

bool SocketIO_connect(se::State &s) {
    const se::ValueVector &args = s.args();
    const size_t argc = args.size();
    if (argc < 1 || argc > 3) {
        SE_REPORT_ERROR("JSB SocketIO.connect: Wrong number of arguments");
        return false;
    }
    std::string url;
    (void)se::Converter<std::string>::fromValue(args[0], &url);
    // A CA path may come second or third; an options object in between is ignored.
    std::string caFilePath;
    // With three arguments only the third is looked at: connect(url, "ca.pem", {}) leaves the path
    // empty, while connect(url, {}, "ca.pem") and connect(url, "ca.pem") both use it.
    if (argc == 3 && args[2].isString()) {
        caFilePath = args[2].toString();
    } else if (argc == 2 && args[1].isString()) {
        caFilePath = args[1].toString();
    }
    auto *delegate = new JSB_SocketIODelegate;
    SIOClient *client = SocketIO::connect(url, *delegate, caFilePath);
    if (client == nullptr) {
        // No client took the delegate, so its creation reference is dropped here.
        delegate->release();
        SE_REPORT_ERROR("SocketIO.connect return nullptr!");
        return false;
    }
    // The script object's share, returned in SocketIO_finalize. The delegate now has two
    // references: the one from its creation, which onClose gives up, and this one.
    client->retain();
    delegate->retain();
    // The creation reference stays with the native-pointer map entry.
    se::Object *object = se::Object::newInstanceOf(__jsb_SocketIO_class);
    SE_PRECONDITION(object != nullptr, "could not create the SocketIO object");
    // From here on the delegate can find the object by the client's pointer; an event without a
    // bound object is dropped.
    object->bindNativePointer(client);
    s.rval().setObject(object);
    // Keeps the object and its handlers alive while the connection is open, even if the script
    // drops its own reference.
    object->pin();
    return true;
}
SE_FUNCTION_WRAPPER(SocketIO_connect)

bool SocketIO_close(se::State &s) {
    const size_t argc = s.args().size();
    if (argc != 0) {
        SE_REPORT_ERROR("Wrong number of arguments: %d, expected: %d\n", static_cast<int>(argc), 0);
        return false;
    }
    return true;
}
SE_FUNCTION_WRAPPER(SocketIO_close)

#define SIO_NATIVE(s)                                                                                                  \
    auto *client = static_cast<SIOClient *>((s).nativeThis());                                                         \
    SE_PRECONDITION(client != nullptr, se::kInvalidNativeObject)

bool SocketIO_send(se::State &s) {
    // Declares client, or fails the call when no native pointer is bound to the object.
    SIO_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.size() != 1) {
        SE_REPORT_ERROR("Wrong number of arguments: %d, expected: %d\n", static_cast<int>(args.size()), 1);
        return false;
    }
    // Packets are UTF-8 text frames.
    se::Utf8Text payload;
    (void)se::Converter<se::Utf8Text>::fromValue(args[0], &payload);
    client->send(payload);
    return true;
}
SE_FUNCTION_WRAPPER(SocketIO_send)

bool SocketIO_emit(se::State &s) {
    SIO_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("Wrong number of arguments: %d, expected: %d\n", static_cast<int>(args.size()), 2);
        return false;
    }
    se::Utf8Text eventName;
    se::Utf8Text payload;
    (void)se::Converter<se::Utf8Text>::fromValue(args[0], &eventName);
    // A missing, null or undefined second argument leaves the payload empty, so emit("ping") and
    // emit("ping", null) send the same thing.
    if (args.size() >= 2 && !args[1].isNullOrUndefined()) {
        (void)se::Converter<se::Utf8Text>::fromValue(args[1], &payload);
    }
    client->emit(eventName, payload);
    return true;
}
SE_FUNCTION_WRAPPER(SocketIO_emit)

bool SocketIO_disconnect(se::State &s) {
    SIO_NATIVE(s);
    const size_t argc = s.args().size();
    if (argc != 0) {
        SE_REPORT_ERROR("Wrong number of arguments: %d, expected: %d\n", static_cast<int>(argc), 0);
        return false;
    }
    // Releases and unpins nothing itself: that is left to onClose and the finalizer.
    client->disconnect();
    return true;
}
SE_FUNCTION_WRAPPER(SocketIO_disconnect)

bool SocketIO_on(se::State &s) {
    SIO_NATIVE(s);
    const se::ValueVector &args = s.args();
    if (args.size() != 2) {
        SE_REPORT_ERROR("Wrong number of arguments: %d, expected: %d\n", static_cast<int>(args.size()), 2);
        return false;
    }
    std::string eventName;
    (void)se::Converter<std::string>::fromValue(args[0], &eventName);
    se::Object *self = s.thisObject();
    delegateOf(client)->setHandler(eventName, args[1]);
    // Without this link the collector could free a function that the delegate's registry still
    // points to. Primitive values are stored whole and need none.
    if (args[1].isObject()) {
        self->registerNativeRef(args[1].toObject());
    }
    return true;
}
SE_FUNCTION_WRAPPER(SocketIO_on)

bool SocketIO_getTag(se::State &s) {
    SIO_NATIVE(s);
    s.rval().setString(client->getTag());
    return true;
}
SE_GETTER_WRAPPER(SocketIO_getTag)

bool SocketIO_setTag(se::State &s) {
    SIO_NATIVE(s);
    std::string tag;
    if (!s.args().empty()) {
        (void)se::Converter<std::string>::fromValue(s.args()[0], &tag);
    }
    client->setTag(tag);
    return true;
}
SE_SETTER_WRAPPER(SocketIO_setTag)

} // namespace

bool register_all_socketio(se::Object *global) {
    // The delegates report to this engine's script objects: its connections end with it, so no
    // WebSocket thread outlives it and nothing is left holding the clients.
    se::ScriptEngine::getInstance()->onBeforeCleanup([] { SocketIO::endAllConnections(); });
    // The last argument receives the class that SocketIO_connect instantiates.
    return se::registerClass<SocketIO>(global, nullptr,
                                       {"SocketIO",
                                        nullptr,
                                        {
                                            {"tag", SE_WRAPPER(SocketIO_getTag), SE_WRAPPER(SocketIO_setTag)},
                                        },
                                        {
                                            {"send", SE_WRAPPER(SocketIO_send)},
                                            {"emit", SE_WRAPPER(SocketIO_emit)},
                                            {"disconnect", SE_WRAPPER(SocketIO_disconnect)},
                                            {"on", SE_WRAPPER(SocketIO_on)},
                                        },
                                        {
                                            {"connect", SE_WRAPPER(SocketIO_connect)},
                                            {"close", SE_WRAPPER(SocketIO_close)},
                                        },
                                        SE_WRAPPER(SocketIO_finalize)},
                                       &__jsb_SocketIO_class);
}
