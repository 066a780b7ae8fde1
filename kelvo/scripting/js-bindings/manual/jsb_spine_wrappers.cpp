#include "kelvo/scripting/js-bindings/manual/jsb_spine_wrappers.h"

#include <malloc.h>

#include <cstdint>
#include <set>

#include "kelvo/base/CleanupTask.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace {

// Addresses of wrapped objects that may sit inside a larger block, in address order.
std::set<uintptr_t> &embedded() {
    static std::set<uintptr_t> addresses;
    return addresses;
}

void detach(se::Object *wrapper) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    if (engine->isValid() && !engine->isInCleanup()) {
        engine->clearPendingException();
        wrapper->unbindNativePointer(false);
        wrapper->unpin();
        wrapper->decRef();
    }
}

} // namespace

namespace {

void endWrapperOf(void *native) {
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

} // namespace

void register_all_spine_manual_onObjectDestroyed(void *memory) {
    endWrapperOf(memory);
    std::set<uintptr_t> &inside = embedded();
    if (inside.empty()) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t end = start + malloc_usable_size(memory);
    for (auto it = inside.lower_bound(start); it != inside.end() && *it < end;) {
        if (*it != start) {
            endWrapperOf(reinterpret_cast<void *>(*it));
        }
        it = inside.erase(it);
    }
}

void jsb_spine_note_embedded(const void *object) { embedded().insert(reinterpret_cast<uintptr_t>(object)); }

void jsb_spine_install_wrapper_hook() {
    spine::KelvoExtension::install();
    spine_set_dispose_callback(&register_all_spine_manual_onObjectDestroyed);
}
