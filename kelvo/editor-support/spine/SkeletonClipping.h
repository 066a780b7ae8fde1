#pragma once
// Clips the triangles of the slots after a clipping attachment against its polygon, split into
// convex parts; output triangles are fans with linearly interpolated UVs. Main thread only.
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class ClippingAttachment;
class Slot;

class SkeletonClipping : public SpineObject {
public:
    SkeletonClipping() = default;

    // Starts clipping with the attachment's polygon; returns the number of convex parts (0 when a
    // clip is already running).
    size_t clipStart(Slot &slot, ClippingAttachment *clip);
    // Ends the running clip when `slot` is its end slot.
    void clipEnd(Slot &slot);
    void clipEnd();

    // Positions and UVs are read `stride` floats apart, indexed by the triangle indices.
    void clipTriangles(float *vertices, unsigned short *triangles, size_t trianglesLength, float *uvs, size_t stride);
    void clipTriangles(Vector<float> &vertices, Vector<unsigned short> &triangles, Vector<float> &uvs, size_t stride);

    bool isClipping() const { return _clipAttachment != nullptr; }
    Vector<float> &getClippedVertices() { return _clippedVertices; }
    Vector<unsigned short> &getClippedTriangles() { return _clippedTriangles; }
    Vector<float> &getClippedUVs() { return _clippedUVs; }

    static void makeClockwise(Vector<float> &polygon);

private:
    // Clips the triangle against one convex part into output; false when it lies wholly inside.
    bool clip(float x1, float y1, float x2, float y2, float x3, float y3, Vector<float> &clippingArea,
              Vector<float> &output);
    void decompose();

    ClippingAttachment *_clipAttachment = nullptr;
    Vector<float> _clippingPolygon;
    Vector<Vector<float>> _clippingPolygons;
    Vector<float> _clipOutput, _scratch;
    Vector<float> _clippedVertices, _clippedUVs;
    Vector<unsigned short> _clippedTriangles;
};

} // namespace spine
