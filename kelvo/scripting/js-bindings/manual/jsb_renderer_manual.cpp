/*
 * Installs the hand-written native functions of the script's "renderer" object and of its classes.
 * A call typically checks the receiver and the argument count, converts the arguments, partly
 * through jsb_renderer_conversions, and only then touches the renderer object; bad input is
 * reported against the call's site and returns false. Technique and pass lists made during a
 * conversion sit in small guard structs that give their references back on every way out.
 * register_renderer_manual_bindings connects everything and relies on the prototypes of the
 * generated classes being set before it runs.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_manual.h"

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/base/math/Vec3.h"
#include "kelvo/renderer/scene/Camera.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/CustomProperties.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Light.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/Technique.h"
#include "kelvo/renderer/scene/View.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_conversions.h"

using kelvo::Vec3;
using kelvo::renderer::Camera;
using kelvo::renderer::Config;
using kelvo::renderer::CustomProperties;
using kelvo::renderer::Effect;
using kelvo::renderer::Light;
using kelvo::renderer::NodeProxy;
using kelvo::renderer::Pass;
using kelvo::renderer::PropertyMap;
using kelvo::renderer::Technique;
using kelvo::renderer::View;
using Parameter = kelvo::renderer::Technique::Parameter;

// These start null and are filled in by registerClass further down. The constructor wrapper refers
// to the class pointer, so it has to be declared ahead of it.
se::Object *__jsb_kelvo_renderer_Technique_proto = nullptr;
se::Class *__jsb_kelvo_renderer_Technique_class = nullptr;
se::Class *__jsb_kelvo_renderer_Config_class = nullptr;

namespace {

// Gives back a technique list's references when the binding returns.
struct TechniqueList {
    // Holds one reference per entry. The struct must stay a local that is not copied, since two
    // copies would both release the same techniques.
    std::vector<Technique *> items;
    ~TechniqueList() { ref_vector_release(items); }
};
// The same guard for the references that seval_to_std_vector_Pass takes on script-owned passes.
struct PassList {
    std::vector<Pass *> items;
    ~PassList() { ref_vector_release(items); }
};

// Sets "x", "y" and "z" on the output object and makes it the result.
void fillVector(se::State &s, const Vec3 &v) {
    // The first argument must already be known to be an object; both callers check that before
    // they compute anything.
    se::Object *out = s.args()[0].toObject();
    out->setProperty("x", se::Value(static_cast<double>(v.x)));
    out->setProperty("y", se::Value(static_cast<double>(v.y)));
    out->setProperty("z", se::Value(static_cast<double>(v.z)));
    // The script gets back the very object it passed in, so one output object can be reused from
    // call to call.
    s.rval().setObject(out);
}

// ---- Stages ----

bool addStage(se::State &s, const se::Site &site) {
    // Serves both the namespace function and the static method of Config. The site comes from the
    // caller, so a report names the function the script really called.
    if (!se::argcIs(site, s, 1)) {
        return false;
    }
    std::string name;
    seval_to_std_string(s.args()[0], &name);
    Config::addStage(name);
    return true;
}

bool js_renderer_addStage(se::State &s) {
    SE_SITE(js_renderer_addStage);
    return addStage(s, _site);
}
// Defines the engine callback that SE_WRAPPER with the same name refers to in the registration
// code below.
SE_FUNCTION_WRAPPER(js_renderer_addStage)

bool js_renderer_Config_addStage(se::State &s) {
    SE_SITE(js_renderer_Config_addStage);
    return addStage(s, _site);
}
SE_FUNCTION_WRAPPER(js_renderer_Config_addStage)

bool js_renderer_getStageIDs(se::State &s) {
    SE_SITE(js_renderer_getStageIDs);
    if (!se::argcIs(_site, s, 1)) {
        return false;
    }
    std::vector<std::string> names;
    if (!seval_to_std_vector_string(s.args()[0], &names)) {
        return se::failWithMessage(_site, "Convert arg0 failed!");
    }
    // Sent as unsigned so that a value with its top bit set stays positive in script: 0x80000000
    // arrives as 2147483648.
    uint32_to_seval(static_cast<uint32_t>(Config::getStageIDs(names)), &s.rval());
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_getStageIDs)

bool js_renderer_getStageID(se::State &s) {
    SE_SITE(js_renderer_getStageID);
    if (!se::argcIs(_site, s, 1)) {
        return false;
    }
    std::string name;
    seval_to_std_string(s.args()[0], &name);
    // Signed, unlike the combined value above, so a negative result would reach the script as a
    // negative number.
    int32_to_seval(Config::getStageID(name), &s.rval());
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_getStageID)

// ---- TechniqueNative ----

SE_FINALIZER(js_renderer_Technique_finalize, Technique)

bool js_renderer_Technique_constructor(se::State &s) {
    SE_SITE(js_renderer_Technique_constructor);
    if (!se::argcIs(_site, s, 2)) {
        return false;
    }
    std::vector<std::string> stages;
    PassList passes;
    bool ok = seval_to_std_vector_string(s.args()[0], &stages);
    // Joined with &= rather than &&, so the passes are converted, and reported on, even when the
    // stages have already failed. The guard drops its pass references on return; the technique
    // lives on those it took itself.
    ok &= seval_to_std_vector_Pass(s.args()[1], &passes.items);
    if (!ok || s.thisObject() == nullptr) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    // The script object owns the creation reference.
    s.thisObject()->bindNativePointer(new Technique(stages, passes.items, 0));
    return true;
}
// Ties the constructor to the class and to the finalizer, which is the counterpart of binding the
// native pointer above.
SE_CONSTRUCTOR_WRAPPER(js_renderer_Technique_constructor, __jsb_kelvo_renderer_Technique_class,
                       SE_WRAPPER(js_renderer_Technique_finalize))

bool js_renderer_Technique_setStages(se::State &s) {
    SE_SITE(js_renderer_Technique_setStages);
    auto *technique = se::checkedReceiver<Technique>(s, _site);
    if (technique == nullptr || !se::argcIs(_site, s, 1)) {
        return false;
    }
    std::vector<std::string> stages;
    // The stages are converted in full before the technique is touched, so a refused call leaves
    // its old stages in place.
    if (!seval_to_std_vector_string(s.args()[0], &stages)) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    technique->setStages(stages);
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Technique_setStages)

// ---- EffectNative ----

bool js_renderer_Effect_init(se::State &s) {
    SE_SITE(js_renderer_Effect_init);
    auto *effect = se::checkedReceiver<Effect>(s, _site);
    if (effect == nullptr || !se::argcIs(_site, s, 3)) {
        return false;
    }
    std::string asset;
    // Needed on the failing path too: a failed asset conversion can leave earlier techniques in
    // the list, each with a reference to give back.
    TechniqueList techniques;
    PropertyMap properties;
    std::vector<kelvo::ValueMap> defines;
    seval_to_std_string(s.args()[0], &asset);
    // All three conversions run whatever the earlier ones returned, so one call can report several
    // bad arguments. The effect is initialised only when all of them succeed.
    bool ok = seval_to_EffectAsset(asset, &techniques.items);
    ok &= seval_to_EffectProperty(s.args()[1], &properties);
    ok &= seval_to_EffectDefineTemplate(s.args()[2], &defines);
    if (!ok) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    // The creation references end when this function returns, so the effect keeps only the
    // techniques it retained itself.
    effect->init(techniques.items, properties, defines);
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Effect_init)

bool js_renderer_Effect_setProperty(se::State &s) {
    SE_SITE(js_renderer_Effect_setProperty);
    auto *effect = se::checkedReceiver<Effect>(s, _site);
    if (effect == nullptr || !se::argcIs(_site, s, 2)) {
        return false;
    }
    std::string name;
    seval_to_std_string(s.args()[0], &name);
    // The type comes from the effect, not from the script, so only a property the effect already
    // knows can be set. The reference is read before setProperty changes anything.
    const Parameter &known = effect->getProperty(name);
    if (known.getType() == Parameter::Type::UNKNOWN) {
        return se::failNamed(_site, " : Type Error");
    }
    // The converter needs a parameter whose name and type are set, and replaces only its value.
    // With a null argument it succeeds without adding one, and the effect is given just the name
    // and type.
    Parameter parameter(name, known.getType());
    if (!seval_to_TechniqueParameter_not_constructor(s.args()[1], &parameter)) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    effect->setProperty(name, parameter);
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Effect_setProperty)

// The effect's address: scripts key effects by it.
bool js_renderer_Effect_self(se::State &s) {
    SE_SITE(js_renderer_Effect_self);
    auto *effect = se::checkedReceiver<Effect>(s, _site);
    if (effect == nullptr) {
        return false;
    }
    // A double holds whole numbers exactly up to 2^53, so an address below that survives the trip.
    // It identifies the effect only while the effect lives, as a later object may get the same
    // address.
    s.rval().setNumber(static_cast<double>(reinterpret_cast<std::uintptr_t>(effect)));
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Effect_self)

// ---- PassNative ----

uint32_t word(const uint8_t *bytes, int index) {
    const uint8_t *w = bytes + index * 4;
    return uint32_t{w[0]} | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 | uint32_t{w[3]} << 24;
}

bool js_renderer_Pass_init(se::State &s) {
    SE_SITE(js_renderer_Pass_init);
    // The setters below read words 0 to 24 of 4 bytes each, 100 bytes in total. Reading a further
    // word means raising this count as well.
    constexpr size_t kStateBytes = 25 * 4;
    auto *pass = se::checkedReceiver<Pass>(s, _site);
    if (pass == nullptr || !se::argcIs(_site, s, 2)) {
        return false;
    }
    const se::Value &states = s.args()[1];
    uint8_t *b = nullptr;
    size_t length = 0;
    // Everything is checked before the first setter, so a refused call leaves the pass unchanged.
    // The length is counted in bytes, so the element type of the array does not matter: 25
    // elements of 32 bits pass, and so do 100 of 8 bits.
    if (!s.args()[0].isString() || !states.isObject() || !states.toObject()->isTypedArray() ||
        !states.toObject()->getTypedArrayData(&b, &length) || length < kStateBytes) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    pass->setProgramName(s.args()[0].toString());
    // Both helpers drop the upper bits of the word, the same narrowing that applies to passes
    // built from descriptions.
    auto u16 = [b](int i) { return static_cast<uint16_t>(word(b, i)); };
    auto u8 = [b](int i) { return static_cast<uint8_t>(word(b, i)); };
    // The word order is a contract with the script: 0 cull mode, 1 to 7 blend with the colour
    // last, 8 to 10 depth, 11 to 17 front stencil, 18 to 24 back stencil. Unlike describePass,
    // this sets every group on each call, so the script has to supply all the words.
    pass->setCullMode(u16(0));
    pass->setBlend(u16(1), u16(2), u16(3), u16(4), u16(5), u16(6), word(b, 7));
    // The first two words are flags, and any value other than 0 turns them on.
    pass->setDepth(word(b, 8) != 0, word(b, 9) != 0, u16(10));
    pass->setStencilFront(u16(11), word(b, 12), u8(13), u16(14), u16(15), u16(16), u8(17));
    pass->setStencilBack(u16(18), word(b, 19), u8(20), u16(21), u16(22), u16(23), u8(24));
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Pass_init)

// ---- Light, Camera, View ----

// The node proxy of a script node ("_proxy"): undefined and null detach.
template <typename T> bool setNodeOf(se::State &s, const se::Site &site, const char *noProxy, const char *badProxy) {
    // Light and Camera share this body; the two messages are passed in so that the report carries
    // the name of the binding that was called.
    auto *target = se::checkedReceiver<T>(s, site);
    if (target == nullptr || !se::argcIs(site, s, 1)) {
        return false;
    }
    se::Value proxyValue;
    // The argument is the script node, not the proxy. A missing "_proxy" property gets its own
    // message, apart from one that holds something other than a node proxy.
    if (!s.args()[0].isObject() || !s.args()[0].toObject()->getProperty("_proxy", &proxyValue)) {
        return se::failWithMessage(site, noProxy);
    }
    NodeProxy *proxy = nullptr;
    if (!seval_to_native_pointer(proxyValue, &proxy)) {
        return se::failWithMessage(site, badProxy);
    }
    // The proxy is null here when the script asked to detach, so setNode has to be given null as
    // well as real proxies.
    target->setNode(proxy);
    return true;
}

bool js_renderer_Light_setNode(se::State &s) {
    SE_SITE(js_renderer_Light_setNode);
    return setNodeOf<Light>(s, _site, "js_renderer_Light_setNode : Cannot find node proxy form Node",
                            "js_renderer_Light_setNode : Invalid Node Proxy");
}
SE_FUNCTION_WRAPPER(js_renderer_Light_setNode)

bool js_renderer_Camera_setNode(se::State &s) {
    SE_SITE(js_renderer_Camera_setNode);
    return setNodeOf<Camera>(s, _site, "js_renderer_Camera_setNode : Cannot find node proxy form Node",
                             "js_renderer_Camera_setNode : Invalid Node Proxy");
}
SE_FUNCTION_WRAPPER(js_renderer_Camera_setNode)

bool js_renderer_Camera_getNode(se::State &s) {
    SE_SITE(js_renderer_Camera_getNode);
    auto *camera = se::checkedReceiver<Camera>(s, _site);
    if (camera == nullptr) {
        return false;
    }
    // Set first, so that the script receives null rather than undefined when a later step in the
    // chain finds nothing.
    s.rval().setNull();
    se::Value proxy;
    se::Value owner;
    // Walks the opposite way to setNode: from the camera's native proxy to its script object, then
    // to the node stored there as "_owner". The short-circuit order matters, because each test
    // needs the result of the one before. A camera without a node is a normal result, not an
    // error.
    if (camera->getNode() != nullptr && native_pointer_to_seval<NodeProxy>(camera->getNode(), &proxy) &&
        proxy.isObject() && proxy.toObject()->getProperty("_owner", &owner)) {
        s.rval() = owner;
    }
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Camera_getNode)

bool js_renderer_Light_extractView(se::State &s) {
    SE_SITE(js_renderer_Light_extractView);
    auto *light = se::checkedReceiver<Light>(s, _site);
    if (light == nullptr || !se::argcIs(_site, s, 2)) {
        return false;
    }
    View *view = nullptr;
    std::vector<std::string> stages;
    // The light writes into the view: there must be one.
    if (!seval_to_native_pointer(s.args()[0], &view) || view == nullptr) {
        return se::failWithMessage(_site, "Convert arg0 failed!");
    }
    if (!seval_to_std_vector_string(s.args()[1], &stages)) {
        return se::failWithMessage(_site, "Convert arg1 failed!");
    }
    // The outcome is left in the view object the script passed in; no return value is set.
    light->extractView(view, stages);
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_Light_extractView)

template <void (View::*Compute)(Vec3 *) const> bool viewVector(se::State &s, const se::Site &site) {
    // The getter is a template argument, so each use gets its own instance with the member
    // function fixed at compile time.
    auto *view = se::checkedReceiver<View>(s, site);
    if (view == nullptr || !se::argcIs(site, s, 1)) {
        return false;
    }
    // Has to come before the call to fillVector, which uses the argument as an object without
    // testing it.
    if (!s.args()[0].isObject()) {
        return se::failNamed(site, se::kErrorProcessingArguments);
    }
    Vec3 v;
    (view->*Compute)(&v);
    fillVector(s, v);
    return true;
}

bool js_renderer_View_getForward(se::State &s) {
    SE_SITE(js_renderer_View_getForward);
    return viewVector<&View::getForward>(s, _site);
}
SE_FUNCTION_WRAPPER(js_renderer_View_getForward)

bool js_renderer_View_getPosition(se::State &s) {
    SE_SITE(js_renderer_View_getPosition);
    return viewVector<&View::getPosition>(s, _site);
}
SE_FUNCTION_WRAPPER(js_renderer_View_getPosition)

template <void (Camera::*Project)(Vec3 *, const Vec3 &, int, int)>
bool cameraProjection(se::State &s, const se::Site &site) {
    // The arguments are, in order, the output object, the input point, the width and the height.
    auto *camera = se::checkedReceiver<Camera>(s, site);
    if (camera == nullptr || !se::argcIs(site, s, 4)) {
        return false;
    }
    if (!s.args()[0].isObject()) {
        return se::failNamed(site, se::kErrorProcessingArguments);
    }
    Vec3 point;
    int32_t width = 0;
    int32_t height = 0;
    // The conversions run one by one and stop at the first failure, so the message names the exact
    // argument that was wrong.
    if (!seval_to_Vec3(s.args()[1], &point)) {
        return se::failWithMessage(site, "Convert arg1 failed!");
    }
    if (!seval_to_int32(s.args()[2], &width)) {
        return se::failWithMessage(site, "Convert arg2 failed!");
    }
    if (!seval_to_int32(s.args()[3], &height)) {
        return se::failWithMessage(site, "Convert arg3 failed!");
    }
    // The input was copied into point before the output object is written, so a script may pass
    // the same object for both.
    Vec3 out;
    (camera->*Project)(&out, point, width, height);
    fillVector(s, out);
    return true;
}

bool js_renderer_Camera_screenToWorld(se::State &s) {
    SE_SITE(js_renderer_Camera_screenToWorld);
    return cameraProjection<&Camera::screenToWorld>(s, _site);
}
SE_FUNCTION_WRAPPER(js_renderer_Camera_screenToWorld)

bool js_renderer_Camera_worldToScreen(se::State &s) {
    SE_SITE(js_renderer_Camera_worldToScreen);
    return cameraProjection<&Camera::worldToScreen>(s, _site);
}
SE_FUNCTION_WRAPPER(js_renderer_Camera_worldToScreen)

// ---- CustomProperties ----

bool js_renderer_CustomProperties_setProperty(se::State &s) {
    SE_SITE(js_renderer_CustomProperties_setProperty);
    auto *properties = se::checkedReceiver<CustomProperties>(s, _site);
    if (properties == nullptr) {
        return false;
    }
    // Two counts are valid, so argcIs, which takes a single one, does not fit. A mismatch is
    // reported against the longer form, with 4 arguments.
    if (s.argc() != 3 && s.argc() != 4) {
        return se::detail::countMismatch(_site, s.argc(), 4);
    }
    const se::ValueVector &args = s.args();
    std::string name;
    uint8_t type = 0;
    // Stays false in the three-argument form, which means the values of a typed array are not
    // shared with the script.
    bool directly = false;
    seval_to_std_string(args[0], &name);
    bool ok = seval_to_uint8(args[1], &type);
    if (s.argc() == 4) {
        seval_to_boolean(args[3], &directly);
    }
    // Here the script supplies the type, as the same numeric code that EffectProperty_to_seval
    // writes. It has to be set before the conversion, which chooses its branch by it.
    Parameter parameter(name, static_cast<Parameter::Type>(type));
    // With directly set, a float array type stays tied to the script's typed array. Scalars, int
    // types and textures ignore the flag. The &= keeps an earlier failure of the type argument.
    ok &= seval_to_TechniqueParameter_not_constructor(args[2], &parameter, directly);
    if (!ok) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    properties->setProperty(name, parameter);
    return true;
}
SE_FUNCTION_WRAPPER(js_renderer_CustomProperties_setProperty)

} // namespace

// Makes TechniqueNative constructible from script with stages and passes, and stores its class and
// prototype in the two globals above.
bool js_register_renderer_TechniqueNative(se::Object *obj) {
    return se::registerClass<Technique>(obj, nullptr,
                                        {"TechniqueNative",
                                         SE_WRAPPER(js_renderer_Technique_constructor),
                                         {},
                                         {{"setStages", SE_WRAPPER(js_renderer_Technique_setStages)}},
                                         {},
                                         SE_WRAPPER(js_renderer_Technique_finalize)},
                                        &__jsb_kelvo_renderer_Technique_class, &__jsb_kelvo_renderer_Technique_proto);
}

bool register_renderer_manual_bindings(se::Object *global) {
    se::Value ns;
    if (!se::getOrCreateNamespace(global, "renderer", &ns)) {
        return true;
    }
    se::Object *renderer = ns.toObject();
    // Config gets no constructor, only the static addStage. It does the same work as the addStage
    // put on the namespace below, so a script can use either.
    se::registerClass<Config>(renderer, nullptr,
                              {"Config", nullptr, {}, {}, {{"addStage", SE_WRAPPER(js_renderer_Config_addStage)}}},
                              &__jsb_kelvo_renderer_Config_class);
    js_register_renderer_TechniqueNative(renderer);

    // The script names are shorter than the native ones: stageIDs calls getStageIDs and stageID
    // calls getStageID.
    renderer->addMethod("addStage", SE_WRAPPER(js_renderer_addStage));
    renderer->addMethod("stageIDs", SE_WRAPPER(js_renderer_getStageIDs));
    renderer->addMethod("stageID", SE_WRAPPER(js_renderer_getStageID));

    // Members of the generated classes; a class the generated half did not make gets none.
    const struct {
        // Read when the table is built, on each call of this function. The table is therefore not
        // static: it would otherwise keep the prototypes, null ones included, that it saw the
        // first time.
        se::Object *proto;
        const char *name;
        se::FunctionCallback callback;
    } members[] = {
        {__jsb_kelvo_renderer_Effect_proto, "setProperty", SE_WRAPPER(js_renderer_Effect_setProperty)},
        {__jsb_kelvo_renderer_Effect_proto, "self", SE_WRAPPER(js_renderer_Effect_self)},
        {__jsb_kelvo_renderer_Light_proto, "extractView", SE_WRAPPER(js_renderer_Light_extractView)},
        {__jsb_kelvo_renderer_Light_proto, "setNode", SE_WRAPPER(js_renderer_Light_setNode)},
        {__jsb_kelvo_renderer_View_proto, "getForward", SE_WRAPPER(js_renderer_View_getForward)},
        {__jsb_kelvo_renderer_View_proto, "getPosition", SE_WRAPPER(js_renderer_View_getPosition)},
        {__jsb_kelvo_renderer_Camera_proto, "setNode", SE_WRAPPER(js_renderer_Camera_setNode)},
        {__jsb_kelvo_renderer_Camera_proto, "getNode", SE_WRAPPER(js_renderer_Camera_getNode)},
        {__jsb_kelvo_renderer_Camera_proto, "screenToWorld", SE_WRAPPER(js_renderer_Camera_screenToWorld)},
        {__jsb_kelvo_renderer_Camera_proto, "worldToScreen", SE_WRAPPER(js_renderer_Camera_worldToScreen)},
        {__jsb_kelvo_renderer_Pass_proto, "init", SE_WRAPPER(js_renderer_Pass_init)},
        {__jsb_kelvo_renderer_Effect_proto, "init", SE_WRAPPER(js_renderer_Effect_init)},
        {__jsb_kelvo_renderer_CustomProperties_proto, "setProperty",
         SE_WRAPPER(js_renderer_CustomProperties_setProperty)},
    };
    for (const auto &member : members) {
        // A null prototype means its class was not registered before this point; its rows are
        // skipped and the other classes still get their members.
        if (member.proto != nullptr) {
            member.proto->addMethod(member.name, member.callback);
        }
    }
    // Drops an exception that the registration may have left pending, so that it does not surface
    // in an unrelated script call later.
    se::ScriptEngine::getInstance()->clearPendingException();
    return true;
}
