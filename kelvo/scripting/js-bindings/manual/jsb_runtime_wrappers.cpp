#include "kelvo/scripting/js-bindings/manual/jsb_runtime_wrappers.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "kelvo/base/CleanupTask.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace {

void detach(se::Object *wrapper) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    if (engine->isValid() && !engine->isInCleanup()) {
        engine->clearPendingException();
        wrapper->unbindNativePointer(false);
        wrapper->unpin();
        wrapper->decRef();
    }
}

// Owner -> the embedded records whose wrappers were made through it.
std::unordered_map<void *, std::vector<const void *>> &embedded() {
    static auto *records = new std::unordered_map<void *, std::vector<const void *>>();
    return *records;
}

} // namespace

void jsb_end_runtime_wrapper(void *native) {
    auto iter = se::NativeToScriptMap::find(native);
    if (iter == se::NativeToScriptMap::end()) {
        return;
    }
    se::Object *wrapper = iter->second;
    se::NativeToScriptMap::erase(iter);
    if (se::ScriptEngine::getInstance()->isInGarbageCollection()) {
        // Script objects cannot be touched while the collector runs; the task (autoreleased) does it at
        // the next drain. It is null only when memory is short, and then the wrapper stays as it is.
        [[maybe_unused]] kelvo::CleanupTask *task = kelvo::CleanupTask::create([wrapper] { detach(wrapper); });
        return;
    }
    detach(wrapper);
}

void jsb_note_embedded_record(void *owner, const void *record) {
    if (owner == nullptr) {
        return;
    }
    std::vector<const void *> &records = embedded()[owner];
    if (std::find(records.begin(), records.end(), record) == records.end()) {
        records.push_back(record);
    }
}

void jsb_end_embedded_records(void *owner) {
    auto found = embedded().find(owner);
    if (found == embedded().end()) {
        return;
    }
    std::vector<const void *> records = std::move(found->second);
    embedded().erase(found);
    for (const void *record : records) {
        jsb_end_runtime_wrapper(const_cast<void *>(record));
    }
}
