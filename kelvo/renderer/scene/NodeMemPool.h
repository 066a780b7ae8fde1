#pragma once
// The node arrays of each unit that scripts share with native code, and the pool in force that node
// proxies and the render flow read them through. Main thread only (see MemPool.h).
#include "kelvo/renderer/scene/MemPool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kelvo::renderer {

class NodeProxy;

// The eleven arrays of a unit, in the order scripts hand them over; element i belongs to node i.
class UnitNode : public UnitBase {
public:
    static constexpr std::size_t kArrayCount = 11;
    // Bytes per node of each array, in order.
    static constexpr std::array<std::size_t, kArrayCount> kElementBytes = {4, 40, 64, 64, 8, 4, 4, 1, 1, 8, 8};

    ArraySlot dirty;       // 32-bit flag word
    ArraySlot trs;         // 10 floats: position, rotation quaternion (x, y, z, w), scale
    ArraySlot localMat;    // 16 floats, column-major
    ArraySlot worldMat;    // 16 floats, column-major
    ArraySlot parent;      // two 32-bit values: parent's unit, parent's index (0xFFFFFFFF: none)
    ArraySlot zOrder;      // 32-bit signed
    ArraySlot cullingMask; // 32-bit
    ArraySlot opacity;     // 0 to 255
    ArraySlot is3DNode;    // 0 = 2D
    ArraySlot node;        // the NodeProxy address
    ArraySlot skew;        // two floats, degrees

    ArraySlot &slot(std::size_t i);
    const ArraySlot &slot(std::size_t i) const { return const_cast<UnitNode *>(this)->slot(i); }
};

class NodeMemPool : public MemPool {
public:
    // The pool in force: the last one constructed, null once it is gone.
    static NodeMemPool *getInstance();

    NodeMemPool();
    ~NodeMemPool() override;

    void updateNodeData(std::size_t unitID, se::Object *dirty, se::Object *trs, se::Object *localMat,
                        se::Object *worldMat, se::Object *parent, se::Object *zOrder, se::Object *cullingMask,
                        se::Object *opacity, se::Object *is3DNode, se::Object *node, se::Object *skew);
    void updateNodeData(std::size_t unitID, const std::array<ArrayMemory, UnitNode::kArrayCount> &arrays);
    void removeNodeData(std::size_t unitID);

    // Null when the unit does not exist.
    UnitNode *getNodeUnit(std::size_t unitID) const;
    // By unit index, null where none exists.
    const std::vector<UnitNode *> &getNodePool() const { return _nodePool; }

    // How many nodes every array of the unit (usage table and header included) has room for; 0 when
    // the matrices cannot be read in place.
    static std::size_t capacityOf(const UnitNode &unit, const UnitCommon &common);

    // The live proxy bound to a node slot, or null. Parents are found here, never through the
    // address scripts can overwrite in the node array.
    NodeProxy *getProxy(std::size_t unitID, std::size_t index) const;
    void registerProxy(NodeProxy *proxy);
    void unregisterProxy(NodeProxy *proxy);

protected:
    // Proxies of a refilled unit bind to its new arrays; those of a removed unit are unbound.
    void onUnitChanged(std::size_t unitID) override;

private:
    static uint64_t keyOf(std::size_t unitID, std::size_t index) { return (uint64_t{unitID} << 32) ^ index; }

    std::vector<UnitNode *> _nodePool;
    std::unordered_map<uint64_t, NodeProxy *> _proxies;
};

} // namespace kelvo::renderer
