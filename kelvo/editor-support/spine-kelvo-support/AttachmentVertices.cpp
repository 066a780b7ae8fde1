/*
 * Allocates a zeroed vertex array and its triangle record together and frees them together, while
 * the texture and index pointers are only borrowed and must stay valid as long as they are used.
 */
#include "kelvo/editor-support/spine-kelvo-support/AttachmentVertices.h"

namespace spine {

// Two triangles that share the diagonal from corner 0 to corner 2.
const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

AttachmentVertices::AttachmentVertices(kelvo::middleware::Texture2D *texture, int32_t verticesCount,
                                       const uint16_t *triangles, int32_t trianglesCount)
    : _texture(texture), _triangles(new Triangles()) {
    // A negative count would become a huge size in the cast below.
    int32_t count = verticesCount > 0 ? verticesCount : 0;
    _triangles->verts = new V2F_T2F_C4B[static_cast<size_t>(count)]();
    _triangles->vertCount = count;
    _triangles->indices = triangles;
    _triangles->indexCount = trianglesCount;
}

AttachmentVertices::~AttachmentVertices() {
    delete[] _triangles->verts;
    delete _triangles;
}

} // namespace spine
