/*
 * Takes a snapshot of the hit polygons on a skeleton's active slots and answers point, segment and
 * box queries from it. The queries read the stored vertices and not the skeleton, so update must
 * run first and again whenever the pose changes. The box queries are a cheap first filter, and the
 * polygon queries then walk the edges. _boundingBoxes and _polygons are filled side by side, so
 * one index names an attachment and its polygon in both.
 */
#include "kelvo/editor-support/spine/SkeletonBounds.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"

#include <cfloat>

namespace spine {

// A polygon sits in either the pool or the live list, so each is deleted once. The attachments are
// only borrowed.
SkeletonBounds::~SkeletonBounds() {
    for (size_t i = 0; i < _polygonPool.size(); ++i) delete _polygonPool[i];
    for (size_t i = 0; i < _polygons.size(); ++i) delete _polygons[i];
}

void SkeletonBounds::update(Skeleton &skeleton, bool updateAabb) {
    Vector<Slot *> &slots = skeleton.getSlots();
    _boundingBoxes.clear();
    // Last time's polygons go back to the pool before the list is cleared, so their vertex buffers
    // are reused and not lost.
    for (size_t i = 0; i < _polygons.size(); ++i) _polygonPool.add(_polygons[i]);
    _polygons.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot *slot = slots[i];
        if (!slot->getBone().isActive()) continue;
        auto *box = dynamic_cast<BoundingBoxAttachment *>(slot->getAttachment());
        if (!box) continue;
        _boundingBoxes.add(box);
        Polygon *polygon;
        if (_polygonPool.size() > 0) {
            polygon = _polygonPool[_polygonPool.size() - 1];
            _polygonPool.removeAt(_polygonPool.size() - 1);
        } else {
            polygon = new Polygon();
        }
        _polygons.add(polygon);
        size_t count = box->getWorldVerticesLength();
        polygon->_count = static_cast<int>(count);
        // The buffer only grows, so a reused polygon can hold old floats past _count. Loops must
        // stop at _count and not at size().
        if (polygon->_vertices.size() < count) polygon->_vertices.setSize(count, 0);
        box->computeWorldVertices(*slot, 0, count, polygon->_vertices, 0, 2);
    }
    if (updateAabb) {
        aabbCompute();
    } else {
        // With no box computed, the limits cover the whole float range, so the box filter does not
        // wrongly turn away a hit.
        _minX = -FLT_MAX;
        _minY = -FLT_MAX;
        _maxX = FLT_MAX;
        _maxY = FLT_MAX;
    }
}

void SkeletonBounds::aabbCompute() {
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (size_t i = 0; i < _polygons.size(); ++i) {
        Polygon *polygon = _polygons[i];
        for (int ii = 0; ii + 1 < polygon->_count; ii += 2) {
            float x = polygon->_vertices[static_cast<size_t>(ii)], y = polygon->_vertices[static_cast<size_t>(ii + 1)];
            minX = x < minX ? x : minX;
            minY = y < minY ? y : minY;
            maxX = x > maxX ? x : maxX;
            maxY = y > maxY ? y : maxY;
        }
    }
    // With no vertices the minimum is still above the maximum; the box then collapses to a point
    // at the origin.
    if (minX > maxX) minX = minY = maxX = maxY = 0;
    _minX = minX;
    _minY = minY;
    _maxX = maxX;
    _maxY = maxY;
}

bool SkeletonBounds::aabbcontainsPoint(float x, float y) {
    return x >= _minX && x <= _maxX && y >= _minY && y <= _maxY;
}

bool SkeletonBounds::aabbintersectsSegment(float x1, float y1, float x2, float y2) {
    float minX = _minX, minY = _minY, maxX = _maxX, maxY = _maxY;
    // Both ends on or beyond the same side means a miss. A segment lying along an edge therefore
    // misses, although aabbcontainsPoint counts that edge as inside.
    if ((x1 <= minX && x2 <= minX) || (y1 <= minY && y2 <= minY) || (x1 >= maxX && x2 >= maxX) ||
        (y1 >= maxY && y2 >= maxY))
        return false;
    if (aabbcontainsPoint(x1, y1) || aabbcontainsPoint(x2, y2)) return true;
    if (x1 == x2) return true; // vertical, and spans the box's y range
    // Finds where the line meets the sides. For a box from 0 to 10 both ways and a segment (-4,5)
    // to (5,14), m is 1 and y at minX is 9, which is a hit.
    float m = (y2 - y1) / (x2 - x1);
    float y = m * (minX - x1) + y1;
    if (y > minY && y < maxY) return true;
    y = m * (maxX - x1) + y1;
    if (y > minY && y < maxY) return true;
    // A flat line has already been tested at both sides, and the divisions below need a slope
    // other than zero.
    if (m == 0) return false;
    float x = (minY - y1) / m + x1;
    if (x > minX && x < maxX) return true;
    x = (maxY - y1) / m + x1;
    return x > minX && x < maxX;
}

bool SkeletonBounds::aabbIntersectsSkeleton(SkeletonBounds &bounds) {
    return _minX < bounds._maxX && _maxX > bounds._minX && _minY < bounds._maxY && _maxY > bounds._minY;
}

// Even-odd test: counts the edges crossed to the left of the point. In a square from 0 to 10,
// point (5,5) has only the edge at x = 0 on its left, so inside flips once.
bool SkeletonBounds::containsPoint(Polygon *polygon, float x, float y) {
    if (!polygon || polygon->_count < 6) return false;
    Vector<float> &vertices = polygon->_vertices;
    int nn = polygon->_count;
    int prevIndex = nn - 2;
    bool inside = false;
    for (int ii = 0; ii < nn; ii += 2) {
        float vertexY = vertices[static_cast<size_t>(ii + 1)];
        float prevY = vertices[static_cast<size_t>(prevIndex + 1)];
        // One end must be strictly below y and the other at or above it. A vertex exactly at y is
        // then not counted twice where an edge passes through it, and flat edges are skipped, so
        // the division below never meets zero.
        if ((vertexY < y && prevY >= y) || (prevY < y && vertexY >= y)) {
            float vertexX = vertices[static_cast<size_t>(ii)];
            if (vertexX + (y - vertexY) / (prevY - vertexY) * (vertices[static_cast<size_t>(prevIndex)] - vertexX) < x)
                inside = !inside;
        }
        prevIndex = ii;
    }
    return inside;
}

BoundingBoxAttachment *SkeletonBounds::containsPoint(float x, float y) {
    for (size_t i = 0; i < _polygons.size(); ++i)
        if (containsPoint(_polygons[i], x, y)) return _boundingBoxes[i];
    return nullptr;
}

BoundingBoxAttachment *SkeletonBounds::intersectsSegment(float x1, float y1, float x2, float y2) {
    for (size_t i = 0; i < _polygons.size(); ++i)
        if (intersectsSegment(_polygons[i], x1, y1, x2, y2)) return _boundingBoxes[i];
    return nullptr;
}

// Tests the segment against each edge, starting with the one that closes the polygon. A segment
// wholly inside crosses no edge and gives false.
bool SkeletonBounds::intersectsSegment(Polygon *polygon, float x1, float y1, float x2, float y2) {
    if (!polygon || polygon->_count < 4) return false;
    Vector<float> &vertices = polygon->_vertices;
    size_t nn = static_cast<size_t>(polygon->_count);
    float width12 = x1 - x2, height12 = y1 - y2;
    float det1 = x1 * y2 - y1 * x2;
    float x3 = vertices[nn - 2], y3 = vertices[nn - 1];
    for (size_t ii = 0; ii < nn; ii += 2) {
        float x4 = vertices[ii], y4 = vertices[ii + 1];
        float det2 = x3 * y4 - y3 * x4;
        float width34 = x3 - x4, height34 = y3 - y4;
        float det3 = width12 * height34 - height12 * width34;
        // Zero means the two are parallel, so there is no single crossing point to test.
        if (det3 != 0) {
            float x = (det1 * width34 - width12 * det2) / det3;
            // The crossing of the two lines must lie within both segments. The y test is needed
            // too, since x alone cannot place a point along a vertical edge.
            if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
                float y = (det1 * height34 - height12 * det2) / det3;
                if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                    return true;
            }
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

// Gives null for an attachment that the last update did not find on an active slot.
Polygon *SkeletonBounds::getPolygon(BoundingBoxAttachment *attachment) {
    int index = _boundingBoxes.indexOf(attachment);
    return index < 0 ? nullptr : _polygons[static_cast<size_t>(index)];
}

} // namespace spine
