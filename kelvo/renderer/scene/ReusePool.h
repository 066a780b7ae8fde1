#pragma once
// Objects made ahead and handed out in order every frame, rewound instead of freed, so the steady
// state allocates nothing. Grows to twice its size when it runs out. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/renderer/gfx/RendererLog.h"

#include <cstddef>
#include <functional>
#include <type_traits>
#include <vector>

namespace kelvo::renderer {

template <class T> class ReusePool {
public:
    using Factory = std::function<T *()>;

    explicit ReusePool(
        std::size_t initialCount, Factory factory = [] { return new T(); })
        : _factory(std::move(factory)) {
        grow(initialCount == 0 ? 1 : initialCount);
    }
    ~ReusePool() {
        for (T *item : _items) {
            if constexpr (std::is_base_of_v<Ref, T>) {
                item->release();
            } else {
                delete item;
            }
        }
    }
    ReusePool(const ReusePool &) = delete;
    ReusePool &operator=(const ReusePool &) = delete;

    // The next item, with whatever it held when last used.
    T *take() {
        if (_count == _items.size()) {
            grow(_items.size());
        }
        return _items[_count++];
    }
    void reset() { _count = 0; }

    // An item handed out since the last rewind; null (with a warning) for any other index.
    T *get(std::size_t index) const {
        if (index >= _count) {
            rendererLog("W/renderer (66): Failed to get data %zu, index not found.\n", index);
            return nullptr;
        }
        return _items[index];
    }
    std::size_t size() const { return _count; }
    std::size_t capacity() const { return _items.size(); }

private:
    void grow(std::size_t more) {
        _items.reserve(_items.size() + more);
        for (std::size_t i = 0; i < more; ++i) {
            _items.push_back(_factory());
        }
    }

    Factory _factory;
    std::vector<T *> _items;
    std::size_t _count = 0;
};

} // namespace kelvo::renderer
