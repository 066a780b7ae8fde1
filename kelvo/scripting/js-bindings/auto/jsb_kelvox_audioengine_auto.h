#pragma once
// Script bindings of the audio engine: the classes jsb.AudioProfile and jsb.AudioEngine. Main thread only.
namespace se {
class Class;
class Object;
} // namespace se

extern se::Object *__jsb_kelvo_AudioProfile_proto;
extern se::Class *__jsb_kelvo_AudioProfile_class;
extern se::Object *__jsb_kelvo_AudioEngine_proto;
extern se::Class *__jsb_kelvo_AudioEngine_class;

bool js_register_audioengine_AudioProfile(se::Object *obj);
bool js_register_audioengine_AudioEngine(se::Object *obj);
// The module's register callback: takes or creates the global "jsb" and registers both classes on it.
bool register_all_audioengine(se::Object *obj);
