/*
 * Keeps the per-node arrays of each unit and a registry of the proxies that point into them, keyed
 * by unit and index. Replacing or removing a unit's arrays ends in onUnitChanged(), which rebinds
 * that unit's proxies so that none keeps an old address. capacityOf() combines a node unit with
 * its common unit to tell how many nodes all their arrays can hold.
 */
#include "kelvo/renderer/scene/NodeMemPool.h"

#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <algorithm>
#include <vector>

namespace kelvo::renderer {

namespace {

// The pool constructed last; null before the first one and after that pool is destroyed.
NodeMemPool *s_instance = nullptr;

} // namespace

ArraySlot &UnitNode::slot(std::size_t i) {
    // This order must match kElementBytes and the arrays passed to updateNodeData(), which are all
    // paired by position.
    ArraySlot *slots[kArrayCount] = {&dirty,       &trs,     &localMat, &worldMat, &parent, &zOrder,
                                     &cullingMask, &opacity, &is3DNode, &node,     &skew};
    return *slots[i];
}

NodeMemPool *NodeMemPool::getInstance() {
    return s_instance;
}

NodeMemPool::NodeMemPool() {
    s_instance = this;
}

NodeMemPool::~NodeMemPool() {
    // Proxies outliving the pool must not keep pointers into its arrays.
    const auto proxies = _proxies;
    // The walk uses a copy, because a proxy that unregisters itself would erase from the map being
    // iterated.
    for (const auto &entry : proxies) {
        entry.second->onUnitGone();
    }
    _proxies.clear();
    for (UnitNode *unit : _nodePool) {
        delete unit;
    }
    // A pool created later may have taken the instance over, and then it must stay.
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

void NodeMemPool::updateNodeData(std::size_t unitID, se::Object *dirty, se::Object *trs, se::Object *localMat,
                                 se::Object *worldMat, se::Object *parent, se::Object *zOrder, se::Object *cullingMask,
                                 se::Object *opacity, se::Object *is3DNode, se::Object *node, se::Object *skew) {
    bool created = false;
    UnitNode *unit = prepareUnit(_nodePool, unitID, &created);
    if (unit == nullptr) {
        return;
    }
    se::Object *objects[UnitNode::kArrayCount] = {dirty,       trs,     localMat, worldMat, parent, zOrder,
                                                  cullingMask, opacity, is3DNode, node,     skew};
    for (std::size_t i = 0; i < UnitNode::kArrayCount; ++i) {
        unit->slot(i).attach(objects[i]);
    }
    // Proxies are rebound once, after all the slots are attached, so they do not see a mix of old
    // and new arrays.
    onUnitChanged(unitID);
}

void NodeMemPool::updateNodeData(std::size_t unitID, const std::array<ArrayMemory, UnitNode::kArrayCount> &arrays) {
    bool created = false;
    UnitNode *unit = prepareUnit(_nodePool, unitID, &created);
    if (unit == nullptr) {
        return;
    }
    // The memory is not owned, so the caller must keep it alive while the unit refers to it.
    for (std::size_t i = 0; i < UnitNode::kArrayCount; ++i) {
        unit->slot(i).attach(arrays[i]);
    }
    onUnitChanged(unitID);
}

void NodeMemPool::removeNodeData(std::size_t unitID) {
    if (unitID >= _nodePool.size() || _nodePool[unitID] == nullptr) {
        return;
    }
    delete _nodePool[unitID];
    // The entry stays as null so that later units keep their index. It is cleared before the
    // proxies are told, so a lookup during their rebind finds no unit.
    _nodePool[unitID] = nullptr;
    onUnitChanged(unitID);
}

UnitNode *NodeMemPool::getNodeUnit(std::size_t unitID) const {
    return unitID < _nodePool.size() ? _nodePool[unitID] : nullptr;
}

std::size_t NodeMemPool::capacityOf(const UnitNode &unit, const UnitCommon &common) {
    // The header needs two 16-bit values, hence 4 bytes.
    if (common.header.getLength() < 4) {
        return 0;
    }
    const auto aligned = [](const ArraySlot &slot) {
        return reinterpret_cast<std::uintptr_t>(slot.getData()) % alignof(Mat4) == 0;
    };
    // Matrices are used in place, so misaligned storage makes the whole unit unusable. A null
    // array passes this test and brings the capacity to 0 below.
    if (!aligned(unit.localMat) || !aligned(unit.worldMat)) {
        return 0;
    }
    std::size_t capacity = common.usage.getData() != nullptr ? common.usage.getLength() / 4 : 0;
    for (std::size_t i = 0; i < UnitNode::kArrayCount; ++i) {
        const ArraySlot &slot = unit.slot(i);
        // The shortest array decides: a usage table of 400 bytes allows 100 nodes, but an array
        // with room for 64 elements lowers that to 64.
        capacity = std::min(capacity, slot.getData() != nullptr ? slot.getLength() / UnitNode::kElementBytes[i] : 0);
    }
    return capacity;
}

NodeProxy *NodeMemPool::getProxy(std::size_t unitID, std::size_t index) const {
    auto found = _proxies.find(keyOf(unitID, index));
    return found != _proxies.end() ? found->second : nullptr;
}

void NodeMemPool::registerProxy(NodeProxy *proxy) {
    // A later proxy for the same unit and index replaces the earlier one.
    _proxies[keyOf(proxy->getUnitID(), proxy->getIndex())] = proxy;
}

void NodeMemPool::unregisterProxy(NodeProxy *proxy) {
    auto found = _proxies.find(keyOf(proxy->getUnitID(), proxy->getIndex()));
    // A replaced proxy must not remove its successor, so the entry goes only if it is still this
    // proxy. The lookup uses the proxy's present unit and index, so call this before they change.
    if (found != _proxies.end() && found->second == proxy) {
        _proxies.erase(found);
    }
}

void NodeMemPool::onUnitChanged(std::size_t unitID) {
    // The proxies are collected first, since rebind() could alter the registry during the walk.
    // Each call scans the proxies of all units.
    std::vector<NodeProxy *> affected;
    for (const auto &entry : _proxies) {
        if (entry.second->getUnitID() == unitID) {
            affected.push_back(entry.second);
        }
    }
    for (NodeProxy *proxy : affected) {
        proxy->rebind();
    }
}

} // namespace kelvo::renderer
