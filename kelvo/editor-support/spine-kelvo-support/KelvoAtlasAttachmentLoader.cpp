/*
 * Replaces the renderer object of a region or mesh attachment, at first its atlas region, with an
 * AttachmentVertices of its own. The page texture is reached through the old object, so it has to
 * be read before the new one is set. The UVs are copied once here, and the attachment gets a
 * deleter along with the object.
 */
#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"

#include "kelvo/editor-support/spine-kelvo-support/AttachmentVertices.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"

namespace spine {

namespace {

void deleteAttachmentVertices(void *vertices) { delete static_cast<AttachmentVertices *>(vertices); }

// The region the atlas loader made the attachment from: its page's renderer object is the texture.
kelvo::middleware::Texture2D *pageTexture(void *rendererObject) {
    // An unchecked cast: it holds only until configureAttachment() has stored its own object in
    // the same slot.
    auto *region = static_cast<AtlasRegion *>(rendererObject);
    return region && region->page ? static_cast<kelvo::middleware::Texture2D *>(region->page->getRendererObject())
                                  : nullptr;
}

void fillUVs(AttachmentVertices &vertices, const float *uvs, size_t uvCount) {
    Triangles &t = *vertices._triangles;
    // Stops at the shorter of the two: with 4 vertices and 8 values the last turn reads 6 and 7.
    for (int32_t i = 0; i < t.vertCount && static_cast<size_t>(i) * 2 + 1 < uvCount; ++i) {
        t.verts[i].u = uvs[i * 2];
        t.verts[i].v = uvs[i * 2 + 1];
    }
}

} // namespace

void KelvoAtlasAttachmentLoader::configureAttachment(Attachment *attachment) {
    if (auto *region = dynamic_cast<RegionAttachment *>(attachment)) {
        auto *vertices = new AttachmentVertices(pageTexture(region->getRendererObject()), 4, kQuadTriangles, 6);
        fillUVs(*vertices, region->getUVs().buffer(), region->getUVs().size());
        region->setRendererObject(vertices, deleteAttachmentVertices);
    } else if (auto *mesh = dynamic_cast<MeshAttachment *>(attachment)) {
        auto *vertices = new AttachmentVertices(pageTexture(mesh->getRendererObject()),
                                                static_cast<int32_t>(mesh->getWorldVerticesLength() / 2),
                                                mesh->getTriangles().buffer(),
                                                static_cast<int32_t>(mesh->getTriangles().size()));
        fillUVs(*vertices, mesh->getUVs().buffer(), mesh->getUVs().size());
        mesh->setRendererObject(vertices, deleteAttachmentVertices);
    }
}

} // namespace spine
