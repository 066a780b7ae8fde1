#pragma once
// Units of node data that scripts share with native code as typed arrays: the common arrays of each
// unit (header and usage table) held by MemPool. Main thread only; the render flow's worker reads and
// writes array contents in place, never the slots.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace se {
class Object;
}

namespace kelvo::renderer {

// Plain memory handed in instead of a script array (native callers and tests); not owned.
struct ArrayMemory {
    uint8_t *data = nullptr;
    std::size_t length = 0;
};

// One shared array: the script typed array (rooted and counted while held) or plain memory, with the
// address and byte length of its contents.
class ArraySlot {
public:
    ArraySlot() = default;
    ~ArraySlot() { clear(); }
    ArraySlot(const ArraySlot &) = delete;
    ArraySlot &operator=(const ArraySlot &) = delete;

    // The object already held changes nothing; null empties the slot.
    void attach(se::Object *object);
    void attach(ArrayMemory memory);
    void clear();

    se::Object *getObject() const { return _object; }
    uint8_t *getData() const { return _data; }
    std::size_t getLength() const { return _length; }
    // True when element `index` of `elementBytes` bytes lies inside the array.
    bool holds(std::size_t index, std::size_t elementBytes) const {
        return _data != nullptr && index < _length / elementBytes;
    }

private:
    se::Object *_object = nullptr;
    uint8_t *_data = nullptr;
    std::size_t _length = 0;
};

class UnitBase {
public:
    std::size_t unitID = 0;
};

class UnitCommon : public UnitBase {
public:
    ArraySlot header; // 16-bit values; the render flow skips the unit while the second is 0
    ArraySlot usage;  // 4 bytes per node; the node is skipped while its second 16-bit value is 0
};

class MemPool {
public:
    MemPool() = default;
    virtual ~MemPool();
    MemPool(const MemPool &) = delete;
    MemPool &operator=(const MemPool &) = delete;

    // unitID equal to the unit count appends a unit, a smaller one refills (or recreates) that unit,
    // a larger one is ignored.
    void updateCommonData(std::size_t unitID, se::Object *header, se::Object *usage);
    void updateCommonData(std::size_t unitID, ArrayMemory header, ArrayMemory usage);
    void removeCommonData(std::size_t unitID);

    // Null when the unit does not exist.
    UnitCommon *getCommonUnit(std::size_t unitID) const;
    // The live units in the order they were created.
    const std::vector<UnitCommon *> &getCommonList() const { return _commonList; }

protected:
    // After a unit's arrays were replaced or removed: what points into them must follow.
    virtual void onUnitChanged(std::size_t) {}

private:
    UnitCommon *prepareCommonUnit(std::size_t unitID);

    std::vector<UnitCommon *> _commonPool; // by unit index, null where none exists
    std::vector<UnitCommon *> _commonList;
};

// The slot rule shared by the unit vectors: append at the end, refill or recreate below it, null above.
template <class Unit> Unit *prepareUnit(std::vector<Unit *> &units, std::size_t unitID, bool *created) {
    *created = false;
    if (unitID > units.size()) {
        return nullptr;
    }
    if (unitID == units.size()) {
        units.push_back(nullptr);
    }
    if (units[unitID] == nullptr) {
        units[unitID] = new Unit();
        units[unitID]->unitID = unitID;
        *created = true;
    }
    return units[unitID];
}

} // namespace kelvo::renderer
