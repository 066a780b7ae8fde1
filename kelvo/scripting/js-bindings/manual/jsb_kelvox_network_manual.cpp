/*
 * Lets script start file downloads and hear how they end, while keeping the downloader's script
 * object alive for as long as a task of it is running. Creating a task pins that object and
 * records the pin under the task's address. The native callbacks installed on the downloader call
 * the script handler, if there is one, and then look the task up again to drop the pin. Setting a
 * handler replaces the whole native callback, so each replacement has to carry the unpinning as
 * well.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_network_manual.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "kelvo/network/Downloader.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_network_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

using kelvo::network::Downloader;
using kelvo::network::DownloadTask;

namespace {

// Each created file task pins its downloader's script object once, so an object no script refers
// to lives until its tasks have ended; the pin goes when the task ends, whatever handler is set.
// The tasks of an engine's life, dropped at its cleanup, when their downloaders go too.
std::unordered_map<const DownloadTask *, se::Object *> &pinnedTasks() {
    // Allocated once and not deleted, so no static destructor takes the map away while a late task
    // report could still reach it.
    static auto *tasks = new std::unordered_map<const DownloadTask *, se::Object *>;
    return *tasks;
}

void unpinTask(const DownloadTask &task) {
    // A task without an entry is ignored, which covers one that was already unpinned and one whose
    // entry went when cleanup emptied the map.
    auto found = pinnedTasks().find(&task);
    if (found == pinnedTasks().end()) {
        return;
    }
    // The pointer is copied out first because erasing invalidates the iterator. The entry is gone
    // before the unpin, so the map doesn't refer to an object that has lost its pin.
    se::Object *object = found->second;
    pinnedTasks().erase(found);
    object->unpin();
}

// When this is false the callbacks skip the script call but still unpin, so a task's end is
// accounted for even if nobody can be told.
bool engineCanCall() {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    return engine->isValid() && !engine->isInGarbageCollection() && !engine->isInCleanup();
}

// Calls the handler with the downloader's script object as this; a throwing handler is reported
// by the engine and changes nothing here.
void callHandler(const se::Value &handler, se::Object *thisObject, const se::ValueVector &args) {
    if (!handler.isObject()) {
        return;
    }
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // An exception left from earlier script is cleared before the call and one thrown by the
    // handler after it, so neither carries over into whatever runs next.
    engine->clearPendingException();
    se::AutoHandleScope scope;
    if (!handler.toObject()->call(args, thisObject)) {
        engine->clearPendingException();
    }
}

// The handler a setter was given: a function, kept alive by the downloader's script object, or
// nothing (which silences the report).
se::Value handlerArgument(se::Object *thisObject, const se::Value &arg) {
    // Null, a number or a plain object all become an empty value, which callHandler later turns
    // away at its isObject test.
    if (!arg.isObject() || !arg.toObject()->isFunction()) {
        return se::Value();
    }
    thisObject->registerNativeRef(arg.toObject());
    return se::Value(arg.toObject(), false);
}

void installFileSuccess(Downloader *downloader, se::Object *thisObject, se::Value handler) {
    // The script object is captured as a plain pointer, which doesn't keep it alive; the task's
    // pin does. That is why the unpin comes after the handler: dropped earlier, the object could
    // go while it is still needed as this.
    downloader->onFileTaskSuccess = [thisObject, handler](const DownloadTask &task) {
        if (engineCanCall()) {
            se::ValueVector args(1);
            DownloadTask_to_seval(task, &args[0]);
            callHandler(handler, thisObject, args);
        }
        unpinTask(task);
    };
}

// Ends a task just as the success callback does, but passes four arguments: the task, the error
// code, the internal code and the message.
void installError(Downloader *downloader, se::Object *thisObject, se::Value handler) {
    downloader->onTaskError = [thisObject, handler](const DownloadTask &task, int errorCode, int errorCodeInternal,
                                                    const std::string &errorStr) {
        if (engineCanCall()) {
            se::ValueVector args(4);
            DownloadTask_to_seval(task, &args[0]);
            args[1].setInt32(errorCode);
            args[2].setInt32(errorCodeInternal);
            args[3].setString(errorStr);
            callHandler(handler, thisObject, args);
        }
        unpinTask(task);
    };
}

bool checkReceiver(se::State &s, const char *name, Downloader **out) {
    *out = se::detail::receiverOf<Downloader>(s);
    if (*out == nullptr) {
        se::reportCheckFailure(__FILE__, __LINE__, name, se::kInvalidNativeObject);
        return false;
    }
    return true;
}

} // namespace

static bool js_kelvox_network_Downloader_createDownloadFileTask(se::State &s) {
    Downloader *downloader = nullptr;
    if (!checkReceiver(s, "js_network_Downloader_createDownloadFileTask", &downloader)) {
        return false;
    }
    const se::ValueVector &args = s.args();
    if (args.size() != 2 && args.size() != 3) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(args.size()), 3);
        return false;
    }
    std::string url;
    std::string storagePath;
    std::string identifier;
    seval_to_std_string(args[0], &url);
    seval_to_std_string(args[1], &storagePath);
    // With two arguments the identifier stays an empty string and is passed on as such.
    if (args.size() == 3) {
        seval_to_std_string(args[2], &identifier);
    }
    // The handlers also end each task's pin: they must be there before any task can end.
    se::Object *thisObject = s.thisObject();
    // Only an unset callback is filled in. One that a setter installed before keeps its handler
    // and already unpins.
    if (!downloader->onFileTaskSuccess) {
        installFileSuccess(downloader, thisObject, se::Value());
    }
    if (!downloader->onTaskError) {
        installError(downloader, thisObject, se::Value());
    }
    const std::shared_ptr<const DownloadTask> task = downloader->createDownloadFileTask(url, storagePath, identifier);
    // Nothing has been pinned at this point, so a refused task leaves no entry behind.
    if (!task) {
        se::reportCheckFailure(__FILE__, __LINE__, "js_network_Downloader_createDownloadFileTask",
                               se::kErrorProcessingArguments);
        return false;
    }
    DownloadTask_to_seval(*task, &s.rval());
    // The pin has to follow creation because its key is the address of the new task, and the
    // callbacks must report that same object for the lookup to succeed. Three tasks on one
    // downloader make three pins and three entries, each undone by the end of its own task.
    thisObject->pin();
    pinnedTasks()[task.get()] = thisObject;
    return true;
}
SE_FUNCTION_WRAPPER(js_kelvox_network_Downloader_createDownloadFileTask)

static bool js_network_Downloader_setOnFileTaskSuccess(se::State &s) {
    Downloader *downloader = nullptr;
    if (!checkReceiver(s, "js_network_Downloader_setOnFileTaskSuccess", &downloader)) {
        return false;
    }
    if (s.args().size() != 1) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(s.args().size()), 1);
        return false;
    }
    // The handler belongs to the downloader, not to a task, so tasks already running report to the
    // new one too. Passing null silences the reports but still installs a callback that unpins.
    installFileSuccess(downloader, s.thisObject(), handlerArgument(s.thisObject(), s.args()[0]));
    return true;
}
SE_FUNCTION_WRAPPER(js_network_Downloader_setOnFileTaskSuccess)

static bool js_network_Downloader_setOnTaskError(se::State &s) {
    Downloader *downloader = nullptr;
    if (!checkReceiver(s, "js_network_Downloader_setOnTaskError", &downloader)) {
        return false;
    }
    if (s.args().size() != 1) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(s.args().size()), 1);
        return false;
    }
    installError(downloader, s.thisObject(), handlerArgument(s.thisObject(), s.args()[0]));
    return true;
}
SE_FUNCTION_WRAPPER(js_network_Downloader_setOnTaskError)

bool register_all_network_manual(se::Object *) {
    se::Object *proto = __jsb_kelvo_network_Downloader_proto;
    // The prototype is null until the generated network module has registered its class. Without
    // it no method is added, yet the result is still success.
    if (proto == nullptr) {
        return true;
    }
    proto->addMethod("createDownloadFileTask", SE_WRAPPER(js_kelvox_network_Downloader_createDownloadFileTask));
    proto->addMethod("setOnTaskError", SE_WRAPPER(js_network_Downloader_setOnTaskError));
    proto->addMethod("setOnFileTaskSuccess", SE_WRAPPER(js_network_Downloader_setOnFileTaskSuccess));
    // The pins belong to this engine's objects, which its cleanup takes down with their downloaders.
    se::ScriptEngine::getInstance()->onBeforeCleanup([] { pinnedTasks().clear(); });
    return true;
}
