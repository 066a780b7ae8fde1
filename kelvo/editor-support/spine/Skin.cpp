/*
 * Keeps, for each slot index, a list of names with their attachments, and takes one reference on
 * each attachment it stores. addSkin and copySkin also go through addAttachment, so counting and
 * the replacing of a key happen in one place; removeAttachment and the destructor give the
 * references back. Lookups scan one slot's list by name and treat an index beyond the table as
 * having no entries. attachAll uses the same keys to move a live skeleton from one skin to
 * another.
 */
#include "kelvo/editor-support/spine/Skin.h"

#include "kelvo/editor-support/spine/Attachment.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"

namespace spine {

Skin::Skin(const String &name) : _name(name) {}

Skin::~Skin() {
    for (size_t i = 0; i < _slots.size(); ++i) {
        Vector<Entry> &entries = _slots[i];
        for (size_t j = 0; j < entries.size(); ++j) Attachment::release(entries[j].attachment);
    }
}

void Skin::addAttachment(size_t slotIndex, const String &name, Attachment *attachment) {
    if (!attachment || slotIndex > kMaxSlotIndex) return;
    // The table grows just far enough: index 4 in an empty table makes five lists, of which 0 to 3
    // stay empty.
    if (slotIndex >= _slots.size()) _slots.setSize(slotIndex + 1, Vector<Entry>());
    Vector<Entry> &entries = _slots[slotIndex];
    // Taken before the old entry is released, so adding the attachment already stored under this
    // key cannot drop its last reference midway.
    attachment->reference();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) {
            Attachment::release(entries[i].attachment);
            entries[i].attachment = attachment;
            return;
        }
    }
    entries.add(Entry{slotIndex, name, attachment});
}

Attachment *Skin::getAttachment(size_t slotIndex, const String &name) {
    if (slotIndex >= _slots.size()) return nullptr;
    Vector<Entry> &entries = _slots[slotIndex];
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return entries[i].attachment;
    return nullptr;
}

void Skin::removeAttachment(size_t slotIndex, const String &name) {
    if (slotIndex >= _slots.size()) return;
    Vector<Entry> &entries = _slots[slotIndex];
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) {
            Attachment::release(entries[i].attachment);
            entries.removeAt(i);
            return;
        }
    }
}

void Skin::findNamesForSlot(size_t slotIndex, Vector<String> &names) {
    if (slotIndex >= _slots.size()) return;
    Vector<Entry> &entries = _slots[slotIndex];
    // Names are appended; what the caller's vector already holds stays.
    for (size_t i = 0; i < entries.size(); ++i) names.add(entries[i].name);
}

void Skin::findAttachmentsForSlot(size_t slotIndex, Vector<Attachment *> &attachments) {
    if (slotIndex >= _slots.size()) return;
    Vector<Entry> &entries = _slots[slotIndex];
    for (size_t i = 0; i < entries.size(); ++i) attachments.add(entries[i].attachment);
}

void Skin::addBonesAndConstraints(Skin &other) {
    // Entries are compared by pointer, so a bone or constraint that both skins name is listed
    // once.
    for (size_t i = 0; i < other._bones.size(); ++i)
        if (!_bones.contains(other._bones[i])) _bones.add(other._bones[i]);
    for (size_t i = 0; i < other._constraints.size(); ++i)
        if (!_constraints.contains(other._constraints[i])) _constraints.add(other._constraints[i]);
}

void Skin::addSkin(Skin *other) {
    if (!other || other == this) return;
    addBonesAndConstraints(*other);
    for (size_t i = 0; i < other->_slots.size(); ++i) {
        Vector<Entry> &entries = other->_slots[i];
        for (size_t j = 0; j < entries.size(); ++j) addAttachment(i, entries[j].name, entries[j].attachment);
    }
}

void Skin::copySkin(Skin *other) {
    if (!other || other == this) return;
    addBonesAndConstraints(*other);
    for (size_t i = 0; i < other->_slots.size(); ++i) {
        Vector<Entry> &entries = other->_slots[i];
        for (size_t j = 0; j < entries.size(); ++j) {
            Attachment *attachment = entries[j].attachment;
            auto *mesh = dynamic_cast<MeshAttachment *>(attachment);
            addAttachment(i, entries[j].name, mesh ? mesh->newLinkedMesh() : attachment->copy());
        }
    }
}

void Skin::attachAll(Skeleton &skeleton, Skin &oldSkin) {
    Vector<Slot *> &slots = skeleton.getSlots();
    // Both tables are indexed by slot and either may be shorter, since a skin's table ends at the
    // highest index added to it.
    for (size_t i = 0; i < oldSkin._slots.size() && i < slots.size(); ++i) {
        Vector<Entry> &entries = oldSkin._slots[i];
        Slot *slot = slots[i];
        for (size_t j = 0; j < entries.size(); ++j) {
            // A slot showing something else keeps it. So does a slot whose key this skin lacks,
            // because a failed lookup is not set below.
            if (slot->getAttachment() != entries[j].attachment) continue;
            Attachment *attachment = getAttachment(i, entries[j].name);
            if (attachment) slot->setAttachment(attachment);
        }
    }
}

} // namespace spine
