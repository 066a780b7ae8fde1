/*
 * Cuts triangles down to the area of a clipping polygon. clipStart takes the attachment's world
 * vertices, turns them clockwise and has decompose split them into closed convex parts;
 * clipTriangles then runs each triangle through clip against one part after another and gathers
 * the pieces with their UVs. The parts, the results and two work buffers are members reused
 * between calls, so results must be read before the next clipTriangles, and before clipEnd, which
 * empties them. Clockwise here means with y pointing up, and both the corner test and the inside
 * test depend on it.
 */
#include "kelvo/editor-support/spine/SkeletonClipping.h"

#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/MathUtil.h"
#include "kelvo/editor-support/spine/Slot.h"

namespace spine {

namespace {

// Signed area test: true when p3 is left of (or on) p1 -> p2.
bool positiveArea(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y) {
    // Twice the area of the triangle, with the sign that makes a clockwise turn positive when y
    // points up: (0,0), (0,1), (1,0) gives 1 and the same points in reverse give -1. Three points
    // on one line give 0 and pass.
    return p1x * (p3y - p2y) + p2x * (p1y - p3y) + p3x * (p2y - p1y) >= 0;
}

// Judges the corner together with its two neighbours, wrapping at both ends, so index 0 uses the
// last entry. The polygon has to be clockwise, or convex and concave swap; a straight corner
// counts as convex.
bool isConcave(size_t index, const Vector<int> &indices, const Vector<float> &vertices) {
    size_t n = indices.size();
    size_t previous = static_cast<size_t>(indices[(n + index - 1) % n]) << 1;
    size_t current = static_cast<size_t>(indices[index]) << 1;
    size_t next = static_cast<size_t>(indices[(index + 1) % n]) << 1;
    return !positiveArea(vertices[previous], vertices[previous + 1], vertices[current], vertices[current + 1],
                         vertices[next], vertices[next + 1]);
}

// Ear clipping of a clockwise polygon (x, y pairs) into triangles of vertex indices.
void triangulate(const Vector<float> &vertices, Vector<int> &triangles) {
    // indices and concave stay in step: entry i of both describes the same remaining corner. Each
    // round cuts off one corner, so n vertices give n - 2 triangles; a square yields 3,0,1 and
    // then 3,1,2.
    Vector<int> indices;
    size_t vertexCount = vertices.size() >> 1;
    for (size_t i = 0; i < vertexCount; ++i) indices.add(static_cast<int>(i));
    Vector<bool> concave;
    for (size_t i = 0; i < vertexCount; ++i) concave.add(isConcave(i, indices, vertices));
    triangles.clear();
    while (vertexCount > 3) {
        size_t previous = vertexCount - 1, i = 0, next = 1;
        while (true) {
            if (!concave[i]) {
                size_t p1 = static_cast<size_t>(indices[previous]) << 1, p2 = static_cast<size_t>(indices[i]) << 1,
                       p3 = static_cast<size_t>(indices[next]) << 1;
                float p1x = vertices[p1], p1y = vertices[p1 + 1];
                float p2x = vertices[p2], p2y = vertices[p2 + 1];
                float p3x = vertices[p3], p3y = vertices[p3 + 1];
                bool ear = true;
                // Walks the corners that are not part of the candidate triangle. Testing the
                // concave ones is enough, since an outline that enters the triangle has a concave
                // corner in it; one lying on the border also blocks the ear.
                for (size_t ii = (next + 1) % vertexCount; ii != previous; ii = (ii + 1) % vertexCount) {
                    if (!concave[ii]) continue;
                    size_t v = static_cast<size_t>(indices[ii]) << 1;
                    float vx = vertices[v], vy = vertices[v + 1];
                    if (positiveArea(p3x, p3y, p1x, p1y, vx, vy) && positiveArea(p1x, p1y, p2x, p2y, vx, vy) &&
                        positiveArea(p2x, p2y, p3x, p3y, vx, vy)) {
                        ear = false;
                        break;
                    }
                }
                if (ear) break;
            }
            // next wraps to 0 when i is the last corner, so by now every corner has been tried.
            if (next == 0) {
                // No ear (degenerate input): cut at a convex vertex if there is one.
                do {
                    // The search runs back from the last corner and stops at 0 even if that one is
                    // concave, so each round still removes a corner and the outer loop ends.
                    if (!concave[i]) break;
                    i--;
                } while (i > 0);
                break;
            }
            previous = i;
            i = next;
            next = (next + 1) % vertexCount;
        }
        triangles.add(indices[(vertexCount + i - 1) % vertexCount]);
        triangles.add(indices[i]);
        triangles.add(indices[(i + 1) % vertexCount]);
        indices.removeAt(i);
        concave.removeAt(i);
        vertexCount--;
        // Removing a corner changes the angle at both its neighbours, so their flags are computed
        // again. If the last corner was removed, i equals the new vertexCount and the next
        // neighbour is corner 0.
        size_t previousIndex = (vertexCount + i - 1) % vertexCount;
        size_t nextIndex = i == vertexCount ? 0 : i;
        concave[previousIndex] = isConcave(previousIndex, indices, vertices);
        concave[nextIndex] = isConcave(nextIndex, indices, vertices);
    }
    if (vertexCount == 3) {
        triangles.add(indices[2]);
        triangles.add(indices[0]);
        triangles.add(indices[1]);
    }
}

} // namespace

// Adds up the cross products of neighbouring points, beginning with the closing pair, to get twice
// the signed area; negative means clockwise. Otherwise points are swapped end for end in place,
// each x staying with its y. Fewer than three points are left alone, and a zero area is reversed
// as well.
void SkeletonClipping::makeClockwise(Vector<float> &polygon) {
    size_t n = polygon.size();
    if (n < 6) return;
    float area = polygon[n - 2] * polygon[1] - polygon[0] * polygon[n - 1];
    for (size_t i = 0; i + 3 < n; i += 2) area += polygon[i] * polygon[i + 3] - polygon[i + 2] * polygon[i + 1];
    if (area < 0) return;
    for (size_t i = 0, lastX = n - 2, half = n >> 1; i < half; i += 2) {
        size_t other = lastX - i;
        float x = polygon[i], y = polygon[i + 1];
        polygon[i] = polygon[other];
        polygon[i + 1] = polygon[other + 1];
        polygon[other] = x;
        polygon[other + 1] = y;
    }
}

// A clip already running stays in force and the new one is ignored. A polygon of fewer than three
// points (6 floats) is turned down before _clipAttachment is set, so isClipping stays false.
size_t SkeletonClipping::clipStart(Slot &slot, ClippingAttachment *clip) {
    if (_clipAttachment || !clip) return 0;
    size_t n = clip->getWorldVerticesLength();
    if (n < 6) return 0;
    _clipAttachment = clip;
    _clippingPolygon.setSize(n, 0);
    clip->computeWorldVertices(slot, 0, n, _clippingPolygon, 0, 2);
    // Has to come before decompose, whose corner tests assume clockwise order.
    makeClockwise(_clippingPolygon);
    decompose();
    return _clippingPolygons.size();
}

void SkeletonClipping::decompose() {
    _clippingPolygons.clear();
    const Vector<float> &polygon = _clippingPolygon;
    size_t count = polygon.size() >> 1;
    Vector<int> indices;
    for (size_t i = 0; i < count; ++i) indices.add(static_cast<int>(i));
    bool convex = true;
    for (size_t i = 0; i < count && convex; ++i) convex = !isConcave(i, indices, polygon);
    if (convex) {
        // Most clips are convex (rectangles, simple shapes): one part.
        _clippingPolygons.add(polygon);
    } else {
        Vector<int> triangles;
        triangulate(polygon, triangles);
        for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
            Vector<float> part;
            for (size_t k = 0; k < 3; ++k) {
                size_t v = static_cast<size_t>(triangles[i + k]) << 1;
                part.add(polygon[v]);
                part.add(polygon[v + 1]);
            }
            // A corner cut without a proper ear can come out the other way round, and clip keeps
            // what lies to the right of each edge, so the order is restored for each part.
            makeClockwise(part);
            _clippingPolygons.add(part);
        }
    }
    // Each part is closed by repeating its first point.
    for (size_t i = 0; i < _clippingPolygons.size(); ++i) {
        // clip reads edges as pairs of neighbouring points: a square's 8 floats grow to 10, and
        // the last 4 hold the closing edge.
        Vector<float> &part = _clippingPolygons[i];
        float x = part[0], y = part[1];
        part.add(x);
        part.add(y);
    }
}

// Compares slot data rather than slots. If the attachment has no end slot nothing matches, and the
// clip lasts until clipEnd() is called.
void SkeletonClipping::clipEnd(Slot &slot) {
    if (_clipAttachment && _clipAttachment->getEndSlot() == &slot.getData()) clipEnd();
}

void SkeletonClipping::clipEnd() {
    if (!_clipAttachment) return;
    _clipAttachment = nullptr;
    _clippingPolygons.clear();
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
    _clippingPolygon.clear();
}

void SkeletonClipping::clipTriangles(Vector<float> &vertices, Vector<unsigned short> &triangles, Vector<float> &uvs,
                                     size_t stride) {
    clipTriangles(vertices.buffer(), triangles.buffer(), triangles.size(), uvs.buffer(), stride);
}

void SkeletonClipping::clipTriangles(float *vertices, unsigned short *triangles, size_t trianglesLength, float *uvs,
                                     size_t stride) {
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
    // Number of output vertices so far, and so the first index of the next piece. Pieces do not
    // share vertices, even where the input triangles did.
    size_t index = 0;
    for (size_t i = 0; i + 2 < trianglesLength; i += 3) {
        size_t o1 = triangles[i] * stride, o2 = triangles[i + 1] * stride, o3 = triangles[i + 2] * stride;
        float x1 = vertices[o1], y1 = vertices[o1 + 1], u1 = uvs[o1], v1 = uvs[o1 + 1];
        float x2 = vertices[o2], y2 = vertices[o2 + 1], u2 = uvs[o2], v2 = uvs[o2 + 1];
        float x3 = vertices[o3], y3 = vertices[o3 + 1], u3 = uvs[o3], v3 = uvs[o3 + 1];
        for (size_t p = 0; p < _clippingPolygons.size(); ++p) {
            size_t s = _clippedVertices.size();
            if (clip(x1, y1, x2, y2, x3, y3, _clippingPolygons[p], _clipOutput)) {
                size_t outputLength = _clipOutput.size();
                // Less than a triangle is left in this part; the next part may still hold some of
                // it.
                if (outputLength < 6) continue;
                // Barycentric weights give the UVs at the cut points: a belongs to corner 1, b to
                // corner 2 and c to corner 3, so at corner 1 they are 1, 0, 0. A triangle without
                // area has denom 0 and takes corner 3's UV instead of dividing by zero.
                float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
                float denom = d0 * d2 + d1 * (y1 - y3);
                float d = denom == 0 ? 0 : 1 / denom;
                size_t outputCount = outputLength >> 1;
                _clippedVertices.setSize(s + outputCount * 2, 0);
                _clippedUVs.setSize(s + outputCount * 2, 0);
                for (size_t ii = 0; ii < outputLength; ii += 2, s += 2) {
                    float x = _clipOutput[ii], y = _clipOutput[ii + 1];
                    _clippedVertices[s] = x;
                    _clippedVertices[s + 1] = y;
                    float c0 = x - x3, c1 = y - y3;
                    float a = (d0 * c0 + d1 * c1) * d, b = (d4 * c0 + d2 * c1) * d, c = 1 - a - b;
                    _clippedUVs[s] = u1 * a + u2 * b + u3 * c;
                    _clippedUVs[s + 1] = v1 * a + v2 * b + v3 * c;
                }
                size_t t = _clippedTriangles.size();
                _clippedTriangles.setSize(t + 3 * (outputCount - 2), 0);
                // A convex piece becomes a fan around its first point: five points give 0,1,2,
                // then 0,2,3, then 0,3,4, each raised by index.
                for (size_t ii = 1; ii + 1 < outputCount; ++ii, t += 3) {
                    _clippedTriangles[t] = static_cast<unsigned short>(index);
                    _clippedTriangles[t + 1] = static_cast<unsigned short>(index + ii);
                    _clippedTriangles[t + 2] = static_cast<unsigned short>(index + ii + 1);
                }
                index += outputCount;
            } else {
                const float xy[6] = {x1, y1, x2, y2, x3, y3}, uv[6] = {u1, v1, u2, v2, u3, v3};
                _clippedVertices.setSize(s + 6, 0);
                _clippedUVs.setSize(s + 6, 0);
                for (int k = 0; k < 6; ++k) {
                    _clippedVertices[s + k] = xy[k];
                    _clippedUVs[s + k] = uv[k];
                }
                size_t t = _clippedTriangles.size();
                _clippedTriangles.setSize(t + 3, 0);
                for (int k = 0; k < 3; ++k) _clippedTriangles[t + k] = static_cast<unsigned short>(index + k);
                index += 3;
                break; // wholly inside one part: no other part can hold any of it
            }
        }
    }
}

// Cuts the triangle by one edge of the part after another (Sutherland-Hodgman), the result for one
// edge being the input for the next. Two buffers take turns, both holding closed outlines while
// the loop runs.
bool SkeletonClipping::clip(float x1, float y1, float x2, float y2, float x3, float y3, Vector<float> &clippingArea,
                            Vector<float> &output) {
    Vector<float> *originalOutput = &output, *out = &output, *input;
    bool clipped = false;
    // Picks the first buffer so that the last edge writes into output. A closed square has 10
    // floats and four edges, so it starts by writing to _scratch; a closed triangle has 8 floats
    // and three edges and starts with output.
    if (clippingArea.size() % 4 >= 2) {
        input = &output;
        out = &_scratch;
    } else {
        input = &_scratch;
    }
    input->clear();
    const float triangle[8] = {x1, y1, x2, y2, x3, y3, x1, y1};
    for (float v : triangle) input->add(v);
    out->clear();

    size_t clippingVerticesLast = clippingArea.size() - 4;
    for (size_t i = 0;; i += 2) {
        float edgeX = clippingArea[i], edgeY = clippingArea[i + 1];
        float edgeX2 = clippingArea[i + 2], edgeY2 = clippingArea[i + 3];
        float deltaX = edgeX - edgeX2, deltaY = edgeY - edgeY2;
        Vector<float> &in = *input;
        size_t inputLength = in.size() - 2, outputStart = out->size();
        for (size_t ii = 0; ii < inputLength; ii += 2) {
            float inputX = in[ii], inputY = in[ii + 1];
            float inputX2 = in[ii + 2], inputY2 = in[ii + 3];
            // Inside means strictly right of the edge: for the edge (0,0) to (0,1), the point
            // (1,0.5) gives 1. A point on the edge counts as outside, so a triangle touching the
            // border from within is reported as clipped though its shape stays the same.
            bool side2 = deltaX * (inputY2 - edgeY2) - deltaY * (inputX2 - edgeX2) > 0;
            bool side1 = deltaX * (inputY - edgeY2) - deltaY * (inputX - edgeX2) > 0;
            if (side1 && side2) {
                out->add(inputX2);
                out->add(inputY2);
                continue;
            }
            // One end is inside, so the crossing is added, followed by the second end when the
            // side enters. ua runs along the clip edge: (0,0) to (0,1) crossed from (-1,0.5) to
            // (1,0.5) has s = -2 and ua = 0.5, giving (0,0.5). Nearly parallel lines use the clip
            // edge's first point rather than divide by almost zero.
            if (side1 || side2) {
                float c0 = inputY2 - inputY, c2 = inputX2 - inputX;
                float s = c0 * (edgeX2 - edgeX) - c2 * (edgeY2 - edgeY);
                if (MathUtil::abs(s) > 0.000001f) {
                    float ua = (c2 * (edgeY - inputY) - c0 * (edgeX - inputX)) / s;
                    out->add(edgeX + (edgeX2 - edgeX) * ua);
                    out->add(edgeY + (edgeY2 - edgeY) * ua);
                } else {
                    out->add(edgeX);
                    out->add(edgeY);
                }
                if (side2) {
                    out->add(inputX2);
                    out->add(inputY2);
                }
            }
            clipped = true;
        }
        // An empty result still returns true: clipTriangles then finds fewer than 6 floats and
        // adds nothing, whereas false would make it copy the whole triangle.
        if (outputStart == out->size()) {
            // Every edge was outside.
            originalOutput->clear();
            return true;
        }
        // Closes the outline again so that the next edge also sees its last side; the repeated
        // point is dropped after the loop.
        float fx = (*out)[0], fy = (*out)[1];
        out->add(fx);
        out->add(fy);
        if (i == clippingVerticesLast) break;
        Vector<float> *temp = out;
        out = input;
        out->clear();
        input = temp;
    }
    if (originalOutput != out) {
        originalOutput->clear();
        for (size_t i = 0; i + 2 < out->size(); ++i) originalOutput->add((*out)[i]);
    } else {
        originalOutput->setSize(originalOutput->size() - 2, 0);
    }
    return clipped;
}

} // namespace spine
