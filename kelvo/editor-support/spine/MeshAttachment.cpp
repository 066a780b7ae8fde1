/*
 * Maps region-relative UVs into the atlas page and builds full copies and linked meshes. The
 * region fields and _regionUVs are the input and _uvs the output, so updateUVs must run again
 * after either input changes. Copying is split in two: copyRegionTo carries the image side, while
 * geometry comes from this mesh or, for a link, from the parent through setParentMesh.
 */
#include "kelvo/editor-support/spine/MeshAttachment.h"

namespace spine {

MeshAttachment::MeshAttachment(const String &name) : VertexAttachment(name) {}

void MeshAttachment::updateUVs() {
    // Clearing the low bit drops an unpaired last value, so reading i + 1 stays in range: 7 floats
    // give n = 6.
    size_t n = _regionUVs.size() & ~static_cast<size_t>(1);
    _uvs.setSize(_regionUVs.size(), 0);
    float u = _regionU, v = _regionV, width = _regionU2 - _regionU, height = _regionV2 - _regionV;
    // The region UVs span the original image; the packed rectangle sits in it at the offset (y from
    // the bottom), so stripped whitespace puts UVs beyond it. Without region sizes (set by hand) they
    // span the packed rectangle.
    if (_regionWidth > 0 && _regionHeight > 0 && _regionOriginalWidth > 0 && _regionOriginalHeight > 0 && width != 0 &&
        height != 0) {
        if (_regionRotate) {
            // Packed turned: page u runs along the image's height, page v down its width.
            float pageWidth = _regionHeight / width, pageHeight = _regionWidth / height;
            // The shift uses the whitespace above the packed part: original height 100, offset 10
            // and packed height 80 leave 10.
            u -= (_regionOriginalHeight - _regionOffsetY - _regionHeight) / pageWidth;
            v -= (_regionOriginalWidth - _regionOffsetX - _regionWidth) / pageHeight;
            width = _regionOriginalHeight / pageWidth;
            height = _regionOriginalWidth / pageHeight;
        } else {
            // Packed size over its UV span gives the page size: 64 across 0.25 means a page 256
            // wide, so an offset of 8 moves u by 8 / 256.
            float pageWidth = _regionWidth / width, pageHeight = _regionHeight / height;
            u -= _regionOffsetX / pageWidth;
            v -= (_regionOriginalHeight - _regionOffsetY - _regionHeight) / pageHeight;
            width = _regionOriginalWidth / pageWidth;
            height = _regionOriginalHeight / pageHeight;
        }
    }
    for (size_t i = 0; i < n; i += 2) {
        if (_regionRotate) {
            _uvs[i] = u + _regionUVs[i + 1] * width;
            // Image x runs against page v in a turned region, so x = 0 lands on v + height and x =
            // 1 on v.
            _uvs[i + 1] = v + (1 - _regionUVs[i]) * height;
        } else {
            _uvs[i] = u + _regionUVs[i] * width;
            _uvs[i + 1] = v + _regionUVs[i + 1] * height;
        }
    }
}

bool MeshAttachment::applyDeform(VertexAttachment *source) {
    return this == source || (_inheritDeform && _parentMesh == source);
}

void MeshAttachment::setParentMesh(MeshAttachment *parentMesh) {
    _parentMesh = parentMesh;
    // The link is stored before this return, so null clears it and leaves the geometry copied
    // earlier in place.
    if (!parentMesh || parentMesh == this) return;
    // From here the values are copied, so later edits to the parent's lists do not reach this
    // mesh. _uvs is left alone; run updateUVs afterwards, as newLinkedMesh does.
    _bones.clearAndAddAll(parentMesh->_bones);
    _vertices.clearAndAddAll(parentMesh->_vertices);
    _worldVerticesLength = parentMesh->_worldVerticesLength;
    _regionUVs.clearAndAddAll(parentMesh->_regionUVs);
    _triangles.clearAndAddAll(parentMesh->_triangles);
    _hullLength = parentMesh->_hullLength;
    _edges.clearAndAddAll(parentMesh->_edges);
    _width = parentMesh->_width;
    _height = parentMesh->_height;
}

void MeshAttachment::copyRegionTo(MeshAttachment *c) {
    c->setRendererObject(getRendererObject());
    c->_regionU = _regionU, c->_regionV = _regionV, c->_regionU2 = _regionU2, c->_regionV2 = _regionV2;
    c->_regionRotate = _regionRotate, c->_regionDegrees = _regionDegrees;
    c->_regionOffsetX = _regionOffsetX, c->_regionOffsetY = _regionOffsetY;
    c->_regionWidth = _regionWidth, c->_regionHeight = _regionHeight;
    c->_regionOriginalWidth = _regionOriginalWidth, c->_regionOriginalHeight = _regionOriginalHeight;
    c->_path = _path;
    c->_color.set(_color);
}

Attachment *MeshAttachment::copy() {
    // A linked mesh is copied as a further link to the same parent, taking its geometry from
    // there.
    if (_parentMesh) return newLinkedMesh();
    auto *c = new MeshAttachment(getName());
    copyRegionTo(c);
    copyTo(c);
    c->_regionUVs.clearAndAddAll(_regionUVs);
    // The finished page UVs come along with the region they were made for, so no updateUVs call is
    // needed.
    c->_uvs.clearAndAddAll(_uvs);
    c->_triangles.clearAndAddAll(_triangles);
    c->_hullLength = _hullLength;
    c->_edges.clearAndAddAll(_edges);
    c->_width = _width, c->_height = _height;
    c->_inheritDeform = _inheritDeform;
    return c;
}

MeshAttachment *MeshAttachment::newLinkedMesh() {
    auto *c = new MeshAttachment(getName());
    copyRegionTo(c);
    c->_inheritDeform = true;
    // Passing on the existing parent avoids a chain of links, since applyDeform compares the
    // source with the direct parent only.
    c->setParentMesh(_parentMesh ? _parentMesh : this);
    // Must come last: it needs the region from copyRegionTo and the _regionUVs from setParentMesh.
    c->updateUVs();
    return c;
}

} // namespace spine
