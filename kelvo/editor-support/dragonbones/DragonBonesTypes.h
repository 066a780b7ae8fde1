/*
 * Gives numbers to the kinds of armatures, displays, actions, tweens and timelines, and to the
 * positions of fields inside the packed arrays. The parser casts numbers from files straight to
 * some of these types, so the values are part of the data format and can't be renumbered.
 */
#pragma once
// The runtime's enumerations, with the numbers the data files and the binary format use.
namespace dragonBones {

// Each prefix counts from its own base, so equal values are expected. A timeline's key i has its
// offset at TimelineFrameOffset + i, thus key 2 at index 7 from the timeline's start.
enum class BinaryOffset {
    WeigthBoneCount = 0,
    WeigthFloatOffset = 1,
    WeigthBoneIndices = 2,
    MeshVertexCount = 0,
    MeshTriangleCount = 1,
    MeshFloatOffset = 2,
    MeshWeightOffset = 3,
    MeshVertexIndices = 4,
    TimelineScale = 0,
    TimelineOffset = 1,
    TimelineKeyFrameCount = 2,
    TimelineFrameValueCount = 3,
    TimelineFrameValueOffset = 4,
    TimelineFrameOffset = 5,
    FramePosition = 0,
    FrameTweenType = 1,
    FrameTweenEasingOrCurveSampleCount = 2,
    FrameCurveSamples = 3,
    DeformMeshOffset = 0,
    DeformCount = 1,
    DeformValueCount = 2,
    DeformValueOffset = 3,
    DeformFloatOffset = 4
};

enum class ArmatureType { Armature = 0, MovieClip = 1, Stage = 2 };

enum class OffsetMode { None = 0, Additive = 1, Override = 2 };

enum class DisplayType { None = -1, Image = 0, Armature = 1, Mesh = 2, BoundingBox = 3 };

enum class BoundingBoxType { None = -1, Rectangle = 0, Ellipse = 1, Polygon = 2 };

enum class ActionType { Play = 0, Frame = 10, Sound = 11 };

// The order matches the name table in blendModeOf, which casts the index of a name to this type.
enum class BlendMode {
    Normal = 0,
    Add = 1,
    Alpha = 2,
    Darken = 3,
    Difference = 4,
    Erase = 5,
    HardLight = 6,
    Invert = 7,
    Layer = 8,
    Lighten = 9,
    Multiply = 10,
    Overlay = 11,
    Screen = 12,
    Subtract = 13
};

enum class TweenType { None = 0, Line = 1, Curve = 2, QuadIn = 3, QuadOut = 4, QuadInOut = 5 };

enum class TimelineType {
    Action = 0,
    ZOrder = 1,
    BoneAll = 10,
    BoneTranslate = 11,
    BoneRotate = 12,
    BoneScale = 13,
    SlotDisplay = 20,
    SlotColor = 21,
    SlotDeform = 22,
    IKConstraint = 30
};

enum class AnimationFadeOutMode { None = 0, SameLayer = 1, SameGroup = 2, SameLayerAndGroup = 3, All = 4, Single = 5 };

} // namespace dragonBones
