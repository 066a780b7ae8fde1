#pragma once
// The binary (.skel) reader's interface. The binary format is not read: each read logs one line
// and gives null. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonBinary : public SpineObject {
public:
    explicit SkeletonBinary(Atlas *atlas);
    explicit SkeletonBinary(AttachmentLoader *attachmentLoader);

    SkeletonData *readSkeletonData(const unsigned char *binary, int length);
    SkeletonData *readSkeletonDataFile(const String &path);

    void setScale(float scale) { _scale = scale; }
    const String &getError() const { return _error; }

private:
    SkeletonData *refuse();

    float _scale = 1;
    String _error;
};

} // namespace spine
