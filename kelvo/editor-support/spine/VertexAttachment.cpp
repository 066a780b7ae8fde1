/*
 * Turns an attachment's setup vertices into world positions. An empty _bones list means the slot's
 * bone moves every vertex; otherwise _bones holds groups of a count followed by that many indices
 * into the skeleton's bones, read in step with the x, y, weight triples in _vertices.
 * getVertexCapacity bounds both the stored length and the range that computeWorldVertices writes.
 */
#include "kelvo/editor-support/spine/VertexAttachment.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"

namespace spine {

namespace {
int g_nextId = 0;
} // namespace

// Ids are 2048 apart (0, 2048, 4096) and repeat after 65536 attachments.
VertexAttachment::VertexAttachment(const String &name) : Attachment(name), _id((g_nextId++ & 65535) << 11) {}

VertexAttachment::~VertexAttachment() = default;

size_t VertexAttachment::getVertexCapacity() const {
    if (_bones.size() == 0) return _vertices.size() / 2;
    size_t count = 0;
    // Hops from count to count: for 2, 5, 7, 1, 3 the index goes 0, 3, 5, giving two vertices.
    for (size_t i = 0; i < _bones.size(); ++count) i += _bones[i] + 1;
    return count;
}

void VertexAttachment::setWorldVerticesLength(long length) {
    if (length < 0 || static_cast<size_t>(length) > getVertexCapacity() * 2) return;
    _worldVerticesLength = static_cast<size_t>(length);
}

void VertexAttachment::computeWorldVertices(Slot &slot, size_t start, size_t count, Vector<float> &worldVertices,
                                            size_t offset, size_t stride) {
    // The vector is not resized; the caller must already have made it large enough.
    computeWorldVertices(slot, start, count, worldVertices.buffer(), offset, stride);
}

void VertexAttachment::computeWorldVertices(Slot &slot, size_t start, size_t count, float *worldVertices,
                                            size_t offset, size_t stride) {
    size_t limit = getVertexCapacity() * 2;
    if (start >= limit) return;
    // Compared by subtraction, since start + count could wrap for a huge count.
    if (count > limit - start) count = limit - start;
    // With offset 10, count 8 and stride 5 the end is 30, so pairs go to 10, 15, 20 and 25.
    size_t end = offset + (count >> 1) * stride;
    Skeleton &skeleton = slot.getSkeleton();
    Vector<float> &deform = slot.getDeform();

    if (_bones.size() == 0) {
        // Here a deform of matching size replaces the setup vertices outright, while in the
        // weighted case below it is added to them.
        const float *vertices = deform.size() == _vertices.size() ? deform.buffer() : _vertices.buffer();
        Bone &bone = slot.getBone();
        float x = bone.getWorldX(), y = bone.getWorldY();
        float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
        for (size_t v = start, w = offset; w < end; v += 2, w += stride) {
            float vx = vertices[v], vy = vertices[v + 1];
            worldVertices[w] = vx * a + vy * b + x;
            worldVertices[w + 1] = vx * c + vy * d + y;
        }
        return;
    }

    size_t v = 0, skip = 0;
    // Passes over the groups before start: if the first has two bones, start 2 gives v = 3 and
    // skip = 2, so reading begins at vertex float 6 and deform float 4.
    for (size_t i = 0; i < start; i += 2) {
        size_t n = _bones[v];
        v += n + 1;
        skip += n;
    }
    Vector<Bone *> &skeletonBones = skeleton.getBones();
    // Deform offsets apply only when they were made for this weighted layout: two per group.
    bool deformed = deform.size() == _vertices.size() / 3 * 2;
    for (size_t w = offset, b = skip * 3, f = skip << 1; w < end; w += stride) {
        float wx = 0, wy = 0;
        size_t n = _bones[v++];
        // Turns n from the group's bone count into the index where the group ends.
        n += v;
        for (; v < n; v++, b += 3, f += 2) {
            Bone *bone = skeletonBones[_bones[v]];
            float vx = _vertices[b], vy = _vertices[b + 1], weight = _vertices[b + 2];
            if (deformed) {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // Weights are not normalised here, so a vertex whose weights do not sum to 1 is
            // scaled.
            wx += (vx * bone->getA() + vy * bone->getB() + bone->getWorldX()) * weight;
            wy += (vx * bone->getC() + vy * bone->getD() + bone->getWorldY()) * weight;
        }
        worldVertices[w] = wx;
        worldVertices[w + 1] = wy;
    }
}

bool VertexAttachment::applyDeform(VertexAttachment *source) { return this == source; }

// Copies the lists' contents but not the id, so the other attachment keeps its own.
void VertexAttachment::copyTo(VertexAttachment *other) {
    other->_bones.clearAndAddAll(_bones);
    other->_vertices.clearAndAddAll(_vertices);
    other->_worldVerticesLength = _worldVerticesLength;
}

} // namespace spine
