#include "kelvo/editor-support/spine/SkeletonReader.h"

#include "kelvo/editor-support/spine/AtlasAttachmentLoader.h"
#include "kelvo/base/Log.h"

namespace spine {

SkeletonReader::SkeletonReader(Atlas *atlas) : _attachmentLoader(new AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

SkeletonReader::SkeletonReader(AttachmentLoader *attachmentLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(false) {}

SkeletonReader::~SkeletonReader() {
    if (_ownsLoader) delete _attachmentLoader;
}

SkeletonData *SkeletonReader::refuse(const char *message, const String &detail) {
    _error = message;
    if (detail.buffer()) _error.append(detail);
    kelvo::log("Spine: %s", _error.buffer());
    return nullptr;
}

char *SkeletonReader::readFile(const String &path, int &length) {
    length = 0;
    char *bytes = SpineExtension::readFile(path, &length);
    if (!bytes) refuse("Unable to read skeleton file: ", path);
    return bytes;
}

} // namespace spine
