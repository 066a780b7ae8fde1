/*
 * Stores one easing curve for each gap between neighbouring keys and turns a linear fraction of
 * that gap into an eased one. The setters write a type, and for a Bezier nine sampled points, into
 * the gap's block of _curves; getCurvePercent later reads that block back by linear interpolation.
 */
#include "kelvo/editor-support/spine/Timeline.h"

#include "kelvo/editor-support/spine/MathUtil.h"

namespace spine {

CurveTimeline::CurveTimeline(int frameCount) {
    // Three frames give two curves, 38 floats; the zero fill reads as LINEAR until a setter runs.
    size_t curves = frameCount > 1 ? static_cast<size_t>(frameCount - 1) * BEZIER_SIZE : 0;
    _curves.setSize(curves, 0);
}

// Counts of 0 and 1 both report 1 here, because neither stores a curve.
size_t CurveTimeline::getFrameCount() const { return _curves.size() / BEZIER_SIZE + 1; }

void CurveTimeline::setLinear(size_t frameIndex) {
    if (frameIndex + 1 >= getFrameCount()) return;
    _curves[frameIndex * BEZIER_SIZE] = LINEAR;
}

void CurveTimeline::setStepped(size_t frameIndex) {
    if (frameIndex + 1 >= getFrameCount()) return;
    _curves[frameIndex * BEZIER_SIZE] = STEPPED;
}

void CurveTimeline::setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2) {
    if (frameIndex + 1 >= getFrameCount()) return;
    // Forward differencing of the cubic through (0,0), (cx1,cy1), (cx2,cy2), (1,1) at t = 0.1 steps.
    float tmpx = (-cx1 * 2 + cx2) * 0.03f, tmpy = (-cy1 * 2 + cy2) * 0.03f;
    float dddfx = ((cx1 - cx2) * 3 + 1) * 0.006f, dddfy = ((cy1 - cy2) * 3 + 1) * 0.006f;
    float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
    float dfx = cx1 * 0.3f + tmpx + dddfx * 0.16666667f, dfy = cy1 * 0.3f + tmpy + dddfy * 0.16666667f;
    size_t i = frameIndex * BEZIER_SIZE;
    _curves[i++] = BEZIER;
    float x = dfx, y = dfy;
    for (size_t n = i + BEZIER_SIZE - 1; i < n; i += 2) {
        _curves[i] = x;
        _curves[i + 1] = y;
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        x += dfx;
        y += dfy;
    }
}

float CurveTimeline::getCurvePercent(size_t frameIndex, float percent) {
    percent = MathUtil::clamp(percent, 0, 1);
    if (frameIndex + 1 >= getFrameCount()) return percent;
    size_t i = frameIndex * BEZIER_SIZE;
    float type = _curves[i];
    if (type == LINEAR) return percent;
    if (type == STEPPED) return 0;
    i++;
    float x = 0;
    for (size_t start = i, n = i + BEZIER_SIZE - 1; i < n; i += 2) {
        x = _curves[i];
        if (x >= percent) {
            // The first segment starts at the origin, which is not stored, so x == 0 must be
            // caught before dividing.
            if (i == start) return x == 0 ? 0 : _curves[i + 1] * percent / x;
            float prevX = _curves[i - 2], prevY = _curves[i - 1];
            return prevY + (_curves[i + 1] - prevY) * (percent - prevX) / (x - prevX);
        }
    }
    // Percent lies past the ninth point, so the last segment runs to the end point (1, 1), also
    // not stored.
    float y = _curves[i - 1];
    return x >= 1 ? y : y + (1 - y) * (percent - x) / (1 - x);
}

float CurveTimeline::getCurveType(size_t frameIndex) {
    if (frameIndex + 1 >= getFrameCount()) return LINEAR;
    return _curves[frameIndex * BEZIER_SIZE];
}

} // namespace spine
