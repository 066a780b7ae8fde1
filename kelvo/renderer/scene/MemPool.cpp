/*
 * Stores per-unit header and usage arrays by unit id, backed either by script objects or by plain
 * memory. Each update finds or creates the unit, attaches both arrays and then reports the change
 * through onUnitChanged.
 */
#include "kelvo/renderer/scene/MemPool.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

#include <algorithm>

namespace kelvo::renderer {

void ArraySlot::attach(se::Object *object) {
    if (object != nullptr && object == _object) {
        return;
    }
    clear();
    if (object == nullptr) {
        return;
    }
    _object = object;
    _object->incRef();
    _object->pin();
    uint8_t *data = nullptr;
    std::size_t length = 0;
    // An object that yields no typed array data stays held, with null data and length 0.
    if (_object->getTypedArrayData(&data, &length)) {
        _data = data;
        _length = length;
    }
}

// Plain memory is not retained, so the caller must keep it alive while attached.
void ArraySlot::attach(ArrayMemory memory) {
    clear();
    _data = memory.data;
    _length = memory.data != nullptr ? memory.length : 0;
}

void ArraySlot::clear() {
    if (_object != nullptr) {
        // Unpinned first, since dropping the reference may free the object.
        _object->unpin();
        _object->decRef();
        _object = nullptr;
    }
    _data = nullptr;
    _length = 0;
}

MemPool::~MemPool() {
    for (UnitCommon *unit : _commonPool) {
        delete unit;
    }
}

UnitCommon *MemPool::prepareCommonUnit(std::size_t unitID) {
    bool created = false;
    UnitCommon *unit = prepareUnit(_commonPool, unitID, &created);
    if (created) {
        _commonList.push_back(unit);
    }
    return unit;
}

void MemPool::updateCommonData(std::size_t unitID, se::Object *header, se::Object *usage) {
    if (UnitCommon *unit = prepareCommonUnit(unitID)) {
        unit->header.attach(header);
        unit->usage.attach(usage);
    }
    onUnitChanged(unitID);
}

void MemPool::updateCommonData(std::size_t unitID, ArrayMemory header, ArrayMemory usage) {
    if (UnitCommon *unit = prepareCommonUnit(unitID)) {
        unit->header.attach(header);
        unit->usage.attach(usage);
    }
    onUnitChanged(unitID);
}

void MemPool::removeCommonData(std::size_t unitID) {
    if (unitID >= _commonPool.size() || _commonPool[unitID] == nullptr) {
        return;
    }
    UnitCommon *unit = _commonPool[unitID];
    // The search always succeeds: prepareCommonUnit lists each unit it creates, and erasing the
    // end iterator would be undefined.
    _commonList.erase(std::find(_commonList.begin(), _commonList.end(), unit));
    _commonPool[unitID] = nullptr;
    delete unit;
    // Reported after the pool entry is null, so getCommonUnit already returns null for this id.
    onUnitChanged(unitID);
}

UnitCommon *MemPool::getCommonUnit(std::size_t unitID) const {
    return unitID < _commonPool.size() ? _commonPool[unitID] : nullptr;
}

} // namespace kelvo::renderer
