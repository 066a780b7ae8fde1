#pragma once
// The hand-written half of the script namespace renderer: the classes "Config" and "TechniqueNative",
// the functions addStage, stageIDs and stageID, and the members of EffectNative, PassNative, Light,
// View, Camera and CustomProperties that take descriptions, output objects or script nodes, added to
// the prototypes the generated half stored. Main thread only.
namespace se {
class Class;
class Object;
} // namespace se

extern se::Object *__jsb_kelvo_renderer_Technique_proto;
extern se::Class *__jsb_kelvo_renderer_Technique_class;
extern se::Class *__jsb_kelvo_renderer_Config_class;

bool js_register_renderer_TechniqueNative(se::Object *obj);
// Runs after register_all_renderer, whose prototypes it extends.
bool register_renderer_manual_bindings(se::Object *global);
