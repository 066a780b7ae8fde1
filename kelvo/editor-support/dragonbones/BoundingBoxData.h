#pragma once
// Hit areas of bounding-box displays, in the slot's space: rectangles, ellipses and polygons.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"
#include "kelvo/editor-support/dragonbones/Point.h"

#include <vector>

namespace dragonBones {

class BoundingBoxData : public BaseObject {
public:
    BoundingBoxType type = BoundingBoxType::None;
    unsigned color = 0;
    float width = 0.0f;
    float height = 0.0f;

    virtual bool containsPoint(float x, float y) const = 0;
    // The number of crossings of segment (xA, yA)-(xB, yB): 0, 1 or 2; the points and the normal
    // angles of the first and last crossing go to the optional outputs.
    virtual int intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA = nullptr,
                                  Point *intersectionPointB = nullptr, Point *normalRadians = nullptr) const = 0;

protected:
    void _onClear() override {
        type = BoundingBoxType::None;
        color = 0;
        width = height = 0.0f;
    }
};

class RectangleBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_BIND_CLASS_TYPE(RectangleBoundingBoxData)
public:
    bool containsPoint(float x, float y) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA, Point *intersectionPointB,
                          Point *normalRadians) const override;

protected:
    void _onClear() override {
        BoundingBoxData::_onClear();
        type = BoundingBoxType::Rectangle;
    }
};

class EllipseBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_BIND_CLASS_TYPE(EllipseBoundingBoxData)
public:
    bool containsPoint(float x, float y) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA, Point *intersectionPointB,
                          Point *normalRadians) const override;

protected:
    void _onClear() override {
        BoundingBoxData::_onClear();
        type = BoundingBoxType::Ellipse;
    }
};

class PolygonBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_BIND_CLASS_TYPE(PolygonBoundingBoxData)
public:
    float x = 0.0f, y = 0.0f; // bounds of the vertices (width and height in the base)
    std::vector<float> vertices;

    bool containsPoint(float x, float y) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA, Point *intersectionPointB,
                          Point *normalRadians) const override;

protected:
    void _onClear() override {
        BoundingBoxData::_onClear();
        type = BoundingBoxType::Polygon;
        x = y = 0.0f;
        vertices.clear();
    }
};

} // namespace dragonBones
