#pragma once
// The native mirror of one script node: pointers to the node's slots in the shared unit arrays, its
// parent and children, and the world transform computed from its records. Main thread only; the
// render flow's worker writes matrices, opacity and flags through the slot pointers.
#include "kelvo/base/Ref.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec3.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo::renderer {

class AssemblerBase;
class ModelBatcher;
class NodeMemPool;
class Scene;

// Aligned to a cache line: what the walk reads of a child then sits in one line.
class alignas(64) NodeProxy : public Ref {
public:
    // A plain function: the walk reads it once per child, and a std::function cost a clone per call.
    using TraverseHandle = void (*)(NodeProxy *, ModelBatcher *, Scene *);

    // The node record of one node: 10 floats in the TRS array.
    struct TRS {
        float x, y, z;
        float qx, qy, qz, qw;
        float sx, sy, sz;
    };

    // Bit values of the dirty word.
    static constexpr uint32_t LOCAL_TRANSFORM = 1u << 2;
    static constexpr uint32_t WORLD_TRANSFORM = 1u << 3;
    static constexpr uint32_t OPACITY = 1u << 5;
    static constexpr uint32_t RENDER = 1u << 7;
    static constexpr uint32_t POST_RENDER = 1u << 9;
    static constexpr uint32_t SPRITE_ASSEMBLER = 1u << 28;
    static constexpr uint32_t CHILDREN_ORDER = 1u << 29;
    static constexpr uint32_t WORLD_CHANGED = 1u << 30;
    static constexpr uint32_t OPACITY_CHANGED = 1u << 31;

    static constexpr uint32_t NO_PARENT = 0xFFFFFFFFu;
    // The level of a destroyed proxy.
    static constexpr uint64_t NO_LEVEL = 0xFFFFFFFFu;

    // Binds to node `index` of unit `unitID` of the node pool in force. A unit without node or common
    // data, or an index past any of its arrays, leaves the proxy unbound (with an error line): it
    // then reads as a node at the origin and writes nothing.
    NodeProxy(std::size_t unitID, std::size_t index, const std::string &id, const std::string &name);
    ~NodeProxy() override;

    bool isBound() const { return _dirty != nullptr; }

    // Follows the node's parent entry to the parent proxy of that slot, then moves the node and its
    // subtree to their levels in the render flow. An entry naming no live proxy means no parent.
    void notifyUpdateParent();
    // Leaves the parent and the render flow's levels, drops the assembler and the slot pointers.
    // The children still name it as their parent and become roots of their own levels.
    void destroyImmediately();
    // The node's entry in the render flow's levels, and those of its subtree, made again.
    void refreshLevel();
    // Binds to the slot again after its unit's arrays changed (unbound when they no longer fit).
    void rebind();
    // The pool in force goes away: every slot pointer is dropped.
    void onUnitGone();
    uint64_t getLevel() const { return _level; }

    // A sprite assembler sets bit 28 of the dirty word, any other (or none) clears it.
    void setAssembler(AssemblerBase *assembler);
    void clearAssembler();
    AssemblerBase *getAssembler() const { return _assembler; }

    void enableVisit() { visitEnabled = 1; }
    void disableVisit() { visitEnabled = 0; }
    void switchTraverseToRender();
    void switchTraverseToVisit();

    // The two traverse functions: render uses the values the render flow computed; visit computes
    // the node's opacity and matrices itself (with skew) on the way down.
    static void render(NodeProxy *node, ModelBatcher *batcher, Scene *scene);
    static void visit(NodeProxy *node, ModelBatcher *batcher, Scene *scene);
    void visit(ModelBatcher *batcher, Scene *scene) { visit(this, batcher, scene); }

    void refreshRealOpacity();
    void refreshLocalMatrix();
    void refreshWorldMatrix();
    // world = matrix × local.
    void applyParentMatrix(const Mat4 &matrix);
    // Sorts the children by ascending z-order when bit 29 asks for it.
    void sortChildrenByZ();
    // A direct child, or null.
    NodeProxy *findChildById(const std::string &id) const;
    // The dirty word, 0 while unbound.
    uint32_t getDirtyFlag() const { return _dirty != nullptr ? *_dirty : 0; }

    // Ignored for null, a child that has a parent, this node or one of its ancestors.
    void addChild(NodeProxy *child);
    void removeChild(NodeProxy *child);
    NodeProxy *getParent() const { return _parent; }
    const std::vector<NodeProxy *> &getChildren() const { return _children; }

    // The position of the TRS record.
    void getPosition(Vec3 *out) const;
    // World position and rotation-translation (no scale) from the TRS records of the node and its
    // ancestors; matrices and skew are not read.
    void computeWorldPosition(Vec3 *out) const;
    void computeWorldRotTrans(Mat4 *out) const;

    const std::string &getID() const { return _id; }
    const std::string &getName() const { return _name; }
    void setName(const std::string &name) { _name = name; }
    std::size_t getUnitID() const { return _unitID; }
    std::size_t getIndex() const { return _index; }

    // Slot pointers; all null while unbound.
    uint32_t *getDirty() const { return _dirty; }
    TRS *getTRS() const { return _trs; }
    Mat4 *getLocalMatrix() const { return _localMat; }
    Mat4 *getWorldMatrix() const { return _worldMat; }
    uint32_t *getParentInfo() const { return _parentInfo; }
    int32_t *getLocalZOrder() const { return _localZOrder; }
    int32_t *getCullingMask() const { return _cullingMask; }
    uint8_t *getOpacity() const { return _opacity; }
    uint8_t *getIs3DNode() const { return _is3DNode; }
    float *getSkew() const { return _skew; }
    uint32_t *getUsage() const { return _usage; }

    uint8_t getRealOpacity() const { return _realOpacity; }
    int32_t getCullingMaskValue() const { return _cullingMask != nullptr ? *_cullingMask : 0; }

    // Traversal state used by the render flow. The walk reads these flags and the fields up to
    // traverseHandle for every child, so they come first and fill the object's first line (the flags
    // sit in the tail padding of Ref).
    uint8_t visitEnabled = 1;
    uint8_t worldRefreshEnabled = 1;
    uint8_t lastRenderFlag = 0;

protected:
    uint8_t _realOpacity = 255;
    uint32_t *_dirty = nullptr;
    AssemblerBase *_assembler = nullptr; // retained
    std::vector<NodeProxy *> _children;  // retained

public:
    TraverseHandle traverseHandle;

protected:
    void unbind();
    // Points the slot pointers at node `_index` of the unit; false (pointers null) when it does not fit.
    bool bind(bool report);
    void leaveLevel();
    void leavePool();
    // The render walk of a node without assembler and children, which draws nothing: of it only the
    // render flag it saw and the cleared children-order bit are left, kept here without the call.
    void renderWithoutDrawing();
    // Runs the assembler and the children, with each child walked by `walk`.
    template <class Walk> void walkAssemblerAndChildren(ModelBatcher *batcher, Scene *scene, Walk walk);

    std::string _id;
    std::string _name;
    uint64_t _level = 0;

    TRS *_trs = nullptr;
    Mat4 *_localMat = nullptr;
    Mat4 *_worldMat = nullptr;
    uint32_t *_parentInfo = nullptr;
    int32_t *_localZOrder = nullptr;
    int32_t *_cullingMask = nullptr;
    uint8_t *_opacity = nullptr;
    uint8_t *_is3DNode = nullptr;
    float *_skew = nullptr;

    std::size_t _unitID = 0;
    std::size_t _index = 0;
    uint32_t *_usage = nullptr;

    NodeProxy *_parent = nullptr;           // not retained
    bool _inLevel = false;                  // an entry of this node is in the render flow's levels
    NodeMemPool *_registeredPool = nullptr; // the pool holding this proxy; cleared by its destructor
};

} // namespace kelvo::renderer
