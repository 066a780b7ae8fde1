#pragma once
// The hand-written half of the script namespace gfx: the class "VertexFormatNative", and the members
// of Device, VertexBuffer, IndexBuffer and FrameBuffer whose arguments are option objects and typed
// arrays, added to the prototypes the generated half stored. Main thread only.
namespace se {
class Class;
class Object;
} // namespace se

extern se::Object *__jsb_kelvo_renderer_VertexFormat_proto;
extern se::Class *__jsb_kelvo_renderer_VertexFormat_class;

bool js_register_gfx_VertexFormat(se::Object *obj);
// Runs after register_all_gfx, whose prototypes it extends.
bool register_all_gfx_manual(se::Object *obj);
