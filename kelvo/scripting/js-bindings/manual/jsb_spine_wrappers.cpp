/*
 * Ends the script wrappers of Spine objects when their memory is freed. Wrapped objects that may
 * lie inside a larger block are noted in one ordered set of addresses, and the dispose callback
 * finds those within the freed block by a range search. The callback must run while the block is
 * still allocated, as it asks the allocator for the block's size.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_spine_wrappers.h"

#include <malloc.h>

#include <cstdint>
#include <set>

#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/manual/jsb_runtime_wrappers.h"

namespace {

// Addresses of wrapped objects that may sit inside a larger block, in address order.
std::set<uintptr_t> &embedded() {
    static std::set<uintptr_t> addresses;
    return addresses;
}

} // namespace

void register_all_spine_manual_onObjectDestroyed(void *memory) {
    jsb_end_runtime_wrapper(memory);
    std::set<uintptr_t> &inside = embedded();
    if (inside.empty()) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(memory);
    // The range is half open: a block at 0x1000 with 64 usable bytes covers 0x1000 to 0x103f, and
    // an object noted at 0x1040 is left alone.
    const uintptr_t end = start + malloc_usable_size(memory);
    for (auto it = inside.lower_bound(start); it != inside.end() && *it < end;) {
        // The wrapper at the block's own address was ended above; only its note remains to be
        // erased.
        if (*it != start) {
            jsb_end_runtime_wrapper(reinterpret_cast<void *>(*it));
        }
        it = inside.erase(it);
    }
}

void jsb_spine_note_embedded(const void *object) { embedded().insert(reinterpret_cast<uintptr_t>(object)); }

void jsb_spine_install_wrapper_hook() {
    spine::KelvoExtension::install();
    spine_set_dispose_callback(&register_all_spine_manual_onObjectDestroyed);
}

void jsb_spine_destroy_cache_manager() {
    se::unbindWrapperOf(spine::SkeletonCacheMgr::existingInstance());
    spine::SkeletonCacheMgr::destroyInstance();
}
