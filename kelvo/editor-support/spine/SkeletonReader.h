#pragma once
// What the JSON and binary skeleton readers have in common for their callers: the attachment loader
// (made over an atlas and owned, or the caller's), the loader scale and the last error. Main thread
// only.
#include "kelvo/editor-support/spine/SpineString.h"

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonReader : public SpineObject {
public:
    ~SkeletonReader() override;

    void setScale(float scale) { _scale = scale; }
    const String &getError() const { return _error; }

protected:
    explicit SkeletonReader(Atlas *atlas);
    // The loader stays the caller's.
    explicit SkeletonReader(AttachmentLoader *attachmentLoader);

    // Sets the error (the input's name when it has one, then message and detail) and logs it once;
    // null, for a read to return.
    SkeletonData *refuse(const char *message, const String &detail = String());
    // The builder's result; when it is null, the error it left is refused as above.
    SkeletonData *built(SkeletonData *data);
    // The whole file, through the extension (free it with SpineExtension::free); null, with the error
    // logged, when it cannot be read.
    char *readFile(const String &path, int &length);

    AttachmentLoader *_attachmentLoader;
    float _scale = 1;
    String _error;
    // Names the input in error lines: its file, or the name a caller gave its bytes or text.
    String _source;

private:
    bool _ownsLoader;
};

} // namespace spine
