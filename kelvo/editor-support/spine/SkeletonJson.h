#pragma once
// Reads skeleton data from Spine 3.8 JSON (3.7 curve arrays and skin objects too). The text is
// parsed without recursion; a file that does not fit (unresolved names, indices or counts out of
// range, keys out of time order) gives null and one log line. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonJson : public SpineObject {
public:
    explicit SkeletonJson(Atlas *atlas);
    // The loader stays the caller's.
    explicit SkeletonJson(AttachmentLoader *attachmentLoader);
    ~SkeletonJson() override;

    SkeletonData *readSkeletonDataFile(const String &path);
    SkeletonData *readSkeletonData(const char *json);

    void setScale(float scale) { _scale = scale; }
    const String &getError() const { return _error; }

private:
    AttachmentLoader *_attachmentLoader;
    bool _ownsLoader;
    float _scale = 1;
    String _error;
};

} // namespace spine
