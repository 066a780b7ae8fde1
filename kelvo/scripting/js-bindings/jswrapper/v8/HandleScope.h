#pragma once
// A scoped script handle scope for native code that creates script values outside a bound call
// (event forwarders, typed-array creation), so callers need no V8 header. Main thread only.
#include <cstddef>

namespace se {

class AutoHandleScope final {
public:
    // Opens a handle scope on the engine's current isolate; does nothing while there is none.
    AutoHandleScope();
    ~AutoHandleScope();
    AutoHandleScope(const AutoHandleScope &) = delete;
    AutoHandleScope &operator=(const AutoHandleScope &) = delete;

private:
    // Room for a v8::HandleScope, checked against its real size where it is constructed.
    alignas(void *) unsigned char _storage[4 * sizeof(void *)];
    bool _open = false;
};

} // namespace se
