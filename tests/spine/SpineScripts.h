#pragma once
// The script side of the Spine binding tests: an engine with the middleware, Spine and hand-written
// Spine modules, and the minimal skeleton's texts as the globals minimalJson and minimalAtlas.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_editor_support_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_manual.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/spine/SpineTestSupport.h"

namespace spinetest {

inline bool startScripts() {
    if (!kelvo::testing::script::startEngine(
            {register_all_kelvox_editor_support, register_all_kelvox_spine, register_all_spine_manual})) {
        return false;
    }
    se::Object *global = se::ScriptEngine::getInstance()->globalObject();
    global->setProperty("minimalJson", se::Value(fileText("minimal.json")));
    global->setProperty("minimalAtlas", se::Value(fileText("minimal.atlas")));
    return true;
}

} // namespace spinetest
