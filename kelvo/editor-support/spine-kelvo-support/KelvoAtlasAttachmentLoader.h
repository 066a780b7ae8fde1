#pragma once
// The atlas attachment loader the engine reads skeletons with: it gives every region and mesh
// attachment its render data (AttachmentVertices over the page texture) once the attachment is
// complete. Main thread only.
#include "kelvo/editor-support/spine/AtlasAttachmentLoader.h"

namespace spine {

class KelvoAtlasAttachmentLoader : public AtlasAttachmentLoader {
public:
    explicit KelvoAtlasAttachmentLoader(Atlas *atlas) : AtlasAttachmentLoader(atlas) {}
    void configureAttachment(Attachment *attachment) override;
};

} // namespace spine
