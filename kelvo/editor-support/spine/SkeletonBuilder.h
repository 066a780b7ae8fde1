#pragma once
// What the JSON and binary skeleton readers share once a value is decoded: the objects built from
// it, where the loader scale applies, the loader calls, linked meshes, deform and draw-order keys,
// event keys and the error line. Values arrive unscaled; each reader only decodes its own form.
// Internal to the readers. Main thread only.
#include "kelvo/editor-support/spine/BoneData.h"
#include "kelvo/editor-support/spine/PathConstraintData.h"
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"

#include <functional>

namespace spine {

class Attachment;
class AttachmentLoader;
class Color;
class Event;
class EventData;
class IkConstraintData;
class MeshAttachment;
class PointAttachment;
class RegionAttachment;
class SkeletonData;
class Skin;
class Timeline;
class TransformConstraintData;
class VertexAttachment;

enum class AttachmentKind { Region, BoundingBox, Mesh, LinkedMesh, Path, Point, Clipping };

// Meshes index their vertices with 16-bit triangle indices.
constexpr size_t kMaxMeshVertices = 65535;
// The leading digits and dots of an exporter's version text ("4.2.22" of "4.2.22-beta"): all of it
// a refusal prints, so the line stays printable whatever the file holds.
String versionDigits(const char *text, size_t length);
// The major number of a version text that starts "N." (4 of "4.2.22"), or -1.
int versionMajor(const String &digits);

// Deform and draw-order keys expand to (keys x vertices) and (keys x slots) entries: a small file
// could otherwise ask for gigabytes.
constexpr size_t kMaxExpandedEntries = size_t(1) << 24;

struct BoneValues {
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    TransformMode transformMode = TransformMode_Normal;
    bool skinRequired = false;
};

struct IkValues {
    float mix = 1, softness = 0;
    int bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
};

struct TransformValues {
    bool local = false, relative = false;
    float rotation = 0, x = 0, y = 0, scaleX = 0, scaleY = 0, shearY = 0;
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
};

struct PathValues {
    PositionMode positionMode = PositionMode_Percent;
    SpacingMode spacingMode = SpacingMode_Length;
    RotateMode rotateMode = RotateMode_Tangent;
    float rotation = 0, position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
};

struct RegionValues {
    float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 32, height = 32;
};

struct EventValues {
    int intValue = 0;
    float floatValue = 0, volume = 1, balance = 0;
};

class SkeletonBuilder {
public:
    SkeletonBuilder(AttachmentLoader &loader, float scale, String &error) : _loader(loader), _scale(scale), _error(error) {}
    virtual ~SkeletonBuilder();
    SkeletonBuilder(const SkeletonBuilder &) = delete;
    SkeletonBuilder &operator=(const SkeletonBuilder &) = delete;

    // Runs read on fresh data; null, with the error set (fallbackError when read gave none), when it
    // fails. The caller logs it.
    static SkeletonData *build(String &error, const char *fallbackError, const std::function<bool(SkeletonData &)> &read);

    // Keeps the first error; always false, so a reader can return it.
    bool fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    float scale() const { return _scale; }

    BoneData *addBone(SkeletonData &data, const String &name, BoneData *parent, const BoneValues &values);
    void setIk(IkConstraintData &c, const IkValues &values) const;
    void setTransform(TransformConstraintData &c, const TransformValues &values) const;
    void setPath(PathConstraintData &c, const PathValues &values) const;
    // Path keys are lengths only in the modes that measure in skeleton units.
    float pathPositionScale(const PathConstraintData &c) const;
    float pathSpacingScale(const PathConstraintData &c) const;
    EventData *addEventData(SkeletonData &data, const String &name, const EventValues &values, const String &string,
                            const String &audioPath);
    // An event key; a null string keeps the event's own.
    Event *newEvent(float time, EventData &eventData, const EventValues &values, const String *string);

    // Asks the loader for the attachment and files it under (slot, key); null (and the error) when
    // the loader refuses. A linked mesh is asked for as a mesh.
    Attachment *newAttachment(AttachmentKind kind, Skin &skin, size_t slotIndex, const String &key, const String &name,
                              const String &path);
    void finishRegion(RegionAttachment &region, const RegionValues &values);
    void finishPoint(PointAttachment &point, float x, float y, float rotation);
    // Checks a mesh's indices against its vertices, then computes its uvs.
    bool finishMesh(MeshAttachment &mesh, size_t hullVertices);
    void addLinkedMesh(MeshAttachment &mesh, const String &skin, size_t slotIndex, const String &parent,
                       bool inheritDeform);
    bool resolveLinkedMeshes(SkeletonData &data);
    void configure(Attachment &attachment);

    // A deform key's vertices: count values from start, scaled; none (values null) gives the setup
    // shape. False when the range does not fit the attachment.
    bool deformFrame(VertexAttachment &attachment, size_t start, const float *values, size_t count, Vector<float> &out);
    // Reserves room for keys expanding to perKey entries each; false past the limit.
    bool expand(size_t keys, size_t perKey);
    // A draw-order key from (slot index, offset) pairs; false when a slot is listed twice or a
    // place is outside the slots or taken twice. No pairs gives the setup order (an empty list).
    bool drawOrderFrame(size_t slotCount, const int *pairs, size_t pairCount, Vector<int> &order);

    // Timelines of the animation being read; freed unless addAnimation takes them.
    void addTimeline(Timeline *timeline) { _timelines.add(timeline); }
    void addAnimation(SkeletonData &data, const String &name, float duration);

protected:
    // Where in the input the reader is, for the error line.
    virtual void describePosition(char *out, size_t size) const {
        if (size) out[0] = '\0';
    }

private:
    struct LinkedMesh {
        MeshAttachment *mesh;
        String skin;
        size_t slotIndex;
        String parent;
        bool inheritDeform;
    };

    AttachmentLoader &_loader;
    float _scale;
    String &_error;
    Vector<LinkedMesh> _linkedMeshes;
    Vector<Timeline *> _timelines;
    size_t _expanded = 0;
};

} // namespace spine
