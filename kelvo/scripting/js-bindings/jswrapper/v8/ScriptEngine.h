#pragma once
// The one owner of V8: platform, isolate and context, the engine's own globals, register callbacks,
// evaluation, error reports and the fixed teardown that lets scripts restart in one process.
// A process-wide singleton used from the main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8-array-buffer.h>
#include <v8-forward.h>
#include <v8-persistent-handle.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace v8 {
class Message;
class StackTrace;
} // namespace v8

namespace se {

class Object;
class Class;

class ScriptEngine final {
public:
    using ModuleRegistrar = bool (*)(Object *global);

    struct ScriptFileAccess {
        std::function<void(const std::string &path, const std::function<void(const uint8_t *, size_t)> &readCallback)>
            onGetDataFromFile;
        std::function<std::string(const std::string &path)> onGetStringFromFile;
        std::function<bool(const std::string &path)> onCheckFileExist;
        std::function<std::string(const std::string &path)> onGetFullPath;
    };

    // location, message, stack text.
    using ScriptErrorCallback = std::function<void(const char *location, const char *message, const char *stack)>;

    static ScriptEngine *getInstance();
    // Cleans up, disposes V8 and its platform; V8 cannot be initialised again in this process.
    static void destroyInstance();

    // Initialises the VM and runs the queued register callbacks; false when none was queued or one
    // failed.
    bool start();
    void cleanup();

    // length < 0: text is zero-terminated. fileName null: "(no filename)".
    bool evalString(const char *script, ssize_t length = -1, Value *ret = nullptr, const char *fileName = nullptr);
    bool runScript(const std::string &path, Value *ret = nullptr);
    void garbageCollect();
    // Memory outside V8's heap that script objects keep alive (bitmaps of canvases), so that V8
    // collects such objects as their native memory adds up; the change may be negative. Returns the
    // total V8 now counts (0 without an isolate), in which the bitmaps' blocks the block pool holds
    // count too: a bitmap drawn into such a block adds nothing. A total 32 MiB above its least since the last
    // scavenge runs one (young objects that held it die there), and one 128 MiB above its least
    // since the last full collection collects at once (see the definition).
    int64_t adjustExternalMemory(int64_t change);
    // Runs all of V8's pending foreground tasks (among them deferred finalizers).
    void pumpMessageLoop();
    // The frame loop's pump, once per frame with the end of the frame's budget: V8's pending tasks
    // until the deadline (for a millisecond at least, so finalizers keep up with frames that use all
    // their time), then the rest of the time for its collections, run in steps: the marking of a
    // full collection, and a scavenge once 8 MiB of external memory were added since the last one.
    void pumpMessageLoop(std::chrono::steady_clock::time_point deadline);
    // No pending exception is kept: bound calls report script errors as they happen.
    void clearPendingException() {}

    void queueRegisterCallback(ModuleRegistrar cb);
    void onBeforeInit(const std::function<void()> &hook);
    void onAfterInit(const std::function<void()> &hook);
    void onBeforeCleanup(const std::function<void()> &hook);
    void onAfterCleanup(const std::function<void()> &hook);

    void setScriptFileAccess(const ScriptFileAccess &access) { _fileAccess = access; }
    const ScriptFileAccess &scriptFileAccess() const { return _fileAccess; }
    void setScriptErrorCallback(const ScriptErrorCallback &cb) { _errorCallback = cb; }

    Object *globalObject() const { return _globalObj; }
    v8::Local<v8::Context> getContext() const;
    v8::Isolate *getIsolate() const { return _isolate; }
    bool isValid() const { return _isValid; }
    bool isInGarbageCollection() const { return _isInGC; }
    void setInGarbageCollection(bool v) { _isInGC = v; }
    bool isInCleanup() const { return _isInCleanup; }
    std::chrono::steady_clock::time_point getStartTime() const { return _startTime; }

    // Message listener of uncaught (and verbosely caught) exceptions.
    static void onMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data);

    // Passes one error report to the error callback, if any.
    void reportError(const std::string &location, const std::string &message, const std::string &stack);

private:
    ScriptEngine();
    ~ScriptEngine();
    bool init();
    void scavenge();
    // The change in the counted bytes the block pool holds since this isolate was last told.
    int64_t poolChange();

    std::chrono::steady_clock::time_point _startTime;
    std::vector<ModuleRegistrar> _registerCallbacks;
    std::vector<std::function<void()>> _beforeInitHooks;
    std::vector<std::function<void()>> _afterInitHooks;
    std::vector<std::function<void()>> _beforeCleanupHooks;
    std::vector<std::function<void()>> _afterCleanupHooks;
    v8::Global<v8::Context> _context;
    std::unique_ptr<v8::Platform> _platform;
    v8::Isolate *_isolate = nullptr;
    v8::ArrayBuffer::Allocator *_allocator = nullptr;
    // The engine-lifetime handle scope (a v8::HandleScope cannot live on the heap through new).
    alignas(void *) unsigned char _handleScopeStorage[4 * sizeof(void *)];
    bool _handleScopeOpen = false;
    Object *_globalObj = nullptr;
    ScriptFileAccess _fileAccess;
    ScriptErrorCallback _errorCallback;
    bool _isValid = false;
    bool _isInGC = false;
    bool _isInCleanup = false;
    // The least external memory V8 counted since the last full collection adjustExternalMemory asked
    // for, and since the last scavenge.
    int64_t _externalFloor = 0;
    int64_t _youngFloor = 0;
    int64_t _poolCounted = 0;
    bool _isErrorHandleWorking = false;
};

// Stack text "[i]function@script:line", frames joined by "\n".
std::string stackTraceToString(v8::Local<v8::StackTrace> stack);

// The script engine's own console functions, saved before the engine replaces them.
extern Value savedConsoleFunctions[6];

} // namespace se
