#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include "kelvo/base/BlockPool.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/Utf8.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace se {

Value savedConsoleFunctions[6];

namespace {

ScriptEngine *__instance = nullptr;
Class *__privateDataClass = nullptr;

constexpr const char *kConsoleNames[6] = {"log", "debug", "info", "warn", "error", "assert"};
enum ConsoleIndex { kLog = 0, kDebug, kInfo, kWarn, kError, kAssert };

std::string toUtf8(v8::Isolate *isolate, v8::Local<v8::Value> v) {
    if (v.IsEmpty()) {
        return std::string();
    }
    v8::String::Utf8Value utf8(isolate, v);
    return *utf8 != nullptr ? std::string(*utf8, utf8.length()) : std::string();
}

// "JS: " + prefix + text as one line: the whole text, a zero byte too, its lone surrogates as U+FFFD.
void printConsoleLine(const char *prefix, const std::string &text) {
    kelvo::logText(std::string("JS: ") + prefix + kelvo::wellFormedUtf8(text));
}

// msg = first argument; each later one replaces the first "%d", "%f" or "%s" left in msg, or is
// appended after a space.
void consolePrint(const ValueVector &args, const char *prefix, size_t first) {
    const size_t n = args.size();
    if (n < first + 1) {
        return;
    }
    if (n - first == 1) {
        printConsoleLine(prefix, args[first].toDisplayString());
        return;
    }
    if (n < 2) {
        return;
    }
    std::string msg = args[first].toDisplayString();
    for (size_t i = first + 1; i < n; ++i) {
        std::string text = args[i].toDisplayString();
        size_t pos = msg.find('%');
        if (pos != std::string::npos && pos + 1 < msg.size() &&
            (msg[pos + 1] == 'd' || msg[pos + 1] == 'f' || msg[pos + 1] == 's')) {
            msg.replace(pos, 2, text);
        } else {
            msg += ' ';
            msg += text;
        }
    }
    printConsoleLine(prefix, msg);
}

void callSavedConsole(int index, State &s) {
    Value &saved = savedConsoleFunctions[index];
    if (saved.isObject() && saved.toObject()->isFunction()) {
        saved.toObject()->call(s.args(), s.thisObject());
    }
}

bool consoleLog(State &s) {
    consolePrint(s.args(), "", 0);
    callSavedConsole(kLog, s);
    return true;
}
SE_FUNCTION_WRAPPER(consoleLog)

bool consoleDebug(State &s) {
    consolePrint(s.args(), "[DEBUG]: ", 0);
    callSavedConsole(kDebug, s);
    return true;
}
SE_FUNCTION_WRAPPER(consoleDebug)

bool consoleInfo(State &s) {
    consolePrint(s.args(), "[INFO]: ", 0);
    callSavedConsole(kInfo, s);
    return true;
}
SE_FUNCTION_WRAPPER(consoleInfo)

bool consoleWarn(State &s) {
    consolePrint(s.args(), "[WARN]: ", 0);
    callSavedConsole(kWarn, s);
    return true;
}
SE_FUNCTION_WRAPPER(consoleWarn)

bool consoleError(State &s) {
    consolePrint(s.args(), "[ERROR]: ", 0);
    callSavedConsole(kError, s);
    return true;
}
SE_FUNCTION_WRAPPER(consoleError)

bool consoleAssert(State &s) {
    const ValueVector &args = s.args();
    if (!args.empty() && args[0].isBoolean() && !args[0].toBoolean()) {
        consolePrint(args, "[ASSERT]: ", 1);
        callSavedConsole(kAssert, s);
    }
    return true;
}
SE_FUNCTION_WRAPPER(consoleAssert)

constexpr FunctionCallback kConsoleWrappers[6] = {SE_WRAPPER(consoleLog),   SE_WRAPPER(consoleDebug),
                                                  SE_WRAPPER(consoleInfo),  SE_WRAPPER(consoleWarn),
                                                  SE_WRAPPER(consoleError), SE_WRAPPER(consoleAssert)};

void globalLog(const v8::FunctionCallbackInfo<v8::Value> &info) {
    if (info.Length() > 0 && info[0]->IsString()) {
        printConsoleLine("", toUtf8(info.GetIsolate(), info[0]));
    }
    info.GetReturnValue().SetUndefined();
}

void globalForceGC(const v8::FunctionCallbackInfo<v8::Value> & /*info*/) {
    ScriptEngine::getInstance()->garbageCollect();
}

void onFatalError(const char *location, const char *message) {
    std::fprintf(stderr, "[FATAL ERROR] location: %s, message: %s\n", location, message);
    std::fflush(stderr);
    if (__instance != nullptr) {
        __instance->reportError(location, message, "(no stack information)");
    }
}

void onOOMError(const char *location, bool isHeapOOM) {
    std::string message = std::string("is heap out of memory: ") + (isHeapOOM ? "true" : "false");
    std::fprintf(stderr, "[OOM ERROR] location: %s, %s\n", location, message.c_str());
    std::fflush(stderr);
    if (__instance != nullptr) {
        __instance->reportError(location, message, "(no stack information)");
    }
}

} // namespace

namespace internal {
Class *privateDataClass() {
    return __privateDataClass;
}
} // namespace internal

std::string stackTraceToString(v8::Local<v8::StackTrace> stack) {
    std::string out;
    if (stack.IsEmpty()) {
        return out;
    }
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    const int count = stack->GetFrameCount();
    for (int i = 0; i < count; ++i) {
        v8::Local<v8::StackFrame> frame = stack->GetFrame(isolate, static_cast<uint32_t>(i));
        std::string fn = toUtf8(isolate, frame->GetFunctionName());
        std::string script = toUtf8(isolate, frame->GetScriptName());
        if (i > 0) {
            out += "\n";
        }
        out += "[" + std::to_string(i) + "]" + (fn.empty() ? std::string("anonymous") : fn) + "@" +
               (script.empty() ? std::string("(no filename)") : script) + ":" + std::to_string(frame->GetLineNumber());
    }
    return out;
}

ScriptEngine *ScriptEngine::getInstance() {
    if (__instance == nullptr) {
        __instance = new ScriptEngine();
    }
    return __instance;
}

void ScriptEngine::destroyInstance() {
    delete __instance;
    __instance = nullptr;
}

ScriptEngine::ScriptEngine() {
    _platform = v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                                 v8::platform::InProcessStackDumping::kDisabled, nullptr);
    v8::V8::InitializePlatform(_platform.get());
    v8::V8::Initialize();
}

ScriptEngine::~ScriptEngine() {
    cleanup();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
}

v8::Local<v8::Context> ScriptEngine::getContext() const {
    if (_isolate == nullptr || _context.IsEmpty()) {
        return v8::Local<v8::Context>();
    }
    return _context.Get(_isolate);
}

void ScriptEngine::queueRegisterCallback(ModuleRegistrar cb) {
    _registerCallbacks.push_back(cb);
}
void ScriptEngine::onBeforeInit(const std::function<void()> &hook) {
    _beforeInitHooks.push_back(hook);
}
void ScriptEngine::onAfterInit(const std::function<void()> &hook) {
    _afterInitHooks.push_back(hook);
}
void ScriptEngine::onBeforeCleanup(const std::function<void()> &hook) {
    _beforeCleanupHooks.push_back(hook);
}
void ScriptEngine::onAfterCleanup(const std::function<void()> &hook) {
    _afterCleanupHooks.push_back(hook);
}

namespace {
// One-shot: the list is emptied before its hooks run, so a hook may register the next run's hooks.
void runHooks(std::vector<std::function<void()>> &hooks) {
    std::vector<std::function<void()>> current;
    current.swap(hooks);
    for (auto &hook : current) {
        if (hook) {
            hook();
        }
    }
}
} // namespace

bool ScriptEngine::init() {
    cleanup();
    kelvo::log("Initializing V8, version: %s", v8::V8::GetVersion());
    runHooks(_beforeInitHooks);

    _allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = _allocator;
    _isolate = v8::Isolate::New(params);
    _externalFloor = 0;
    _youngFloor = 0;
    // What the pool holds is told to this isolate with the first change.
    _poolCounted = 0;
    _isolate->Enter();
    ::new (_handleScopeStorage) v8::HandleScope(_isolate);
    _handleScopeOpen = true;

    _isolate->SetCaptureStackTraceForUncaughtExceptions(true, 20, v8::StackTrace::kOverview);
    _isolate->SetFatalErrorHandler(onFatalError);
    _isolate->SetOOMErrorHandler(onOOMError);
    _isolate->AddMessageListenerWithErrorLevel(onMessage, v8::Isolate::kMessageError);

    v8::Local<v8::Context> context = v8::Context::New(_isolate);
    _context.Reset(_isolate, context);
    context->Enter();

    NativeToScriptMap::init();
    CtorCreatedNativeMap::init();
    Class::setIsolate(_isolate);
    Object::setIsolate(_isolate);

    _globalObj = Object::createFromJsObject(nullptr, context->Global());
    _globalObj->pin();
    _globalObj->setProperty("window", Value(_globalObj));

    Value consoleVal;
    if (_globalObj->getProperty("console", &consoleVal) && consoleVal.isObject()) {
        for (int i = 0; i < 6; ++i) {
            Value fn;
            if (consoleVal.toObject()->getProperty(kConsoleNames[i], &fn)) {
                savedConsoleFunctions[i] = fn;
            }
            consoleVal.toObject()->addMethod(kConsoleNames[i], kConsoleWrappers[i]);
        }
    }

    _globalObj->setProperty("scriptEngineType", Value("V8"));
    _globalObj->addMethod("log", globalLog);
    _globalObj->addMethod("forceGC", globalForceGC);

    __privateDataClass = Class::create("__PrivateData", _globalObj, nullptr, nullptr);
    if (__privateDataClass != nullptr) {
        __privateDataClass->setFinalizer(privateDataFinalize);
        __privateDataClass->setMakesPrototype(false);
        (void)__privateDataClass->publish();
    }

    _isValid = true;
    runHooks(_afterInitHooks);
    return _isValid;
}

bool ScriptEngine::start() {
    if (!init()) {
        return false;
    }
    v8::HandleScope scope(_isolate);
    _startTime = std::chrono::steady_clock::now();
    std::vector<ModuleRegistrar> callbacks;
    callbacks.swap(_registerCallbacks);
    bool ok = !callbacks.empty();
    for (ModuleRegistrar cb : callbacks) {
        if (!cb(_globalObj)) {
            ok = false;
            break;
        }
    }
    return ok;
}

void ScriptEngine::cleanup() {
    if (!_isValid) {
        return;
    }
    kelvo::log("ScriptEngine::cleanup begin ...");
    _isInCleanup = true;
    {
        v8::HandleScope scope(_isolate);
        runHooks(_beforeCleanupHooks);

        _globalObj->unpin();
        _globalObj->decRef();
        _globalObj = nullptr;

        Object::cleanup();
        Class::cleanup();
        // Object::cleanup forgot the isolate; the collection below needs only the engine's.
        garbageCollect();
        for (Value &v : savedConsoleFunctions) {
            v.setUndefined();
        }
        __privateDataClass = nullptr;
        internal::releaseCachedKeys();
        getContext()->Exit();
    }
    _context.Reset();
    if (_handleScopeOpen) {
        std::launder(reinterpret_cast<v8::HandleScope *>(_handleScopeStorage))->~HandleScope();
        _handleScopeOpen = false;
    }
    _isolate->Exit();
    v8::platform::NotifyIsolateShutdown(_platform.get(), _isolate);
    _isolate->Dispose();
    _isolate = nullptr;
    delete _allocator;
    _allocator = nullptr;
    _isValid = false;
    _registerCallbacks.clear();

    runHooks(_afterCleanupHooks);
    _isInCleanup = false;
    NativeToScriptMap::destroy();
    CtorCreatedNativeMap::destroy();
    Class::setIsolate(nullptr);
    kelvo::log("ScriptEngine::cleanup end ...");
}

bool ScriptEngine::evalString(const char *script, ssize_t length, Value *ret, const char *fileName) {
    if (!_isValid || script == nullptr) {
        return false;
    }
    if (length < 0) {
        length = static_cast<ssize_t>(std::strlen(script));
    }
    if (length > INT32_MAX) {
        return false;
    }
    const char *name = fileName != nullptr ? fileName : "(no filename)";
    std::string compileName = name;
    static const std::string kQuickScripts = "/temp/quick-scripts/";
    size_t cut = compileName.find(kQuickScripts);
    if (cut != std::string::npos) {
        compileName = compileName.substr(cut + kQuickScripts.size());
    }

    v8::HandleScope scope(_isolate);
    v8::Local<v8::String> source;
    v8::Local<v8::String> origin;
    if (!internal::newString(_isolate, script, static_cast<int>(length)).ToLocal(&source) ||
        !internal::newString(_isolate, compileName.c_str()).ToLocal(&origin)) {
        return false;
    }
    v8::Local<v8::Context> context = getContext();
    v8::ScriptOrigin scriptOrigin(_isolate, origin);
    // Verbose: the error is reported through the message listener whether this evaluation runs at
    // the top level or nested inside a native call, and it never aborts the calling script.
    v8::TryCatch tryCatch(_isolate);
    tryCatch.SetVerbose(true);
    v8::Local<v8::Script> compiled;
    if (!v8::Script::Compile(context, source, &scriptOrigin).ToLocal(&compiled)) {
        std::fprintf(stderr, "ScriptEngine::evalString script %s, failed!\n", name);
        std::fflush(stderr);
        return false;
    }
    v8::Local<v8::Value> result;
    if (!compiled->Run(context).ToLocal(&result)) {
        std::fprintf(stderr, "ScriptEngine::evalString script %s, failed!\n", name);
        std::fflush(stderr);
        return false;
    }
    if (ret != nullptr && !result->IsUndefined()) {
        internal::toSeValue(_isolate, result, ret);
    }
    return true;
}

bool ScriptEngine::runScript(const std::string &path, Value *ret) {
    std::string text;
    if (_fileAccess.onGetStringFromFile) {
        text = _fileAccess.onGetStringFromFile(path);
    }
    if (text.empty()) {
        std::fprintf(stderr, "ScriptEngine::runScript script %s, buffer is empty!\n", path.c_str());
        std::fflush(stderr);
        return false;
    }
    return evalString(text.c_str(), static_cast<ssize_t>(text.size()), ret, path.c_str());
}

void ScriptEngine::garbageCollect() {
    if (_isolate == nullptr) {
        return;
    }
    kelvo::log("GC begin ..., (js->native map) size: %d, all objects: %d", static_cast<int>(NativeToScriptMap::size()),
               static_cast<int>(Object::liveObjectCount()));
    _isolate->ContextDisposedNotification(true);
    _isolate->IdleNotificationDeadline(_platform->MonotonicallyIncreasingTime() + 1.0);
    _isolate->LowMemoryNotification();
    kelvo::log("GC end ..., (js->native map) size: %d, all objects: %d", static_cast<int>(NativeToScriptMap::size()),
               static_cast<int>(Object::liveObjectCount()));
}

namespace {
// New external memory that runs a scavenge from within a script, and in the frame's idle time.
constexpr int64_t kScavengeAbove = 32 << 20;
constexpr int64_t kIdleScavengeAbove = 8 << 20;
// What a scavenge is given at least of the idle time: it takes about a millisecond.
constexpr std::chrono::microseconds kScavengeTime{2000};
constexpr std::chrono::microseconds kLeastTaskTime{1000};
} // namespace

int64_t ScriptEngine::poolChange() {
    // Bitmaps' blocks held for the next bitmaps stay counted, so a bitmap's end and the next one's
    // start cancel out. Those of arrays are not: V8 takes an array's bytes back when it sweeps it,
    // at a time of its own, and counting the block then again would show V8 a fall and a rise, which
    // it takes for new memory. A counted block a delivery takes becomes the bytes of V8's array.
    const auto held = static_cast<int64_t>(kelvo::block_pool::countedBytes());
    const int64_t change = held - _poolCounted;
    _poolCounted = held;
    return change;
}

void ScriptEngine::scavenge() {
    // The one way to ask V8 10.2 for a scavenge alone needs this flag, which would also give every
    // context made while it is set a gc function of its own: it is set only for the call.
    v8::V8::SetFlagsFromString("--expose-gc");
    _isolate->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
    v8::V8::SetFlagsFromString("--no-expose-gc");
    // The collection's finalizers have run; what is still counted lives.
    _youngFloor = _isolate->AdjustAmountOfExternalAllocatedMemory(0);
    _externalFloor = std::min(_externalFloor, _youngFloor);
}

int64_t ScriptEngine::adjustExternalMemory(int64_t change) {
    // Objects made and dropped within a few frames (a label drawn once) die young, and a scavenge
    // collects them in about a millisecond whatever the size of the heap; V8 itself only scavenges
    // as its young space fills, which small wrappers of large bitmaps never do. Left to V8, their
    // memory starts a full collection at 64 MiB, whose marking of a large heap then runs in steps
    // of 5 to 10 ms at each report until it ends.
    //
    // Wrappers that live longer are left to full collections. V8 finishes those in a task of its
    // own, which it waits at least 50 ms for, and which cannot run while one script runs on: at
    // twice V8's mark the collection is finished here instead.
    constexpr int64_t kCollectAbove = 128 << 20;
    if (_isolate == nullptr) {
        return 0;
    }
    // A block taken from the pool for a bitmap and the bitmap's report cancel out in one change.
    change += poolChange();
    int64_t total = _isolate->AdjustAmountOfExternalAllocatedMemory(change);
    _youngFloor = std::min(_youngFloor, total);
    if (change < 0 || total < _externalFloor) {
        _externalFloor = std::min(_externalFloor, total);
    } else if (!_isInGC && total > _youngFloor + kScavengeAbove) {
        scavenge();
        total = _isolate->AdjustAmountOfExternalAllocatedMemory(0);
    }
    if (change > 0 && !_isInGC && total > _externalFloor + kCollectAbove) {
        _isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
        total = _isolate->AdjustAmountOfExternalAllocatedMemory(0);
        // What is still counted lives: the next such collection waits for as much again.
        _externalFloor = total;
        _youngFloor = std::min(_youngFloor, total);
    }
    return total;
}

void ScriptEngine::pumpMessageLoop() {
    if (_isolate == nullptr) {
        return;
    }
    while (v8::platform::PumpMessageLoop(_platform.get(), _isolate)) {
    }
}

void ScriptEngine::pumpMessageLoop(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    if (_isolate == nullptr) {
        return;
    }
    // One task at a time: the marking of a full collection posts its next step as a task, so
    // draining the queue ran the whole marking of a large heap here, up to a second in one frame. A
    // frame that used all its time still gives the tasks a millisecond, so they never pile up.
    const Clock::time_point tasksUntil = std::max(deadline, Clock::now() + kLeastTaskTime);
    while (v8::platform::PumpMessageLoop(_platform.get(), _isolate) && Clock::now() < tasksUntil) {
    }
    const int64_t total = _isolate->AdjustAmountOfExternalAllocatedMemory(poolChange());
    _youngFloor = std::min(_youngFloor, total);
    _externalFloor = std::min(_externalFloor, total);
    if (total > _youngFloor + kIdleScavengeAbove && deadline - Clock::now() >= kScavengeTime) {
        scavenge();
    }
    // Whole milliseconds only: V8 takes less than one as no idle time at all, in which it may run a
    // full collection at once after a context was disposed.
    const auto left = deadline - Clock::now();
    if (left >= std::chrono::milliseconds(1)) {
        // Steps of a running marking, and its end once it is complete; nothing when none runs.
        _isolate->IdleNotificationDeadline(_platform->MonotonicallyIncreasingTime() +
                                           std::chrono::duration<double>(left).count());
    }
}

void ScriptEngine::reportError(const std::string &location, const std::string &message, const std::string &stack) {
    if (_errorCallback) {
        _errorCallback(location.c_str(), message.c_str(), stack.c_str());
    }
}

void ScriptEngine::onMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> /*data*/) {
    ScriptEngine *engine = getInstance();
    v8::Isolate *isolate = engine->_isolate;
    if (isolate == nullptr || message.IsEmpty()) {
        return;
    }
    v8::HandleScope scope(isolate);
    v8::ScriptOrigin origin = message->GetScriptOrigin();
    Value msgVal;
    internal::toSeValue(isolate, message->Get(), &msgVal);
    Value resourceName;
    internal::toSeValue(isolate, origin.ResourceName(), &resourceName);
    Value lineVal(static_cast<int32_t>(origin.LineOffset()));
    Value columnVal(static_cast<int32_t>(origin.ColumnOffset()));

    std::string msgText = msgVal.toDisplayString();
    std::string location =
        resourceName.toDisplayString() + ":" + lineVal.toDisplayString() + ":" + columnVal.toDisplayString();
    std::string errorText = msgText + ", location: " + location;
    std::string stack = stackTraceToString(message->GetStackTrace());
    if (!stack.empty()) {
        if (lineVal.toInt32() == 0) {
            location = "(see stack)";
        }
        errorText += "\nSTACK:\n" + stack;
    }
    std::fprintf(stderr, "ERROR: %s\n", errorText.c_str());
    std::fflush(stderr);
    engine->reportError(location, msgText, stack);

    if (engine->_isErrorHandleWorking) {
        std::fprintf(stderr, "ERROR: __errorHandler has exception\n");
        std::fflush(stderr);
        return;
    }
    if (engine->_globalObj == nullptr) {
        return;
    }
    engine->_isErrorHandleWorking = true;
    Value handler;
    if (engine->_globalObj->getProperty("__errorHandler", &handler) && handler.isObject() &&
        handler.toObject()->isFunction()) {
        ValueVector args;
        args.push_back(resourceName);
        args.push_back(lineVal);
        args.push_back(msgVal);
        args.push_back(Value(stack));
        handler.toObject()->call(args, engine->_globalObj);
    }
    engine->_isErrorHandleWorking = false;
}

} // namespace se
