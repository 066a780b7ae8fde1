#pragma once
// Makes the attachments a skeleton reader asks for; null means the reader fails. Main thread only.
#include "kelvo/editor-support/spine/SpineObject.h"

namespace spine {

class Attachment;
class BoundingBoxAttachment;
class ClippingAttachment;
class MeshAttachment;
class PathAttachment;
class PointAttachment;
class RegionAttachment;
class Skin;
class String;

class AttachmentLoader : public SpineObject {
public:
    ~AttachmentLoader() override = default;
    virtual RegionAttachment *newRegionAttachment(Skin &skin, const String &name, const String &path) = 0;
    virtual MeshAttachment *newMeshAttachment(Skin &skin, const String &name, const String &path) = 0;
    virtual BoundingBoxAttachment *newBoundingBoxAttachment(Skin &skin, const String &name) = 0;
    virtual PathAttachment *newPathAttachment(Skin &skin, const String &name) = 0;
    virtual PointAttachment *newPointAttachment(Skin &skin, const String &name) = 0;
    virtual ClippingAttachment *newClippingAttachment(Skin &skin, const String &name) = 0;
    // Called once an attachment's data is complete (embedders attach render data here).
    virtual void configureAttachment(Attachment *attachment) { (void)attachment; }
};

} // namespace spine
