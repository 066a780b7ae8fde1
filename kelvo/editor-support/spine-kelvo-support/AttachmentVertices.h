#pragma once
// The render data of one region or mesh attachment: its page texture and a vertex per attachment
// vertex (x, y, u, v and colour bytes; positions and colours are filled per frame by the
// renderers) with the attachment's triangle indices. Main thread only.
#include <cstddef>
#include <cstdint>

namespace kelvo::middleware {
class Texture2D;
}

namespace spine {

// One vertex of the single-colour middleware format: 20 bytes.
struct V2F_T2F_C4B {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

struct Triangles {
    V2F_T2F_C4B *verts = nullptr; // owned, zeroed
    const uint16_t *indices = nullptr; // not owned: the attachment's triangles or the shared quad table
    int32_t vertCount = 0;
    int32_t indexCount = 0;
};

class AttachmentVertices {
public:
    AttachmentVertices(kelvo::middleware::Texture2D *texture, int32_t verticesCount, const uint16_t *triangles,
                       int32_t trianglesCount);
    virtual ~AttachmentVertices();
    AttachmentVertices(const AttachmentVertices &) = delete;
    AttachmentVertices &operator=(const AttachmentVertices &) = delete;

    kelvo::middleware::Texture2D *_texture; // not retained: the atlas page holds it
    Triangles *_triangles;
};

// The index table every region attachment draws its quad with.
extern const uint16_t kQuadTriangles[6];

} // namespace spine
