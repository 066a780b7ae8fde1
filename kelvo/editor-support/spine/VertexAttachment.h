#pragma once
// An attachment whose shape is a vertex list, plain (x, y pairs in the slot's bone) or weighted
// (per vertex a bone count and per bone x, y, weight). Main thread only.
#include "kelvo/editor-support/spine/Attachment.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Slot;

class VertexAttachment : public Attachment {
public:
    explicit VertexAttachment(const String &name);
    ~VertexAttachment() override;

    // Writes count / 2 world positions for the world-vertex floats [start, start + count), each
    // `stride` floats apart from `offset`. A range past the attachment's vertices is cut short.
    void computeWorldVertices(Slot &slot, size_t start, size_t count, float *worldVertices, size_t offset,
                              size_t stride = 2);
    void computeWorldVertices(Slot &slot, size_t start, size_t count, Vector<float> &worldVertices, size_t offset,
                              size_t stride = 2);

    // Whether deform keys made for `source` apply to this attachment.
    virtual bool applyDeform(VertexAttachment *source);

    int getId() const { return _id; }
    Vector<size_t> &getBones() { return _bones; }
    Vector<float> &getVertices() { return _vertices; }
    size_t getWorldVerticesLength() const { return _worldVerticesLength; }
    // Refuses a length below 0 or past the vertices the attachment holds.
    void setWorldVerticesLength(long length);

    // Number of vertices (world-vertex floats / 2) the bones and vertices lists can supply.
    size_t getVertexCapacity() const;

    void copyTo(VertexAttachment *other);

protected:
    Vector<size_t> _bones;
    Vector<float> _vertices;
    size_t _worldVerticesLength = 0;

private:
    int _id;
};

} // namespace spine
