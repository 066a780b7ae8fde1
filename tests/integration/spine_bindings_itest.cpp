// The spine module in the real brannick: its classes and parents are there, the Bone statics work
// and wrong calls print their failure lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

constexpr const char *kMain = R"js(
var parents = [['Animation', null], ['AnimationState', null], ['AnimationStateData', null], ['Attachment', null],
    ['AttachmentTimeline', 'Timeline'], ['Bone', null], ['BoneData', null], ['Color', null],
    ['ClippingAttachment', 'VertexAttachment'], ['CurveTimeline', 'Timeline'], ['ColorTimeline', 'CurveTimeline'],
    ['DeformTimeline', 'CurveTimeline'], ['DrawOrderTimeline', 'Timeline'], ['EventTimeline', 'Timeline'],
    ['IkConstraintTimeline', 'CurveTimeline'], ['EventData', null], ['Event', null], ['IkConstraintData', null],
    ['IkConstraint', null], ['JitterVertexEffect', 'VertexEffect'], ['MeshAttachment', 'VertexAttachment'],
    ['RegionAttachment', 'Attachment'], ['PointAttachment', 'Attachment'], ['PathAttachment', 'VertexAttachment'],
    ['PathConstraint', null], ['PathConstraintData', null], ['PathConstraintMixTimeline', 'CurveTimeline'],
    ['PathConstraintPositionTimeline', 'CurveTimeline'],
    ['PathConstraintSpacingTimeline', 'PathConstraintPositionTimeline'], ['RotateTimeline', 'CurveTimeline'],
    ['VertexAttachment', 'Attachment']];
var wrong = parents.filter(function (p) {
    var cls = spine[p[0]];
    return typeof cls !== 'function' ||
        Object.getPrototypeOf(cls.prototype) !== (p[1] ? spine[p[1]].prototype : Object.prototype);
});
console.log('parents: ' + (wrong.length ? wrong.join(';') : 'ok'));
spine.Bone.setYDown(1);
var down = spine.Bone.isYDown();
spine.Bone.setYDown(false);
console.log('ydown: ' + down + ' ' + spine.Bone.isYDown());
console.log('fail: ' + spine.Bone.prototype.getWorldX());
console.log('fail: ' + spine.Bone.setYDown());
console.log('fail: ' + spine.CurveTimeline.prototype.setLinear.call(spine.Color.prototype, 0));
console.log('skeleton: ' + typeof spine.Skeleton.prototype.findBone + ' ' + typeof spine.Skeleton.prototype.setSkeletonData +
    ' ' + (Object.getPrototypeOf(spine.ShearTimeline.prototype) === spine.TranslateTimeline.prototype));
console.log('done');
close();
)js";

} // namespace

TEST(SpineBindingsInTheBinary, ClassesParentsStaticsAndFailureLines) {
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "// no adapter needed"}, {"main.js", kMain}});
    RunningGame game(bundle);
    ASSERT_GT(game.pid(), 0);
    const int status = game.waitForExit(std::chrono::seconds(60));
    const std::string output = game.output();
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: parents: "), std::vector<std::string>{"ok"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: ydown: "), std::vector<std::string>{"true false"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: fail: "), (std::vector<std::string>{"undefined", "undefined", "undefined"})) << output;
    EXPECT_EQ(game.count("js_kelvox_spine_Bone_getWorldX : Invalid Native Object"), 1) << output;
    EXPECT_EQ(game.count("wrong number of arguments: 0, was expecting 1"), 1) << output;
    EXPECT_EQ(game.count("js_kelvox_spine_CurveTimeline_setLinear : Invalid Native Object"), 1) << output;
    EXPECT_EQ(game.count("[ERROR] Failed to invoke js_kelvox_spine_Bone_setYDown, location: "), 1) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: skeleton: "), std::vector<std::string>{"function undefined true"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: done"), std::vector<std::string>{""}) << output;
}
