/*
 * Answers two questions about a hit area: does it hold a point, and where does a segment enter and
 * leave it. Rectangles and polygons test the segment edge by edge through polygonCrossings, while
 * the ellipse solves a quadratic. Both routes collect their hits in a Crossings record, which
 * keeps the nearest and farthest along A-B and writes the optional outputs. Rectangles and
 * ellipses are centred on the origin; polygons use their stored bounds and vertices.
 */
#include "kelvo/editor-support/dragonbones/BoundingBoxData.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {

// Crossings of segment A-B with segment C-D: the parameter along A-B, or -1.
float segmentCrossing(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
    // Solves A + t r = C + u s with cross products. For A (-10, 0), B (10, 0), C (5, -5), D (5, 5)
    // the denominator is 200, t is 0.75 and u is 0.5.
    const float rx = bx - ax, ry = by - ay, sx = dx - cx, sy = dy - cy;
    const float denominator = rx * sy - ry * sx;
    // Zero means parallel segments or one of no length, so an edge lying along A-B gives no
    // crossing of its own.
    if (denominator == 0.0f)
        return -1.0f;
    const float t = ((cx - ax) * sy - (cy - ay) * sx) / denominator;
    const float u = ((cx - ax) * ry - (cy - ay) * rx) / denominator;
    return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f ? t : -1.0f;
}

// The start values lie outside 0 to 1, so the first crossing added becomes both first and last.
struct Crossings {
    int count = 0;
    float first = 2.0f, last = -1.0f;
    float firstNormal = 0.0f, lastNormal = 0.0f;

    void add(float t, float normal) {
        ++count;
        if (t < first)
            first = t, firstNormal = normal;
        if (t > last)
            last = t, lastNormal = normal;
    }

    int report(float xA, float yA, float xB, float yB, Point *a, Point *b, Point *normals) const {
        if (count == 0)
            return 0;
        if (a)
            a->x = xA + (xB - xA) * first, a->y = yA + (yB - yA) * first;
        if (b)
            b->x = xA + (xB - xA) * last, b->y = yA + (yB - yA) * last;
        // This is a pair of angles, not a vector: x belongs to the first crossing and y to the
        // last.
        if (normals)
            normals->x = firstNormal, normals->y = lastNormal;
        // A segment through a corner can hit two edges at the same t; that counts as one point.
        return count >= 2 && first != last ? 2 : 1;
    }
};

int polygonCrossings(const std::vector<float> &v, float xA, float yA, float xB, float yB, Point *a, Point *b,
                     Point *normals) {
    Crossings crossings;
    const std::size_t n = v.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const float t = segmentCrossing(xA, yA, xB, yB, v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1]);
        // The edge (ex, ey) is turned a quarter to (-ey, ex), so the winding of the vertices
        // decides which side the angle faces.
        if (t >= 0.0f)
            crossings.add(t, std::atan2(v[2 * j] - v[2 * i], -(v[2 * j + 1] - v[2 * i + 1])));
    }
    return crossings.report(xA, yA, xB, yB, a, b, normals);
}

} // namespace

bool RectangleBoundingBoxData::containsPoint(float x, float y) const {
    const float w = width * 0.5f, h = height * 0.5f;
    return x >= -w && x <= w && y >= -h && y <= h;
}

int RectangleBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point *a, Point *b,
                                                Point *normals) const {
    const float w = width * 0.5f, h = height * 0.5f;
    return polygonCrossings({-w, -h, w, -h, w, h, -w, h}, xA, yA, xB, yB, a, b, normals);
}

bool EllipseBoundingBoxData::containsPoint(float x, float y) const {
    const float w = width * 0.5f, h = height * 0.5f;
    if (w <= 0.0f || h <= 0.0f)
        return false;
    return (x * x) / (w * w) + (y * y) / (h * h) <= 1.0f;
}

int EllipseBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point *a, Point *b,
                                              Point *normals) const {
    const float w = width * 0.5f, h = height * 0.5f;
    if (w <= 0.0f || h <= 0.0f)
        return 0;
    // In the unit circle's space: |A + t (B - A)| = 1.
    const float ax = xA / w, ay = yA / h, dx = (xB - xA) / w, dy = (yB - yA) / h;
    // Half axes 10 and 5 with A (-20, 0), B (20, 0) give qa 16, qb -16, qc 3 and a discriminant of
    // 64, so t is 0.25 and 0.75: the points x = -10 and x = 10.
    const float qa = dx * dx + dy * dy, qb = 2.0f * (ax * dx + ay * dy), qc = ax * ax + ay * ay - 1.0f;
    const float discriminant = qb * qb - 4.0f * qa * qc;
    // A segment of no length has qa 0 and would divide by zero below.
    if (qa == 0.0f || discriminant < 0.0f)
        return 0;
    const float root = std::sqrt(discriminant);
    Crossings crossings;
    for (float t : {(-qb - root) / (2.0f * qa), (-qb + root) / (2.0f * qa)}) {
        if (t < 0.0f || t > 1.0f)
            continue;
        const float x = xA + (xB - xA) * t, y = yA + (yB - yA) * t;
        // The gradient of the ellipse equation gives the outward normal; the plain direction from
        // the centre would be wrong unless w equals h.
        crossings.add(t, std::atan2(y / (h * h), x / (w * w)));
    }
    return crossings.report(xA, yA, xB, yB, a, b, normals);
}

bool PolygonBoundingBoxData::containsPoint(float px, float py) const {
    if (px < x || px > x + width || py < y || py > y + height)
        return false;
    bool inside = false;
    const std::size_t n = vertices.size() / 2;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = vertices[2 * i], yi = vertices[2 * i + 1], xj = vertices[2 * j], yj = vertices[2 * j + 1];
        // Even-odd rule: an edge counts when its ends lie on different sides of py and it passes
        // to the right of px. The strict comparison counts a vertex at exactly py with one side,
        // and it also keeps yj - yi from being zero.
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

int PolygonBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point *a, Point *b,
                                              Point *normals) const {
    // Six floats are three vertices, the least that enclose an area.
    if (vertices.size() < 6)
        return 0;
    return polygonCrossings(vertices, xA, yA, xB, yB, a, b, normals);
}

} // namespace dragonBones
