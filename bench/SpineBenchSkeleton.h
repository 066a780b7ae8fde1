#pragma once
// The skeleton the Spine frame benchmarks animate: 30 bones in a binary tree, a 16 x 16 region on
// each, two meshes of 100 vertices weighted to two bones each, and the looping animations "a"
// (rotations with Bezier curves) and "b" (translations), with the one-region atlas they use.
// The binding benchmarks start the script engine and read skeletons without an atlas here too.
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

#include <string>

namespace spinebench {

inline constexpr int kSkeletons = 100, kBones = 30, kMeshVertices = 100;

inline std::string skeletonJson() {
    std::string bones = R"({"name":"b0"})", slots, attachments, rotate, translate;
    for (int i = 1; i < kBones; ++i)
        bones += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string((i - 1) / 2) +
                 R"(","x":8,"rotation":)" + std::to_string(i * 7 % 40) + R"(,"length":8})";
    for (int i = 0; i < kBones; ++i) {
        std::string n = std::to_string(i);
        slots += std::string(i ? "," : "") + R"({"name":"s)" + n + R"(","bone":"b)" + n + R"(","attachment":"r"})";
        attachments += std::string(i ? "," : "") + R"("s)" + n + R"(":{"r":{"width":16,"height":16}})";
        rotate += std::string(i ? "," : "") + R"("b)" + n +
                  R"(":{"rotate":[{"angle":0,"curve":0.25,"c3":0.75},{"time":1,"angle":30},{"time":2,"angle":0}]})";
        translate += std::string(i ? "," : "") + R"("b)" + n +
                     R"(":{"translate":[{"x":0},{"time":1,"x":4,"y":2},{"time":2,"x":0}]})";
    }
    for (int m = 0; m < 2; ++m) {
        std::string uvs, vertices, triangles;
        for (int v = 0; v < kMeshVertices; ++v) {
            float x = static_cast<float>(v % 10) * 3, y = static_cast<float>(v / 10) * 3;
            uvs += std::string(v ? "," : "") + std::to_string(x / 30) + "," + std::to_string(y / 30);
            vertices += std::string(v ? "," : "") + "2," + std::to_string(m * 2 + 1) + "," + std::to_string(x) + "," +
                        std::to_string(y) + ",0.5," + std::to_string(m * 2 + 2) + "," + std::to_string(x) + "," +
                        std::to_string(y) + ",0.5";
        }
        for (int t = 0; t + 2 < kMeshVertices; ++t)
            triangles += std::string(t ? "," : "") + std::to_string(t) + "," + std::to_string(t + 1) + "," +
                         std::to_string(t + 2);
        std::string n = std::to_string(kBones + m);
        slots += R"(,{"name":"s)" + n + R"(","bone":"b0","attachment":"m"})";
        attachments += R"(,"s)" + n + R"(":{"m":{"type":"mesh","path":"r","uvs":[)" + uvs + R"(],"triangles":[)" +
                       triangles + R"(],"vertices":[)" + vertices + "]}}";
    }
    return R"({"bones":[)" + bones + R"(],"slots":[)" + slots + R"(],"skins":[{"name":"default","attachments":{)" +
           attachments + R"(}}],"animations":{"a":{"bones":{)" + rotate + R"(}},"b":{"bones":{)" + translate +
           "}}}}";
}

inline constexpr char kAtlasText[] = "page.png\nsize: 64,64\nr\n  xy: 0, 0\n  size: 16, 16\n";

// The script engine, started with the Spine classes bound.
inline se::ScriptEngine *startSpineEngine() {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->onBeforeInit([] { ClassTypeRegistry::init(); });
    engine->queueRegisterCallback(register_all_kelvox_spine);
    engine->start();
    return engine;
}

// Skeleton data read from JSON without an atlas, as the binding benchmarks need no textures.
inline spine::SkeletonData *readSkeletonData(const char *json) {
    spine::SkeletonJson reader(static_cast<spine::Atlas *>(nullptr));
    return reader.readSkeletonData(json);
}

} // namespace spinebench
