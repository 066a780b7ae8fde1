/*
 * Gives the skeleton readers one failure path: readFile and built both end in refuse, which
 * composes the message, stores it in _error, logs it and hands back null.
 */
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
    // Source "hero.json" with message "bad data" gives "hero.json: bad data"; without a source the
    // message stands alone.
    String error;
    if (!_source.isEmpty()) {
        error = _source;
        error.append(": ");
    }
    error.append(message);
    if (detail.buffer())
        error.append(detail);
    _error = error;
    kelvo::log("Spine: %s", _error.buffer());
    return nullptr;
}

SkeletonData *SkeletonReader::built(SkeletonData *data) {
    if (data)
        return data;
    // A copy, so that the message refuse reads does not point into _error, which refuse assigns.
    const String why = _error;
    return refuse(why.buffer());
}

char *SkeletonReader::readFile(const String &path, int &length) {
    length = 0;
    char *bytes = SpineExtension::readFile(path, &length);
    if (!bytes) refuse("Unable to read skeleton file: ", path);
    return bytes;
}

} // namespace spine
