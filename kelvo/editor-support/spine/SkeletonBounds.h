/*
 * Declares a reusable snapshot of hit polygons: update fills it, and the queries and getters read
 * what it left.
 */
#pragma once
// The world polygons of a posed skeleton's bounding-box attachments and their axis-aligned box,
// for hit tests. Main thread only.
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class BoundingBoxAttachment;
class Skeleton;

class Polygon : public SpineObject {
public:
    // World positions as x, y pairs.
    Vector<float> _vertices;
    // Floats in use, twice the number of vertices; _vertices may be longer.
    int _count = 0;
};

class SkeletonBounds : public SpineObject {
public:
    SkeletonBounds() = default;
    ~SkeletonBounds() override;

    // Passing false for updateAabb skips the box and leaves limits that cover everything.
    void update(Skeleton &skeleton, bool updateAabb);

    bool aabbcontainsPoint(float x, float y);
    bool aabbintersectsSegment(float x1, float y1, float x2, float y2);
    bool aabbIntersectsSkeleton(SkeletonBounds &bounds);
    // A null polygon contains nothing and meets nothing.
    bool containsPoint(Polygon *polygon, float x, float y);
    BoundingBoxAttachment *containsPoint(float x, float y);
    BoundingBoxAttachment *intersectsSegment(float x1, float y1, float x2, float y2);
    bool intersectsSegment(Polygon *polygon, float x1, float y1, float x2, float y2);
    Polygon *getPolygon(BoundingBoxAttachment *attachment);

    Vector<BoundingBoxAttachment *> &getBoundingBoxes() { return _boundingBoxes; }
    // The polygons stay owned here and are recycled by update, so a pointer kept across a call may
    // then describe another attachment.
    Vector<Polygon *> &getPolygons() { return _polygons; }
    float getMinX() const { return _minX; }
    float getMinY() const { return _minY; }
    float getMaxX() const { return _maxX; }
    float getMaxY() const { return _maxY; }
    float getWidth() const { return _maxX - _minX; }
    float getHeight() const { return _maxY - _minY; }

private:
    void aabbCompute();

    // Idle polygons, kept for their buffers.
    Vector<Polygon *> _polygonPool;
    // Entry i belongs to entry i of _polygons; both lists must change together.
    Vector<BoundingBoxAttachment *> _boundingBoxes;
    Vector<Polygon *> _polygons;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
};

} // namespace spine
