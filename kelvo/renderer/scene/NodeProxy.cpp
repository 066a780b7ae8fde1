#include "kelvo/renderer/scene/NodeProxy.h"

#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/scene/NodeMemPool.h"

#include <algorithm>

namespace kelvo::renderer {

namespace {

Quaternion rotationOf(const NodeProxy::TRS &trs) {
    return Quaternion(trs.qx, trs.qy, trs.qz, trs.qw);
}

// Matrices are read and written as Mat4, which needs 16-byte alignment.
bool aligned16(const ArraySlot &slot) {
    return reinterpret_cast<std::uintptr_t>(slot.getData()) % alignof(Mat4) == 0;
}

} // namespace

NodeProxy::NodeProxy(std::size_t unitID, std::size_t index, const std::string &id, const std::string &name)
    : _id(id), _name(name), _unitID(unitID), _index(index) {
    NodeMemPool *pool = NodeMemPool::getInstance();
    UnitNode *unit = pool != nullptr ? pool->getNodeUnit(unitID) : nullptr;
    UnitCommon *common = pool != nullptr ? pool->getCommonUnit(unitID) : nullptr;
    if (unit == nullptr || common == nullptr) {
        rendererLog("E/renderer: NodeProxy %s: unit %zu has no node or common data, the node stays unbound.\n",
                    id.c_str(), unitID);
        return;
    }
    bool fits = common->usage.holds(index, 4) && aligned16(unit->localMat) && aligned16(unit->worldMat);
    for (std::size_t i = 0; i < UnitNode::kArrayCount && fits; ++i) {
        fits = unit->slot(i).holds(index, UnitNode::kElementBytes[i]);
    }
    if (!fits) {
        rendererLog("E/renderer: NodeProxy %s: index %zu does not fit the arrays of unit %zu, the node stays "
                    "unbound.\n",
                    id.c_str(), index, unitID);
        return;
    }

    _dirty = reinterpret_cast<uint32_t *>(unit->dirty.getData() + 4 * index);
    _trs = reinterpret_cast<TRS *>(unit->trs.getData() + 40 * index);
    _localMat = reinterpret_cast<Mat4 *>(unit->localMat.getData() + 64 * index);
    _worldMat = reinterpret_cast<Mat4 *>(unit->worldMat.getData() + 64 * index);
    _parentInfo = reinterpret_cast<uint32_t *>(unit->parent.getData() + 8 * index);
    _localZOrder = reinterpret_cast<int32_t *>(unit->zOrder.getData() + 4 * index);
    _cullingMask = reinterpret_cast<int32_t *>(unit->cullingMask.getData() + 4 * index);
    _opacity = unit->opacity.getData() + index;
    _is3DNode = unit->is3DNode.getData() + index;
    _skew = reinterpret_cast<float *>(unit->skew.getData() + 8 * index);
    _usage = reinterpret_cast<uint32_t *>(common->usage.getData() + 4 * index);

    *_dirty &= ~SPRITE_ASSEMBLER;
    _parentInfo[0] = NO_PARENT;
    _parentInfo[1] = NO_PARENT;
    *reinterpret_cast<NodeProxy **>(unit->node.getData() + 8 * index) = this;
}

NodeProxy::~NodeProxy() {
    for (NodeProxy *child : _children) {
        child->_parent = nullptr;
        child->release();
    }
    _children.clear();
}

void NodeProxy::unbind() {
    _dirty = nullptr;
    _trs = nullptr;
    _localMat = nullptr;
    _worldMat = nullptr;
    _parentInfo = nullptr;
    _localZOrder = nullptr;
    _cullingMask = nullptr;
    _opacity = nullptr;
    _is3DNode = nullptr;
    _skew = nullptr;
}

void NodeProxy::addChild(NodeProxy *child) {
    if (child == nullptr || child->_parent != nullptr) {
        return;
    }
    for (const NodeProxy *node = this; node != nullptr; node = node->_parent) {
        if (node == child) {
            return;
        }
    }
    if (_children.empty()) {
        _children.reserve(4);
    }
    child->retain();
    _children.push_back(child);
    child->_parent = this;
}

void NodeProxy::removeChild(NodeProxy *child) {
    auto found = std::find(_children.begin(), _children.end(), child);
    if (found == _children.end()) {
        return;
    }
    _children.erase(found);
    child->_parent = nullptr;
    child->release();
}

void NodeProxy::getPosition(Vec3 *out) const {
    if (_trs == nullptr) {
        *out = Vec3();
        return;
    }
    *out = Vec3(_trs->x, _trs->y, _trs->z);
}

void NodeProxy::computeWorldPosition(Vec3 *out) const {
    getPosition(out);
    for (const NodeProxy *node = _parent; node != nullptr; node = node->_parent) {
        if (node->_trs == nullptr) {
            continue;
        }
        const TRS &trs = *node->_trs;
        out->multiply(Vec3(trs.sx, trs.sy, trs.sz));
        out->transformQuat(rotationOf(trs));
        *out = Vec3(out->x + trs.x, out->y + trs.y, out->z + trs.z);
    }
}

void NodeProxy::computeWorldRotTrans(Mat4 *out) const {
    Vec3 position;
    getPosition(&position);
    Quaternion rotation = _trs != nullptr ? rotationOf(*_trs) : Quaternion();
    for (const NodeProxy *node = _parent; node != nullptr; node = node->_parent) {
        if (node->_trs == nullptr) {
            continue;
        }
        const TRS &trs = *node->_trs;
        position.multiply(Vec3(trs.sx, trs.sy, trs.sz));
        const Quaternion parentRotation = rotationOf(trs);
        position.transformQuat(parentRotation);
        position = Vec3(position.x + trs.x, position.y + trs.y, position.z + trs.z);
        // The parent's rotation applies after the child's own: world = parent × local.
        Quaternion world = parentRotation;
        world.multiply(rotation);
        rotation = world;
    }
    Mat4::createTranslation(position, out);
    out->rotate(rotation);
}

} // namespace kelvo::renderer
