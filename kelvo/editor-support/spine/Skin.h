#pragma once
// A named set of attachments keyed by slot index and name, plus the skin-only bones and
// constraints it turns on. Attachments are shared between skins by reference count.
// Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class BoneData;
class ConstraintData;
class Skeleton;

class Skin : public SpineObject {
public:
    // Slot indices above this are refused: no skeleton has that many slots, and the table grows
    // up to the index.
    static constexpr size_t kMaxSlotIndex = 65535;

    struct Entry {
        size_t slotIndex;
        String name;
        Attachment *attachment;
    };

    explicit Skin(const String &name);
    ~Skin() override;

    // Replaces an attachment under the same key. Ignored for a null attachment or a slot index
    // past kMaxSlotIndex.
    void addAttachment(size_t slotIndex, const String &name, Attachment *attachment);
    Attachment *getAttachment(size_t slotIndex, const String &name);
    void removeAttachment(size_t slotIndex, const String &name);
    void findNamesForSlot(size_t slotIndex, Vector<String> &names);
    void findAttachmentsForSlot(size_t slotIndex, Vector<Attachment *> &attachments);
    const String &getName() const { return _name; }

    // Adds the other skin's attachments, bones and constraints (attachments shared).
    void addSkin(Skin *other);
    // Adds them with the attachments copied (meshes become linked meshes of the originals).
    void copySkin(Skin *other);

    Vector<BoneData *> &getBones() { return _bones; }
    Vector<ConstraintData *> &getConstraints() { return _constraints; }
    Vector<Vector<Entry>> &getAttachments() { return _slots; }

    // Attaches this skin's attachment in every slot that shows the old skin's attachment of the
    // same key.
    void attachAll(Skeleton &skeleton, Skin &oldSkin);

private:
    void addBonesAndConstraints(Skin &other);

    String _name;
    Vector<Vector<Entry>> _slots;
    Vector<BoneData *> _bones;
    Vector<ConstraintData *> _constraints;
};

} // namespace spine
