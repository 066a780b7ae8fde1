#include "kelvo/editor-support/spine/SkeletonBinary.h"

#include "kelvo/base/Log.h"

namespace spine {

SkeletonBinary::SkeletonBinary(Atlas *) {}

SkeletonBinary::SkeletonBinary(AttachmentLoader *) {}

SkeletonData *SkeletonBinary::readSkeletonData(const unsigned char *, int) { return refuse(); }

SkeletonData *SkeletonBinary::readSkeletonDataFile(const String &) { return refuse(); }

SkeletonData *SkeletonBinary::refuse() {
    _error = "Binary skeleton data (.skel) is not supported; export the skeleton as JSON";
    kelvo::log("Spine: %s", _error.buffer());
    return nullptr;
}

} // namespace spine
