/*
 * Binds a proxy to one node's slots in the shared unit arrays and keeps it in a tree of retained
 * children and raw parent pointers. The render flow holds level entries made of raw pointers to
 * those slots and to each node's real opacity. So an entry is taken out before its pointers
 * change, and refreshLevel makes it again for the whole subtree afterwards. Drawing goes down the
 * same tree in one of two ways: render uses values already computed, while visit refreshes
 * opacity, local matrix and world matrix, in that order, before the assembler and the children
 * run.
 */
#include "kelvo/renderer/scene/NodeProxy.h"

#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/scene/AssemblerBase.h"
#include "kelvo/renderer/scene/AssemblerSprite.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/NodeTransform.h"
#include "kelvo/renderer/scene/RenderFlow.h"

#include <algorithm>
#include <cmath>

namespace kelvo::renderer {

namespace {

// Children fetched ahead of the one walked.
constexpr std::size_t kPrefetchAhead = 8;

Quaternion rotationOf(const NodeProxy::TRS &trs) {
    return Quaternion(trs.qx, trs.qy, trs.qz, trs.qw);
}

} // namespace

// A proxy that cannot bind never joins the pool, so _registeredPool stays null and leavePool has
// nothing to undo. A bound one is registered but has no level entry yet; the first refreshLevel,
// usually through notifyUpdateParent, makes it.
NodeProxy::NodeProxy(std::size_t unitID, std::size_t index, const std::string &id, const std::string &name)
    : traverseHandle(&NodeProxy::render), _id(id), _name(name), _unitID(unitID), _index(index) {
    if (!bind(true)) {
        return;
    }
    *_dirty &= ~SPRITE_ASSEMBLER;
    _parentInfo[0] = NO_PARENT;
    _parentInfo[1] = NO_PARENT;
    _registeredPool = NodeMemPool::getInstance();
    _registeredPool->registerProxy(this);
}

// Starts from all null pointers, so each failure path leaves the proxy wholly unbound. isBound
// looks at _dirty alone, which is enough only because the pointers are set together or not at all.
bool NodeProxy::bind(bool report) {
    unbind();
    NodeMemPool *pool = NodeMemPool::getInstance();
    UnitNode *unit = pool != nullptr ? pool->getNodeUnit(_unitID) : nullptr;
    UnitCommon *common = pool != nullptr ? pool->getCommonUnit(_unitID) : nullptr;
    if (unit == nullptr || common == nullptr) {
        if (report) {
            rendererLog("E/renderer: NodeProxy %s: unit %zu has no node or common data, the node stays unbound.\n",
                        _id.c_str(), _unitID);
        }
        return false;
    }
    // One check covers all the arrays, since capacityOf counts the nodes that every one of them
    // has room for. A capacity of 0 rejects each index.
    if (_index >= NodeMemPool::capacityOf(*unit, *common)) {
        if (report) {
            rendererLog("E/renderer: NodeProxy %s: index %zu does not fit the arrays of unit %zu, the node stays "
                        "unbound.\n",
                        _id.c_str(), _index, _unitID);
        }
        return false;
    }
    // Byte offsets are the index times the element size: node 3 has its dirty word at byte 12, its
    // TRS record at 120, its matrices at 192 and its opacity at 3.
    const std::size_t index = _index;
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
    *reinterpret_cast<NodeProxy **>(unit->node.getData() + 8 * index) = this;
    return true;
}

// Leaving the level comes first because the entry points at this object's _realOpacity and is
// looked up by _worldMat.
NodeProxy::~NodeProxy() {
    leaveLevel();
    leavePool();
    clearAssembler();
    for (NodeProxy *child : _children) {
        // The parent link is cleared before refreshLevel, which then files the child at level 0
        // without pointers into this node. The release comes last, as it may delete the child.
        child->_parent = nullptr;
        // Their entries read this node's opacity and matrix.
        child->refreshLevel();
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
    _usage = nullptr;
}

// Changes only the tree: the child's level entry still describes its old place until refreshLevel
// is called on it.
void NodeProxy::addChild(NodeProxy *child) {
    if (child == nullptr || child->_parent != nullptr) {
        return;
    }
    // Climbing from this node to the root keeps the tree free of cycles. With one, the ancestor
    // loops and the walk in refreshLevel would never end.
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

// The release may delete the child, so a caller that goes on using it must hold its own reference,
// as notifyUpdateParent and destroyImmediately do.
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

// Carries the point outwards one ancestor at a time: scale, then rotate, then translate. A node at
// x = 1 under an unrotated parent at x = 10 with scale 2 ends at 1 × 2 + 10 = 12. An unbound
// ancestor is passed over as if it were the identity.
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

// Ancestor scales move the position but never enter the rotation, so the result holds no scale
// even though the distances in it are scaled.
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

// The entry must go while _worldMat still has the old address, because that is what leaveLevel
// hands to the flow. The refresh also runs when the binding was just lost, since the children then
// have to become roots; a proxy unbound before and after needs nothing.
void NodeProxy::rebind() {
    const bool wasBound = isBound();
    leaveLevel();
    bind(false);
    if (isBound() || wasBound) {
        refreshLevel();
    }
}

// The pool pointer is dropped first, so the destructor will not call back into a pool that is
// gone. Once this proxy is unbound, refreshing the children files them at level 0.
void NodeProxy::onUnitGone() {
    _registeredPool = nullptr;
    leaveLevel();
    unbind();
    for (NodeProxy *child : _children) {
        child->refreshLevel();
    }
}

void NodeProxy::notifyUpdateParent() {
    if (!isBound()) {
        return;
    }
    NodeProxy *parent = nullptr;
    if (_parentInfo[1] != NO_PARENT) {
        NodeMemPool *pool = NodeMemPool::getInstance();
        parent = pool != nullptr ? pool->getProxy(_parentInfo[0], _parentInfo[1]) : nullptr;
        // Only an unchanged, existing parent ends the call here. A node without a parent goes on
        // to refreshLevel, which is how a root gets its first level entry.
        if (parent != nullptr && parent == _parent) {
            return;
        }
    }
    // Retained across the move: the old parent may hold the last reference.
    retain();
    if (_parent != nullptr) {
        _parent->removeChild(this);
    }
    // If the named parent lies in this node's own subtree, addChild ignores it, and the node stays
    // without a parent and is filed as a root.
    if (parent != nullptr) {
        parent->addChild(this);
    }
    refreshLevel();
    release();
}

void NodeProxy::leavePool() {
    // The pool it joined, which need not be the one in force now: a proxy the joined pool kept
    // after the proxy's end would be called back from that pool's destructor.
    if (_registeredPool != nullptr) {
        _registeredPool->unregisterProxy(this);
        _registeredPool = nullptr;
    }
}

// Needs _level and _worldMat as they were when the entry was made, so it has to run before either
// is changed. Repeated calls do nothing.
void NodeProxy::leaveLevel() {
    if (!_inLevel) {
        return;
    }
    if (RenderFlow *flow = RenderFlow::getInstance()) {
        flow->removeNodeFromLevel(_level, _worldMat);
    }
    _inLevel = false;
}

// A node's level is set before its children are popped, so each child can take its parent's level
// plus one: a node at level 2 puts its children at 3. An unbound node gets no entry, and its
// children start again at level 0.
void NodeProxy::refreshLevel() {
    RenderFlow *flow = RenderFlow::getInstance();
    if (flow == nullptr) {
        return;
    }
    // Iterative: deep trees must not exhaust the stack.
    std::vector<NodeProxy *> pending{this};
    while (!pending.empty()) {
        NodeProxy *node = pending.back();
        pending.pop_back();
        node->leaveLevel();
        if (node->isBound()) {
            const NodeProxy *parent = node->_parent != nullptr && node->_parent->isBound() ? node->_parent : nullptr;
            node->_level = parent != nullptr ? parent->_level + 1 : 0;
            NodeLevelEntry entry;
            entry.dirty = node->_dirty;
            if (parent != nullptr) {
                entry.parentDirty = parent->_dirty;
                entry.parentWorld = parent->_worldMat;
                // This points into the parent proxy itself, not into a unit array, so the
                // children's entries must be made again before the parent object goes away.
                entry.parentRealOpacity = const_cast<uint8_t *>(&parent->_realOpacity);
            }
            entry.local = node->_localMat;
            entry.world = node->_worldMat;
            entry.opacity = node->_opacity;
            entry.realOpacity = &node->_realOpacity;
            flow->addNodeToLevel(node->_level, entry);
            node->_inLevel = true;
        }
        // Pushed last to first, so the first child is popped first and entries are added in child
        // order.
        for (auto it = node->_children.rbegin(); it != node->_children.rend(); ++it) {
            pending.push_back(*it);
        }
    }
}

// The extra reference keeps the object alive when removeChild drops the last one. The level and
// the assembler go before unbind, because the first needs _worldMat and the second clears its bit
// in the dirty word.
void NodeProxy::destroyImmediately() {
    retain();
    if (_parent != nullptr) {
        _parent->removeChild(this);
    }
    leaveLevel();
    leavePool();
    clearAssembler();
    _level = NO_LEVEL;
    unbind();
    for (NodeProxy *child : _children) {
        child->refreshLevel();
    }
    release();
}

void NodeProxy::setAssembler(AssemblerBase *assembler) {
    if (assembler == _assembler) {
        return;
    }
    if (assembler == nullptr) {
        clearAssembler();
        return;
    }
    // The new assembler is retained before the old one is released, so it survives even if the old
    // one held the last reference to it.
    assembler->retain();
    if (_assembler != nullptr) {
        _assembler->release();
    }
    _assembler = assembler;
    if (_dirty != nullptr) {
        if (dynamic_cast<AssemblerSprite *>(assembler) != nullptr) {
            *_dirty |= SPRITE_ASSEMBLER;
        } else {
            *_dirty &= ~SPRITE_ASSEMBLER;
        }
    }
}

void NodeProxy::clearAssembler() {
    if (_assembler != nullptr) {
        // The field is emptied before the release, so code run by that release cannot reach the
        // old assembler through this node.
        std::exchange(_assembler, nullptr)->release();
    }
    if (_dirty != nullptr) {
        *_dirty &= ~SPRITE_ASSEMBLER;
    }
}

void NodeProxy::switchTraverseToRender() {
    traverseHandle = &NodeProxy::render;
}

void NodeProxy::switchTraverseToVisit() {
    // The cast picks the static overload, as visit also names a member function. The handle
    // matters only to a parent walked by render; a parent walked by visit visits its children
    // whatever their handle says.
    traverseHandle = static_cast<TraverseHandle>(&NodeProxy::visit);
}

void NodeProxy::sortChildrenByZ() {
    if (_dirty == nullptr || (*_dirty & CHILDREN_ORDER) == 0) {
        return;
    }
    // An unbound child counts as z-order 0, so children with 3, unbound and -1 end up as -1,
    // unbound, 3.
    const auto zOf = [](const NodeProxy *node) { return node->_localZOrder != nullptr ? *node->_localZOrder : 0; };
    std::sort(_children.begin(), _children.end(),
              [&zOf](const NodeProxy *a, const NodeProxy *b) { return zOf(a) < zOf(b); });
    *_dirty &= ~CHILDREN_ORDER;
}

NodeProxy *NodeProxy::findChildById(const std::string &id) const {
    for (NodeProxy *child : _children) {
        if (child->_id == id) {
            return child;
        }
    }
    return nullptr;
}

// The parent must have been refreshed first, since its real opacity and its OPACITY_CHANGED bit
// are read here. The product is cut to a whole number: parent 128 and own 200 give 25600 / 255 =
// 100.39, stored as 100. OPACITY_CHANGED stays set on this node so that its children follow.
void NodeProxy::refreshRealOpacity() {
    if (_dirty == nullptr) {
        return;
    }
    const NodeProxy *parent = _parent != nullptr && _parent->isBound() ? _parent : nullptr;
    bool changed = false;
    if (parent != nullptr) {
        if ((*_dirty & OPACITY) || (*parent->_dirty & OPACITY_CHANGED)) {
            _realOpacity = static_cast<uint8_t>(static_cast<float>(parent->_realOpacity) * *_opacity / 255.0f);
            changed = true;
        }
    } else if (*_dirty & OPACITY) {
        _realOpacity = *_opacity;
        changed = true;
    }
    if (changed) {
        *_dirty = (*_dirty & ~OPACITY) | OPACITY_CHANGED;
    }
}

void NodeProxy::refreshLocalMatrix() {
    if (_dirty == nullptr) {
        return;
    }
    // Skew alone is enough to rebuild the matrix on each call, whether or not LOCAL_TRANSFORM is
    // set.
    const bool skewed = std::fabs(_skew[0]) > 1e-6f || std::fabs(_skew[1]) > 1e-6f;
    if (!skewed && (*_dirty & LOCAL_TRANSFORM) == 0) {
        return;
    }
    // Composing afresh from the TRS record keeps the shear below from piling up on that of the
    // previous call.
    composeLocalMatrix(reinterpret_cast<const float *>(_trs), *_is3DNode != 0, _localMat);
    if (skewed) {
        float *m = _localMat->m;
        const float a = std::tan(_skew[0] * 0.017453292f);
        const float b = std::tan(_skew[1] * 0.017453292f);
        // The four values are saved because each one is still needed after its element has been
        // overwritten. On an identity matrix, a first skew of 45 degrees gives a = 1 and turns
        // m[4] from 0 into 1.
        const float m0 = m[0], m1 = m[1], m4 = m[4], m5 = m[5];
        m[0] = m0 + m4 * b;
        m[1] = m1 + m5 * b;
        m[4] = m4 + m0 * a;
        m[5] = m5 + m1 * a;
    }
    *_dirty = (*_dirty & ~LOCAL_TRANSFORM) | WORLD_TRANSFORM;
}

// Reads the local matrix, so refreshLocalMatrix has to run before it. A parent's WORLD_CHANGED bit
// forces the product even when this node itself did not move, and setting the same bit here passes
// the change on to the children.
void NodeProxy::refreshWorldMatrix() {
    if (_dirty == nullptr) {
        return;
    }
    const NodeProxy *parent = _parent != nullptr && _parent->isBound() ? _parent : nullptr;
    bool changed = false;
    if (parent != nullptr) {
        if ((*_dirty & WORLD_TRANSFORM) || (*parent->_dirty & WORLD_CHANGED)) {
            Mat4::multiply(*parent->_worldMat, *_localMat, _worldMat);
            changed = true;
        }
    } else if (*_dirty & WORLD_TRANSFORM) {
        *_worldMat = *_localMat;
        changed = true;
    }
    if (changed) {
        *_dirty = (*_dirty & ~WORLD_TRANSFORM) | WORLD_CHANGED;
    }
}

// Clearing WORLD_TRANSFORM keeps a later refreshWorldMatrix from replacing this result, unless the
// parent reports a changed world matrix.
void NodeProxy::applyParentMatrix(const Mat4 &matrix) {
    if (_dirty == nullptr) {
        return;
    }
    Mat4::multiply(matrix, *_localMat, _worldMat);
    *_dirty = (*_dirty & ~WORLD_TRANSFORM) | WORLD_CHANGED;
}

// The caller must have checked that the node is bound, as the dirty word is read at once. The
// later null checks allow for an assembler or child call that unbinds this node.
template <class Walk> void NodeProxy::walkAssemblerAndChildren(ModelBatcher *batcher, Scene *scene, Walk walk) {
    const uint8_t renderFlag = (*_dirty & RENDER) != 0 ? 1 : 0;
    // When the RENDER bit differs from the last walk, in either direction, the assembler's opacity
    // is marked dirty before it is asked to draw.
    if (renderFlag != lastRenderFlag) {
        if (_assembler != nullptr) {
            _assembler->enableDirty(AssemblerBase::kOpacityDirty);
        }
        lastRenderFlag = renderFlag;
    }
    if (renderFlag != 0 && _assembler != nullptr) {
        _assembler->handle(this, batcher, scene);
    }
    if (_dirty != nullptr && (*_dirty & CHILDREN_ORDER) != 0) {
        sortChildrenByZ();
    }
    // An index and a size read anew each round stay valid if a call below changes _children, where
    // an iterator might not.
    for (std::size_t i = 0; i < _children.size(); ++i) {
        // Children are scattered over the heap and the matrix passes have pushed them out of the
        // cache: fetching a few ahead overlaps their misses instead of waiting for each in turn.
        // Half-way there the child's line has come in, and with it where its assembler is.
        if (i + kPrefetchAhead < _children.size()) {
            __builtin_prefetch(_children[i + kPrefetchAhead]);
        }
        if (i + kPrefetchAhead / 2 < _children.size()) {
            if (const AssemblerBase *assembler = _children[i + kPrefetchAhead / 2]->_assembler) {
                __builtin_prefetch(assembler);
            }
        }
        walk(_children[i]);
    }
    // Runs after the whole subtree, and does not depend on the RENDER bit.
    if (_assembler != nullptr && _dirty != nullptr && (*_dirty & POST_RENDER) != 0) {
        _assembler->postHandle(this, batcher, scene);
    }
}

// Keeps the same conditions as render, so both paths leave the same state. With no children there
// is nothing to sort, and the order bit is simply cleared.
inline void NodeProxy::renderWithoutDrawing() {
    if (visitEnabled == 0 || _realOpacity == 0 || _dirty == nullptr) {
        return;
    }
    const uint32_t flags = *_dirty;
    lastRenderFlag = (flags & RENDER) != 0 ? 1 : 0;
    if ((flags & CHILDREN_ORDER) != 0) {
        *_dirty = flags & ~CHILDREN_ORDER;
    }
}

// A real opacity of 0 skips the whole subtree, not just this node.
void NodeProxy::render(NodeProxy *node, ModelBatcher *batcher, Scene *scene) {
    if (node->visitEnabled == 0 || node->_realOpacity == 0 || !node->isBound()) {
        return;
    }
    node->walkAssemblerAndChildren(batcher, scene, [batcher, scene](NodeProxy *child) {
        // Read once: the call may switch the child's own traverse function.
        const TraverseHandle traverse = child->traverseHandle;
        // The shortcut needs all three conditions: another handle, an assembler or a single child
        // calls for the full walk. A null handle skips the child together with its subtree.
        if (traverse == &NodeProxy::render && child->_assembler == nullptr && child->_children.empty()) {
            child->renderWithoutDrawing();
        } else if (traverse) {
            traverse(child, batcher, scene);
        }
    });
}

void NodeProxy::visit(NodeProxy *node, ModelBatcher *batcher, Scene *scene) {
    if (node->visitEnabled == 0 || !node->isBound()) {
        return;
    }
    // Opacity comes first so that an invisible node costs no matrix work; its transform bits stay
    // set for a later visit.
    node->refreshRealOpacity();
    if (node->_realOpacity == 0) {
        return;
    }
    node->refreshLocalMatrix();
    // The local refresh above sets WORLD_TRANSFORM, which this step uses up, so their order
    // matters. With worldRefreshEnabled at 0 the world matrix stays as it was, for instance as
    // applyParentMatrix left it.
    if (node->worldRefreshEnabled != 0) {
        node->refreshWorldMatrix();
    }
    node->walkAssemblerAndChildren(batcher, scene,
                                   [batcher, scene](NodeProxy *child) { NodeProxy::visit(child, batcher, scene); });
}

} // namespace kelvo::renderer
