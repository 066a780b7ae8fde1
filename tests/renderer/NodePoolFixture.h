#pragma once
// Node units in plain memory, registered with a node pool the way scripts register typed arrays,
// for render-flow tests and benchmarks.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvo::renderer::testing {

template <class T> ArrayMemory memoryOf(std::vector<T> &v) {
    return {reinterpret_cast<uint8_t *>(v.data()), v.size() * sizeof(T)};
}

struct PlainUnit {
    explicit PlainUnit(std::size_t capacity)
        : usage(capacity, 1u << 16), dirty(capacity, 0), trs(capacity * 10, 0.0f), local(capacity), world(capacity),
          parent(capacity * 2, NodeProxy::NO_PARENT), zOrder(capacity, 0), cullingMask(capacity, 1),
          opacity(capacity, 255), is3D(capacity, 0), node(capacity, 0), skew(capacity * 2, 0.0f) {
        for (std::size_t i = 0; i < capacity; ++i) {
            setTRS(i, 0, 0, 0);
        }
    }

    void registerWith(NodeMemPool &pool, std::size_t unitID) {
        pool.updateCommonData(unitID, memoryOf(header), memoryOf(usage));
        pool.updateNodeData(unitID, {memoryOf(dirty), memoryOf(trs), memoryOf(local), memoryOf(world),
                                     memoryOf(parent), memoryOf(zOrder), memoryOf(cullingMask), memoryOf(opacity),
                                     memoryOf(is3D), memoryOf(node), memoryOf(skew)});
    }

    // The unit registered with pool as unit 0 and a proxy for each of its nodes, all to be rendered.
    std::vector<RefPtr<NodeProxy>> proxies(NodeMemPool &pool) {
        registerWith(pool, 0);
        std::vector<RefPtr<NodeProxy>> made;
        for (std::size_t i = 0; i < dirty.size(); ++i) {
            made.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(0, i, std::to_string(i), "")));
            made.back()->notifyUpdateParent();
            dirty[i] |= NodeProxy::RENDER;
        }
        return made;
    }

    // Position, no rotation, scale (sx, sy, 1); marks the local transform dirty.
    void setTRS(std::size_t i, float x, float y, float z, float sx = 1, float sy = 1) {
        const float values[10] = {x, y, z, 0, 0, 0, 1, sx, sy, 1};
        std::memcpy(&trs[i * 10], values, sizeof values);
        dirty[i] |= NodeProxy::LOCAL_TRANSFORM;
    }
    void setParent(std::size_t i, uint32_t unit, uint32_t index) {
        parent[i * 2] = unit;
        parent[i * 2 + 1] = index;
    }

    std::vector<uint16_t> header{0, 1};
    std::vector<uint32_t> usage; // second 16-bit value 1: in use
    std::vector<uint32_t> dirty;
    std::vector<float> trs;
    std::vector<Mat4> local;
    std::vector<Mat4> world;
    std::vector<uint32_t> parent;
    std::vector<int32_t> zOrder;
    std::vector<int32_t> cullingMask;
    std::vector<uint8_t> opacity;
    std::vector<uint8_t> is3D;
    std::vector<uint64_t> node;
    std::vector<float> skew;
};

} // namespace kelvo::renderer::testing
