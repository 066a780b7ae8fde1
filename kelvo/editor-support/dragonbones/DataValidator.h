#pragma once
// Checks of the data arrays that meshes and timelines point into, shared by the JSON and .dbbin
// readers, so the runtime can read them later without checks of its own.
#include <cstddef>
#include <string>
#include <vector>

namespace dragonBones {

class AnimationData;
class ArmatureData;
class DragonBonesData;

namespace validator {

// The mesh header at offset: -2 when it or its triangles, floats or weights leave the arrays, -1
// when it is not weighted, else the offset of its weight header.
int meshWeightOffset(const DragonBonesData &data, unsigned offset);
// Weight entries of all vertices of a valid weighted mesh.
unsigned weightEntryCount(const DragonBonesData &data, unsigned meshOffset);
// Floats of a valid mesh's positions and weight entries (or deform values) the mesh update reads.
unsigned deformCount(const DragonBonesData &data, unsigned meshOffset);
// Multiplies a valid mesh's positions and bind positions (not its UVs or weights) by scale, once.
void scaleMesh(DragonBonesData &data, unsigned meshOffset, float scale);
// y of the piecewise cubic Bézier through points (x, y pairs: start, two controls, end, ...) at x.
double bezierY(const std::vector<double> &points, double x);
bool checkAnimation(const DragonBonesData &data, const ArmatureData &armature, const AnimationData &animation,
                    std::string &error);

} // namespace validator
} // namespace dragonBones
