#pragma once
// Reads skeleton data from Spine 3.8 binary (.skel) files. The bytes are untrusted: every count,
// reference and index is checked before use, and a file that does not fit gives null and one log
// line naming the file, the byte offset and the check; a file of another version names its version.
// Main thread only.
#include "kelvo/editor-support/spine/SkeletonReader.h"

namespace spine {

class SkeletonBinary : public SkeletonReader {
public:
    explicit SkeletonBinary(Atlas *atlas) : SkeletonReader(atlas) {}
    // The loader stays the caller's.
    explicit SkeletonBinary(AttachmentLoader *attachmentLoader) : SkeletonReader(attachmentLoader) {}

    // name, when given, stands for the bytes in the error line.
    SkeletonData *readSkeletonData(const unsigned char *binary, int length, const String &name = String());
    SkeletonData *readSkeletonDataFile(const String &path);
};

} // namespace spine
