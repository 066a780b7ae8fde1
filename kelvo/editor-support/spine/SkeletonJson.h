#pragma once
// Reads skeleton data from Spine 3.8 JSON (3.7 curve arrays and skin objects too). The text is
// parsed without recursion; a file that does not fit (unresolved names, indices or counts out of
// range, keys out of time order) or that an exporter of 4.0 or later wrote gives null and one log
// line naming the file. Main thread only.
#include "kelvo/editor-support/spine/SkeletonReader.h"

namespace spine {

class SkeletonJson : public SkeletonReader {
public:
    explicit SkeletonJson(Atlas *atlas) : SkeletonReader(atlas) {}
    // The loader stays the caller's.
    explicit SkeletonJson(AttachmentLoader *attachmentLoader) : SkeletonReader(attachmentLoader) {}

    SkeletonData *readSkeletonDataFile(const String &path);
    // name, when given, stands for the text in the error line.
    SkeletonData *readSkeletonData(const char *json, const String &name = String());
};

} // namespace spine
