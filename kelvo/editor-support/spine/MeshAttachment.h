/*
 * Keeps a mesh's geometry apart from the atlas region it is drawn with, so several linked meshes
 * can show different images on one shape. The setters only store their value; updateUVs combines
 * region and _regionUVs into the page UVs and has to be called after changes to either. A link is
 * made by setParentMesh or newLinkedMesh and also decides, together with the inherit flag, whose
 * deform the mesh accepts.
 */
#pragma once
// A textured triangle mesh, plain or weighted; a linked mesh shares its parent's geometry.
// Main thread only.
#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/HasRendererObject.h"
#include "kelvo/editor-support/spine/VertexAttachment.h"

namespace spine {

class MeshAttachment : public VertexAttachment, public HasRendererObject {
public:
    explicit MeshAttachment(const String &name);

    // Maps the region-relative UVs into the atlas page.
    void updateUVs();
    // Accepts a deform made for this very mesh, or for its parent while _inheritDeform is set; the
    // test is by pointer.
    bool applyDeform(VertexAttachment *source) override;

    float getRegionU() const { return _regionU; }
    void setRegionU(float v) { _regionU = v; }
    float getRegionV() const { return _regionV; }
    void setRegionV(float v) { _regionV = v; }
    float getRegionU2() const { return _regionU2; }
    void setRegionU2(float v) { _regionU2 = v; }
    float getRegionV2() const { return _regionV2; }
    void setRegionV2(float v) { _regionV2 = v; }
    bool getRegionRotate() const { return _regionRotate; }
    void setRegionRotate(bool v) { _regionRotate = v; }
    int getRegionDegrees() const { return _regionDegrees; }
    void setRegionDegrees(int v) { _regionDegrees = v; }
    float getRegionOffsetX() const { return _regionOffsetX; }
    void setRegionOffsetX(float v) { _regionOffsetX = v; }
    float getRegionOffsetY() const { return _regionOffsetY; }
    void setRegionOffsetY(float v) { _regionOffsetY = v; }
    float getRegionWidth() const { return _regionWidth; }
    void setRegionWidth(float v) { _regionWidth = v; }
    float getRegionHeight() const { return _regionHeight; }
    void setRegionHeight(float v) { _regionHeight = v; }
    float getRegionOriginalWidth() const { return _regionOriginalWidth; }
    void setRegionOriginalWidth(float v) { _regionOriginalWidth = v; }
    float getRegionOriginalHeight() const { return _regionOriginalHeight; }
    void setRegionOriginalHeight(float v) { _regionOriginalHeight = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    const String &getPath() const { return _path; }
    void setPath(const String &v) { _path = v; }
    Color &getColor() { return _color; }
    // Out of date after a region or region UV change until updateUVs runs.
    Vector<float> &getUVs() { return _uvs; }
    Vector<float> &getRegionUVs() { return _regionUVs; }
    Vector<unsigned short> &getTriangles() { return _triangles; }
    Vector<unsigned short> &getEdges() { return _edges; }
    int getHullLength() const { return _hullLength; }
    void setHullLength(int v) { _hullLength = v; }
    MeshAttachment *getParentMesh() const { return _parentMesh; }
    // Copies the parent's shared geometry into this mesh; null only clears the link.
    void setParentMesh(MeshAttachment *parentMesh);
    bool getInheritDeform() const { return _inheritDeform; }
    void setInheritDeform(bool v) { _inheritDeform = v; }

    // Returns a new object that the caller takes over; for a linked mesh it is another link, not
    // an independent mesh.
    Attachment *copy() override;
    // Called on a linked mesh, this links to that mesh's parent instead of to the mesh itself.
    MeshAttachment *newLinkedMesh();

private:
    // The image side: region, path and colour (a linked mesh keeps its own).
    void copyRegionTo(MeshAttachment *other);

    // Two opposite corners of the packed rectangle in page UVs. While all four are 0 the rectangle
    // has no size, and updateUVs maps each vertex to 0, 0.
    float _regionU = 0, _regionV = 0, _regionU2 = 0, _regionV2 = 0;
    // This flag picks the turned mapping in updateUVs.
    bool _regionRotate = false;
    int _regionDegrees = 0;
    // Packed and original sizes must share one unit, as updateUVs derives the page size from them.
    // If one of the four sizes is 0 or less, the whitespace step is skipped.
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
    float _width = 0, _height = 0;
    String _path;
    Color _color{1, 1, 1, 1};
    Vector<float> _uvs;
    // Source u, v pairs, kept unchanged so that updateUVs can be repeated for a new region.
    Vector<float> _regionUVs;
    Vector<unsigned short> _triangles;
    Vector<unsigned short> _edges;
    int _hullLength = 0;
    // Not owned. It must stay alive while linked, because copy and newLinkedMesh read the geometry
    // through it.
    MeshAttachment *_parentMesh = nullptr;
    bool _inheritDeform = false;
};

} // namespace spine
