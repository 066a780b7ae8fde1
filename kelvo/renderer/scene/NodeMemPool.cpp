#include "kelvo/renderer/scene/NodeMemPool.h"

namespace kelvo::renderer {

namespace {

NodeMemPool *s_instance = nullptr;

} // namespace

ArraySlot &UnitNode::slot(std::size_t i) {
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
    for (UnitNode *unit : _nodePool) {
        delete unit;
    }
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
}

void NodeMemPool::updateNodeData(std::size_t unitID, const std::array<ArrayMemory, UnitNode::kArrayCount> &arrays) {
    bool created = false;
    UnitNode *unit = prepareUnit(_nodePool, unitID, &created);
    if (unit == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < UnitNode::kArrayCount; ++i) {
        unit->slot(i).attach(arrays[i]);
    }
}

void NodeMemPool::removeNodeData(std::size_t unitID) {
    if (unitID >= _nodePool.size() || _nodePool[unitID] == nullptr) {
        return;
    }
    delete _nodePool[unitID];
    _nodePool[unitID] = nullptr;
}

UnitNode *NodeMemPool::getNodeUnit(std::size_t unitID) const {
    return unitID < _nodePool.size() ? _nodePool[unitID] : nullptr;
}

} // namespace kelvo::renderer
