// Clipping, bounding-box hit tests and the vertex effects with their interpolations.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/Interpolation.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonBounds.h"
#include "kelvo/editor-support/spine/SkeletonClipping.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/VertexEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace spine;

namespace {

// Checks geometry results against numbers worked out by hand, on skeletons built from JSON text in
// the tests themselves. inlineData parses that text without an atlas, which is enough because its
// attachments are clipping polygons and bounding boxes that name no texture region. A Clipper
// poses such a skeleton and opens a clip on construction, clip() then feeds it triangles, and
// area() sums the output so that a test need not know how the clipper cuts them up. A Skeleton
// keeps pointing at its SkeletonData, so the data has to outlive it.
std::unique_ptr<SkeletonData> inlineData(const std::string &json) {
    SkeletonJson reader(static_cast<Atlas *>(nullptr));
    return std::unique_ptr<SkeletonData>(reader.readSkeletonData(json.c_str()));
}

// A skeleton whose slot "c" holds a clipping polygon ending at slot "end".
std::unique_ptr<SkeletonData> clipData(const char *vertices, int vertexCount) {
    // vertexCount counts points, so 4 goes with eight numbers. The reader takes a list of any
    // other length for weighted vertices, so the two arguments must agree.
    return inlineData(std::string(R"({"bones":[{"name":"root"}],
        "slots":[{"name":"c","bone":"root","attachment":"clip"},{"name":"mid","bone":"root"},{"name":"end","bone":"root"}],
        "skins":[{"name":"default","attachments":{"c":{"clip":{"type":"clipping","end":"end","vertexCount":)") +
                      std::to_string(vertexCount) + R"(,"vertices":)" + vertices + "}}}}]}");
}

// Half the cross product of two edges, for each triangle: (0,0) (10,0) (0,10) gives |10 * 10 - 0 *
// 0| / 2 = 50. The absolute value makes winding irrelevant, and overlapping triangles count twice.
double area(const Vector<float> &v, const Vector<unsigned short> &t) {
    double sum = 0;
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
        // Indices number vertices, so doubling one gives the place of its x, with y right after
        // it.
        size_t a = t[i] * 2, b = t[i + 1] * 2, c = t[i + 2] * 2;
        sum += std::abs((v[b] - v[a]) * (v[c + 1] - v[a + 1]) - (v[c] - v[a]) * (v[b + 1] - v[a + 1])) / 2;
    }
    return sum;
}

struct Clipper {
    explicit Clipper(const char *vertices, int count) : data(clipData(vertices, count)), skeleton(data.get()) {
        // The clip polygon is taken in world coordinates, so the bones must be posed before
        // clipStart.
        skeleton.updateWorldTransform();
        Slot &slot = *skeleton.findSlot("c");
        // The number of convex pieces the polygon was split into.
        parts = clipping.clipStart(slot, dynamic_cast<ClippingAttachment *>(slot.getAttachment()));
    }
    // Clips triangles whose UVs are their positions / 15.
    void clip(std::initializer_list<float> xy, std::initializer_list<unsigned short> triangles) {
        Vector<float> positions, uvs;
        // Making each UV a fixed multiple of its coordinate lets a test check interpolated UVs
        // from the clipped position alone.
        for (float f : xy) {
            positions.add(f);
            uvs.add(f / 15);
        }
        Vector<unsigned short> tris;
        for (unsigned short i : triangles) tris.add(i);
        // The 2 is the stride: x and y, with nothing between vertices.
        clipping.clipTriangles(positions, tris, uvs, 2);
    }
    // Must stay declared before skeleton, which is constructed from it and has to be destroyed
    // first.
    std::unique_ptr<SkeletonData> data;
    Skeleton skeleton;
    SkeletonClipping clipping;
    size_t parts = 0;
};

TEST(SpineClipping, ConvexPolygonCutsTrianglesAndInterpolatesUVs) {
    Clipper c("[0,0, 10,0, 10,10, 0,10]", 4);
    ASSERT_TRUE(c.clipping.isClipping());
    EXPECT_EQ(c.parts, 1u);
    c.clip({0, 0, 15, 0, 0, 15}, {0, 1, 2});
    // These refer to the clipper's own buffers, which the next clip() refills, so they are checked
    // before it.
    Vector<float> &v = c.clipping.getClippedVertices();
    Vector<float> &uv = c.clipping.getClippedUVs();
    // The square minus the corner beyond x + y = 15: 100 - 12.5.
    EXPECT_NEAR(area(v, c.clipping.getClippedTriangles()), 87.5, 1e-3);
    ASSERT_EQ(v.size(), uv.size());
    for (size_t i = 0; i < v.size(); i += 2) {
        EXPECT_GE(v[i], -1e-4);
        EXPECT_LE(v[i], 10 + 1e-4);
        EXPECT_LE(v[i] + v[i + 1], 15 + 1e-3);
        EXPECT_NEAR(uv[i], v[i] / 15, 1e-5);
        EXPECT_NEAR(uv[i + 1], v[i + 1] / 15, 1e-5);
    }

    c.clip({1, 1, 2, 1, 1, 2}, {0, 1, 2}); // wholly inside: passed through as it is
    EXPECT_EQ(c.clipping.getClippedVertices().size(), 6u);
    EXPECT_EQ(c.clipping.getClippedTriangles().size(), 3u);
    c.clip({20, 20, 30, 20, 20, 30}, {0, 1, 2}); // wholly outside: nothing
    EXPECT_EQ(c.clipping.getClippedTriangles().size(), 0u);
}

TEST(SpineClipping, ConcavePolygonIsSplitIntoConvexParts) {
    Clipper c("[0,0, 20,0, 20,10, 10,10, 10,20, 0,20]", 6); // an L of area 300
    ASSERT_TRUE(c.clipping.isClipping());
    EXPECT_GT(c.parts, 1u);
    // The two triangles cover the whole L, so the clipped area equals the polygon's own: 20 * 10 +
    // 10 * 10. Overlapping or missing parts would change the sum.
    c.clip({-5, -5, 25, -5, 25, 25, -5, 25}, {0, 1, 2, 2, 3, 0});
    EXPECT_NEAR(area(c.clipping.getClippedVertices(), c.clipping.getClippedTriangles()), 300, 1e-2);
}

TEST(SpineClipping, EndsAtItsEndSlotOnly) {
    Clipper c("[0,0, 10,0, 10,10]", 3);
    c.clipping.clipEnd(*c.skeleton.findSlot("mid"));
    EXPECT_TRUE(c.clipping.isClipping());
    EXPECT_EQ(c.clipping.clipStart(*c.skeleton.findSlot("c"), nullptr), 0u); // one clip at a time
    c.clipping.clipEnd(*c.skeleton.findSlot("end"));
    EXPECT_FALSE(c.clipping.isClipping());
    // With no clip open this has nothing to end and must simply return.
    c.clipping.clipEnd();
}

TEST(SpineBounds, PolygonsOfBoundingBoxes) {
    auto data = inlineData(R"({"bones":[{"name":"root"},{"name":"b","parent":"root","x":100}],
        "slots":[{"name":"s","bone":"b","attachment":"box"}],
        "skins":[{"name":"default","attachments":{"s":{"box":{"type":"boundingbox","vertexCount":3,
        "vertices":[0,0, 10,0, 0,10]}}}}]})");
    ASSERT_NE(data, nullptr);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    SkeletonBounds bounds;
    // Reads the posed bones, so it follows updateWorldTransform. The bone at x = 100 puts the
    // triangle at (100,0) (110,0) (100,10), and true also refreshes the enclosing box.
    bounds.update(skeleton, true);
    EXPECT_EQ(bounds.getWidth(), 10);
    EXPECT_EQ(bounds.getHeight(), 10);
    EXPECT_TRUE(bounds.aabbcontainsPoint(109, 9));
    EXPECT_FALSE(bounds.aabbcontainsPoint(99, 5));
    auto *box = dynamic_cast<BoundingBoxAttachment *>(skeleton.findSlot("s")->getAttachment());
    EXPECT_EQ(bounds.containsPoint(102, 2), box);
    EXPECT_EQ(bounds.containsPoint(108, 8), nullptr); // inside the box, outside the triangle
    Polygon *polygon = bounds.getPolygon(box);
    ASSERT_NE(polygon, nullptr);
    EXPECT_TRUE(bounds.containsPoint(polygon, 101, 1));
    EXPECT_FALSE(bounds.containsPoint(nullptr, 101, 1));
    EXPECT_EQ(bounds.getPolygon(nullptr), nullptr);
    // At y = 5 the segment crosses the triangle from x = 100 to 105.
    EXPECT_EQ(bounds.intersectsSegment(90, 5, 120, 5), box);
    EXPECT_EQ(bounds.intersectsSegment(90, 50, 120, 50), nullptr);
    EXPECT_FALSE(bounds.intersectsSegment(nullptr, 90, 5, 120, 5));
    EXPECT_TRUE(bounds.aabbintersectsSegment(90, 5, 120, 5));
    EXPECT_TRUE(bounds.aabbintersectsSegment(105, -5, 105, 50)); // vertical through the box
    EXPECT_FALSE(bounds.aabbintersectsSegment(0, 50, 200, 50));
}

TEST(SpineVertexEffects, PowInterpolations) {
    struct Case {
        bool out;
        int power;
        float a, expected;
    };
    // Powers 2 and 3 are both needed past the midpoint, where the divisor's sign depends on
    // whether the power is even or odd.
    const Case cases[] = {
        {false, 2, 0.25f, 0.125f},  // (2a)^2 / 2
        {false, 2, 0.75f, 0.875f},  // (2a - 2)^2 / -2 + 1
        {false, 3, 0.75f, 0.9375f}, // (2a - 2)^3 / 2 + 1
        {false, 2, 1, 1},
        {true, 2, 0.5f, 0.75f},     // (a - 1)^2 * -1 + 1
        {true, 3, 0.5f, 0.875f},    // (a - 1)^3 + 1
        {true, 2, 0, 0},
    };
    for (const Case &c : cases) {
        PowInterpolation pow(c.power);
        PowOutInterpolation powOut(c.power);
        // The cast gives both branches the base type as an lvalue, so the reference binds to the
        // object itself and apply stays virtual.
        Interpolation &i = c.out ? static_cast<Interpolation &>(powOut) : pow;
        EXPECT_NEAR(i.apply(c.a), c.expected, 1e-6) << (c.out ? "out " : "") << c.power << " at " << c.a;
    }
}

TEST(SpineVertexEffects, SwirlTurnsVerticesInsideItsRadius) {
    auto data = inlineData(R"({"bones":[{"name":"root"}]})");
    Skeleton skeleton(data.get());
    skeleton.setPosition(10, 0);
    PowInterpolation pow(2);
    SwirlVertexEffect swirl(100, pow);
    // Set in degrees, read back in radians.
    swirl.setAngle(90);
    EXPECT_NEAR(swirl.getAngle(), M_PI / 2, 1e-6);
    swirl.setWorldX(999); // replaced by the skeleton position plus the centre at begin
    swirl.begin(skeleton);
    EXPECT_EQ(swirl.getWorldX(), 10);
    float x = 60, y = 0, u = 0, v = 0;
    Color light, dark;
    swirl.transform(x, y, u, v, light, dark); // distance 50: pow2(0.5) = 0.5 of 90 degrees
    EXPECT_NEAR(x, 10 + 50 * std::cos(M_PI / 4), 1e-4);
    EXPECT_NEAR(y, 50 * std::sin(M_PI / 4), 1e-4);
    // 190 from the centre, beyond the radius of 100, so the point must come back exactly
    // unchanged.
    float fx = 200, fy = 0;
    swirl.transform(fx, fy, u, v, light, dark);
    EXPECT_EQ(fx, 200);
    EXPECT_EQ(fy, 0);
    swirl.end();
}

TEST(SpineVertexEffects, JitterStaysWithinItsAmounts) {
    JitterVertexEffect jitter(3, 0.5f);
    Color light, dark;
    float minX = 0, maxX = 0;
    for (int i = 0; i < 1000; ++i) {
        // Starting from zero leaves the bare offset in x and y.
        float x = 0, y = 0, u = 0, v = 0;
        jitter.transform(x, y, u, v, light, dark);
        ASSERT_LE(std::abs(x), 3);
        ASSERT_LE(std::abs(y), 0.5f);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
    }
    // Guards against an effect that hardly moves anything, which would pass the limits above. It
    // relies on 1000 random draws reaching near both ends.
    EXPECT_LT(minX, -2);
    EXPECT_GT(maxX, 2);
}

TEST(SpineColor, ClampLimitsEachChannel) {
    Color c(1.5f, -0.25f, 0.5f, 1);
    // Clamping works in place and returns the same object, not a copy.
    EXPECT_EQ(&c.clamp(), &c);
    EXPECT_EQ(c.r, 1);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0.5f);
    EXPECT_EQ(c.a, 1);
}

} // namespace
