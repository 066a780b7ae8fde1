/*
 * Reads and changes single bits of a 32-bit word that lives in memory shared with scripts, and
 * gives the render steps empty defaults. With no such word attached, isDirty answers false and a
 * flag that is enabled is not remembered anywhere.
 */
#include "kelvo/renderer/scene/AssemblerBase.h"

#include <cstring>

namespace kelvo::renderer {

void AssemblerBase::handle(NodeProxy *, ModelBatcher *, Scene *) {}

void AssemblerBase::postHandle(NodeProxy *, ModelBatcher *, Scene *) {}

bool AssemblerBase::isDirty(uint32_t flag) const {
    if (!hasDirtyWord()) {
        return false;
    }
    uint32_t word;
    // Copied bytewise because the array is a plain byte pointer with no promise of 4-byte
    // alignment.
    std::memcpy(&word, _dirty.getData(), sizeof word);
    return (word & flag) != 0;
}

void AssemblerBase::enableDirty(uint32_t flag) {
    if (!hasDirtyWord()) {
        return;
    }
    uint32_t word;
    std::memcpy(&word, _dirty.getData(), sizeof word);
    word |= flag;
    std::memcpy(_dirty.getData(), &word, sizeof word);
}

void AssemblerBase::disableDirty(uint32_t flag) {
    if (!hasDirtyWord()) {
        return;
    }
    uint32_t word;
    std::memcpy(&word, _dirty.getData(), sizeof word);
    // Other bits survive: clearing 0x1 in a word of 0x3 leaves 0x2.
    word &= ~flag;
    std::memcpy(_dirty.getData(), &word, sizeof word);
}

} // namespace kelvo::renderer
