#pragma once
// Makes region and mesh attachments from the regions of an atlas; an attachment whose image is
// not in the atlas fails the read. Main thread only.
#include "kelvo/editor-support/spine/AttachmentLoader.h"

namespace spine {

class Atlas;
class AtlasRegion;

class AtlasAttachmentLoader : public AttachmentLoader {
public:
    explicit AtlasAttachmentLoader(Atlas *atlas) : _atlas(atlas) {}

    RegionAttachment *newRegionAttachment(Skin &skin, const String &name, const String &path) override;
    MeshAttachment *newMeshAttachment(Skin &skin, const String &name, const String &path) override;
    BoundingBoxAttachment *newBoundingBoxAttachment(Skin &skin, const String &name) override;
    PathAttachment *newPathAttachment(Skin &skin, const String &name) override;
    PointAttachment *newPointAttachment(Skin &skin, const String &name) override;
    ClippingAttachment *newClippingAttachment(Skin &skin, const String &name) override;

    AtlasRegion *findRegion(const String &name);

private:
    Atlas *_atlas;
};

} // namespace spine
