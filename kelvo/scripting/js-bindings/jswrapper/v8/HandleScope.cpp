/*
 * Constructs a V8 handle scope in place in the wrapper's own bytes and ends it by an explicit
 * destructor call.
 */
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <v8.h>

#include <new>

namespace se {

static_assert(sizeof(v8::HandleScope) <= 4 * sizeof(void *), "AutoHandleScope storage too small");

AutoHandleScope::AutoHandleScope() {
    v8::Isolate *isolate = ScriptEngine::getInstance()->getIsolate();
    if (isolate != nullptr) {
        ::new (_storage) v8::HandleScope(isolate);
        // Set only after construction, so the destructor never treats unused bytes as a scope.
        _open = true;
    }
}

AutoHandleScope::~AutoHandleScope() {
    if (_open) {
        std::launder(reinterpret_cast<v8::HandleScope *>(_storage))->~HandleScope();
    }
}

} // namespace se
