#pragma once
// Turns one bone, or bends a parent and child, so the chain reaches a target bone. Main thread only.
#include "kelvo/editor-support/spine/IkConstraintData.h"
#include "kelvo/editor-support/spine/Updatable.h"

namespace spine {

class Bone;
class Skeleton;

class IkConstraint : public Updatable {
public:
    static void apply(Bone &bone, float targetX, float targetY, bool compress, bool stretch, bool uniform, float alpha);
    static void apply(Bone &parent, Bone &child, float targetX, float targetY, int bendDirection, bool stretch,
                      float softness, float alpha);

    IkConstraint(IkConstraintData &data, Skeleton &skeleton);

    // Solves once from the target's current world position; does nothing without target or bones.
    void apply();
    void update() override;
    virtual int getOrder() { return static_cast<int>(_data.getOrder()); }

    IkConstraintData &getData() { return _data; }
    Vector<Bone *> &getBones() { return _bones; }
    Bone *getTarget() const { return _target; }
    void setTarget(Bone *v) { _target = v; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }

private:
    IkConstraintData &_data;
    Vector<Bone *> _bones;
    Bone *_target = nullptr;
    int _bendDirection;
    bool _compress, _stretch;
    float _mix, _softness;
};

} // namespace spine
