#pragma once
// Per-vertex effects the renderers run over a skeleton's world vertices: jitter and swirl.
// Main thread only.
#include "kelvo/editor-support/spine/Color.h"

namespace spine {

class Interpolation;
class Skeleton;

class VertexEffect : public SpineObject {
public:
    ~VertexEffect() override = default;
    virtual void begin(Skeleton &skeleton) = 0;
    virtual void transform(float &x, float &y, float &u, float &v, Color &light, Color &dark) = 0;
    virtual void end() = 0;
};

// Moves each vertex by a uniform random amount in [-jitterX, jitterX] x [-jitterY, jitterY].
class JitterVertexEffect : public VertexEffect {
public:
    JitterVertexEffect(float jitterX, float jitterY) : _jitterX(jitterX), _jitterY(jitterY) {}
    void begin(Skeleton &skeleton) override;
    void transform(float &x, float &y, float &u, float &v, Color &light, Color &dark) override;
    void end() override;
    float getJitterX() const { return _jitterX; }
    void setJitterX(float v) { _jitterX = v; }
    float getJitterY() const { return _jitterY; }
    void setJitterY(float v) { _jitterY = v; }

private:
    float _jitterX, _jitterY;
};

// Rotates vertices within the radius about the centre (plus the skeleton position, taken at
// begin) by angle x interpolation((radius - distance) / radius). The angle is set in degrees and
// kept in radians. The interpolation stays the caller's.
class SwirlVertexEffect : public VertexEffect {
public:
    SwirlVertexEffect(float radius, Interpolation &interpolation) : _radius(radius), _interpolation(interpolation) {}
    void begin(Skeleton &skeleton) override;
    void transform(float &x, float &y, float &u, float &v, Color &light, Color &dark) override;
    void end() override;
    float getCenterX() const { return _centerX; }
    void setCenterX(float v) { _centerX = v; }
    float getCenterY() const { return _centerY; }
    void setCenterY(float v) { _centerY = v; }
    float getRadius() const { return _radius; }
    void setRadius(float v) { _radius = v; }
    float getAngle() const { return _angle; }
    void setAngle(float degrees);
    float getWorldX() const { return _worldX; }
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }

private:
    float _centerX = 0, _centerY = 0, _radius, _angle = 0, _worldX = 0, _worldY = 0;
    Interpolation &_interpolation;
};

} // namespace spine
