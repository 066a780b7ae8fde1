/*
 * Builds attachments for a skeleton reader, taking image data from an atlas. Region and mesh
 * attachments look up their atlas region by path, return null if there is none, and otherwise
 * receive its UVs, sizes and a pointer to it as their renderer object. The other four kinds show
 * no image, so they are created from their name alone and do not touch the atlas.
 */
#include "kelvo/editor-support/spine/AtlasAttachmentLoader.h"

#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/PathAttachment.h"
#include "kelvo/editor-support/spine/PointAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"

namespace spine {

namespace {

// Where the packed image sits in its original (both attachment kinds keep the same fields).
template <typename A> void setRegionSize(A &attachment, const AtlasRegion &region) {
    // Width and height are passed on as the atlas text gives them, not swapped for rotation; just
    // the UVs were computed from swapped sides.
    attachment.setRegionOffsetX(region.offsetX);
    attachment.setRegionOffsetY(region.offsetY);
    attachment.setRegionWidth(static_cast<float>(region.width));
    attachment.setRegionHeight(static_cast<float>(region.height));
    attachment.setRegionOriginalWidth(static_cast<float>(region.originalWidth));
    attachment.setRegionOriginalHeight(static_cast<float>(region.originalHeight));
}

} // namespace

AtlasRegion *AtlasAttachmentLoader::findRegion(const String &name) {
    // Without an atlas each lookup gives null, so region and mesh attachments fail while the other
    // kinds still work.
    return _atlas ? _atlas->findRegion(name) : nullptr;
}

RegionAttachment *AtlasAttachmentLoader::newRegionAttachment(Skin &, const String &name, const String &path) {
    // The lookup uses path, not name, so attachments with different names can share one image.
    AtlasRegion *region = findRegion(path);
    if (!region) return nullptr;
    auto *attachment = new RegionAttachment(name);
    // The atlas owns this region and deletes it in its destructor, so it must outlive the use of
    // this pointer.
    attachment->setRendererObject(region);
    attachment->setUVs(region->u, region->v, region->u2, region->v2, region->rotate);
    setRegionSize(*attachment, *region);
    return attachment;
}

MeshAttachment *AtlasAttachmentLoader::newMeshAttachment(Skin &, const String &name, const String &path) {
    AtlasRegion *region = findRegion(path);
    if (!region) return nullptr;
    auto *attachment = new MeshAttachment(name);
    attachment->setRendererObject(region);
    attachment->setRegionU(region->u);
    attachment->setRegionV(region->v);
    attachment->setRegionU2(region->u2);
    attachment->setRegionV2(region->v2);
    attachment->setRegionRotate(region->rotate);
    // Meshes get the angle as well as the flag, since rotate is true for 90 degrees alone.
    attachment->setRegionDegrees(region->degrees);
    setRegionSize(*attachment, *region);
    return attachment;
}

BoundingBoxAttachment *AtlasAttachmentLoader::newBoundingBoxAttachment(Skin &, const String &name) {
    return new BoundingBoxAttachment(name);
}

PathAttachment *AtlasAttachmentLoader::newPathAttachment(Skin &, const String &name) {
    return new PathAttachment(name);
}

PointAttachment *AtlasAttachmentLoader::newPointAttachment(Skin &, const String &name) {
    return new PointAttachment(name);
}

ClippingAttachment *AtlasAttachmentLoader::newClippingAttachment(Skin &, const String &name) {
    return new ClippingAttachment(name);
}

} // namespace spine
