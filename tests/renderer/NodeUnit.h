/*
 * Allocates the arrays of one unit, registers them with a pool and then edits them in place, so a
 * proxy over the same unit and index sees later setTRS calls. The constructor registers the memory
 * first and writes identity records afterwards. The unit keeps ownership and frees the arrays when
 * it is destroyed, so it must outlive the nodes that read them.
 */
#pragma once
// Plain memory standing in for one unit of script node arrays, registered with a node pool, with
// helpers to write a node's TRS record and make proxies over it.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace kelvo::testing {

class NodeUnit {
public:
    NodeUnit(renderer::NodeMemPool &pool, std::size_t unitID, std::size_t capacity) : _capacity(capacity) {
        std::array<renderer::ArrayMemory, renderer::UnitNode::kArrayCount> arrays;
        for (std::size_t i = 0; i < arrays.size(); ++i) {
            const std::size_t bytes = renderer::UnitNode::kElementBytes[i] * capacity;
            // aligned_alloc wants a size that is a multiple of the alignment, so 40 bytes become
            // 48. The pool is told the unrounded size.
            _arrays[i].reset(static_cast<uint8_t *>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)));
            std::fill_n(_arrays[i].get(), bytes, uint8_t{0});
            arrays[i] = {_arrays[i].get(), bytes};
        }
        _usage.reset(static_cast<uint8_t *>(std::aligned_alloc(16, (4 * capacity + 15) / 16 * 16)));
        _header.reset(static_cast<uint8_t *>(std::aligned_alloc(16, 16)));
        pool.updateCommonData(unitID, {_header.get(), 16}, {_usage.get(), 4 * capacity});
        pool.updateNodeData(unitID, arrays);
        // A zeroed record would have scale 0 and no valid rotation, so each slot starts as the
        // identity.
        for (std::size_t i = 0; i < capacity; ++i) {
            setTRS(i, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1});
        }
    }

    void setTRS(std::size_t index, std::array<float, 3> position, std::array<float, 4> rotation,
                std::array<float, 3> scale = {1, 1, 1}) {
        // Ten floats per record: position at 0 to 2, rotation at 3 to 6 with w last, scale at 7 to
        // 9. Index 2 starts at float 20. The index is not checked and must be below the capacity.
        auto *trs = reinterpret_cast<float *>(_arrays[1].get()) + 10 * index;
        std::copy(position.begin(), position.end(), trs);
        std::copy(rotation.begin(), rotation.end(), trs + 3);
        std::copy(scale.begin(), scale.end(), trs + 7);
    }

    uint8_t *array(std::size_t i) const { return _arrays[i].get(); }
    std::size_t capacity() const { return _capacity; }

private:
    struct Free {
        // Memory from aligned_alloc has to go back through free, which the default deleter would
        // not do.
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::size_t _capacity;
    std::array<std::unique_ptr<uint8_t, Free>, renderer::UnitNode::kArrayCount> _arrays;
    std::unique_ptr<uint8_t, Free> _usage;
    std::unique_ptr<uint8_t, Free> _header;
};

inline RefPtr<renderer::NodeProxy> makeNode(std::size_t unitID, std::size_t index, const std::string &id = "n") {
    return RefPtr<renderer::NodeProxy>::adopt(new renderer::NodeProxy(unitID, index, id, id));
}

} // namespace kelvo::testing
