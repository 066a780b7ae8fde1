/*
 * Builds a quad in two stages: updateOffset() bakes size, scale, rotation and position into four
 * bone-space corners, and computeWorldVertices() sends those corners through a bone's matrix. The
 * corners are cached, so a changed setter value has no effect on the vertices until updateOffset()
 * runs again. setUVs() fills a matching list of texture coordinates in the same corner order.
 */
#include "kelvo/editor-support/spine/RegionAttachment.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MathUtil.h"

namespace spine {

RegionAttachment::RegionAttachment(const String &name) : Attachment(name) {
    _offset.setSize(8, 0);
    _uvs.setSize(8, 0);
}

void RegionAttachment::updateOffset() {
    // Without region sizes (an attachment made by hand) the quad spans the attachment's own size.
    float originalWidth = _regionOriginalWidth > 0 ? _regionOriginalWidth : _width;
    float originalHeight = _regionOriginalHeight > 0 ? _regionOriginalHeight : _height;
    float regionWidth = _regionOriginalWidth > 0 ? _regionWidth : _width;
    float regionHeight = _regionOriginalHeight > 0 ? _regionHeight : _height;
    // Factor from region units to attachment units; a zero size gives 0 instead of a division by
    // zero. Width 100, original 50, region 40, offset 5, scale 1: rx is 2, left is -50 + 10 = -40,
    // right is -40 + 80 = 40.
    float rx = originalWidth == 0 ? 0 : _width / originalWidth * _scaleX;
    float ry = originalHeight == 0 ? 0 : _height / originalHeight * _scaleY;
    float left = -_width / 2 * _scaleX + _regionOffsetX * rx;
    float bottom = -_height / 2 * _scaleY + _regionOffsetY * ry;
    float right = left + regionWidth * rx;
    float top = bottom + regionHeight * ry;
    float cosR = MathUtil::cosDeg(_rotation), sinR = MathUtil::sinDeg(_rotation);
    const float corners[8] = {left, bottom, left, top, right, top, right, bottom};
    for (int i = 0; i < 8; i += 2) {
        float cx = corners[i], cy = corners[i + 1];
        _offset[i] = cx * cosR - cy * sinR + _x;
        _offset[i + 1] = cx * sinR + cy * cosR + _y;
    }
}

void RegionAttachment::setUVs(float u, float v, float u2, float v2, bool rotate) {
    // Page v grows downwards, so the bottom corners take v2; packed turned, the image's bottom edge
    // lies along the page's right side.
    const float straight[8] = {u, v2, u, v, u2, v, u2, v2};
    const float turned[8] = {u2, v2, u, v2, u, v, u2, v};
    const float *uvs = rotate ? turned : straight;
    for (int i = 0; i < 8; ++i) _uvs[i] = uvs[i];
}

void RegionAttachment::computeWorldVertices(Bone &bone, Vector<float> &worldVertices, size_t offset, size_t stride) {
    // The last corner starts at offset + 3 * stride and takes two floats: offset 0 and stride 5
    // need 17. A larger vector keeps its size.
    if (worldVertices.size() < offset + 3 * stride + 2) worldVertices.setSize(offset + 3 * stride + 2, 0);
    computeWorldVertices(bone, worldVertices.buffer(), offset, stride);
}

void RegionAttachment::computeWorldVertices(Bone &bone, float *worldVertices, size_t offset, size_t stride) {
    float x = bone.getWorldX(), y = bone.getWorldY();
    float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
    // Writes two floats per corner and leaves the other stride - 2 untouched; the caller provides
    // the room.
    for (int i = 0; i < 8; i += 2, offset += stride) {
        float ox = _offset[i], oy = _offset[i + 1];
        worldVertices[offset] = ox * a + oy * b + x;
        worldVertices[offset + 1] = ox * c + oy * d + y;
    }
}

Attachment *RegionAttachment::copy() {
    auto *c = new RegionAttachment(getName());
    c->setRendererObject(getRendererObject());
    c->_x = _x, c->_y = _y, c->_rotation = _rotation, c->_scaleX = _scaleX, c->_scaleY = _scaleY;
    c->_width = _width, c->_height = _height;
    c->_regionOffsetX = _regionOffsetX, c->_regionOffsetY = _regionOffsetY;
    c->_regionWidth = _regionWidth, c->_regionHeight = _regionHeight;
    c->_regionOriginalWidth = _regionOriginalWidth, c->_regionOriginalHeight = _regionOriginalHeight;
    // Corners and UVs come along, so the copy needs no updateOffset() or setUVs() of its own.
    c->_offset.clearAndAddAll(_offset);
    c->_uvs.clearAndAddAll(_uvs);
    c->_path = _path;
    c->_color.set(_color);
    return c;
}

} // namespace spine
