/*
 * Installs hand-written script members on the DragonBones armature, armature data, DragonBones
 * data, slot and factory prototypes, and ties the life of script wrappers to that of the runtime's
 * objects. The bound functions resolve their native receiver first, convert through se::Converter
 * and leave the result in the call state; false means the call failed. Registration skips a null
 * prototype, so it has to run once the generated bindings have filled them in. It also sets the
 * hooks that end wrappers when the runtime lets go of an object, and a cleanup callback that
 * removes those hooks and tears the runtime down. The functors at the end are the guards that
 * decide whether a script call may reach the runtime.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"

#include <string>

#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones-integration/RuntimeTeardown.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_dragonbones_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_runtime_wrappers.h"

namespace {

// The lifecycle event for an object that is gone for good; with another event only the object's
// own wrapper ends.
constexpr int kDestroyed = 1;

// Clocks report their end through a hook of their own. A pinned wrapper that outlived its clock
// would leave scripts holding a dangling pointer.
void onClockDestroyed(dragonBones::WorldClock *clock) {
    jsb_end_runtime_wrapper(clock);
}

// After the engine is gone: no wrappers are left to end, and the runtime gives back its objects and
// its factory.
void afterCleanup() {
    // Both hooks go before the runtime cleanup: the objects it gives back would otherwise call
    // into the wrapper code after the script engine has ended.
    dragonBones::dragonbones_set_object_lifecycle_hook(nullptr);
    dragonBones::WorldClock::setDestroyHook(nullptr);
    dragonBones::cleanupDragonBonesRuntime();
}

using dragonBones::Armature;
using dragonBones::ArmatureData;
using dragonBones::Slot;
using Texture = kelvo::middleware::Texture2D;

// ---- Armature ----

SE_METHOD(js_kelvox_dragonbones_Armature_getSlots, &Armature::getSlots)
SE_METHOD(js_kelvox_dragonbones_Armature_getBones, &Armature::getBones)

// The runtime keeps the display untyped: it is the engine display only when that is also the
// armature's proxy (an armature built by another factory may show anything).
dragonBones::KLArmatureDisplay *engineDisplayOf(const Armature *armature) {
    // The cast gives null for a missing proxy as well as for one of another class, so the next
    // line tests both cases at once.
    auto *display = dynamic_cast<dragonBones::KLArmatureDisplay *>(armature->getProxy());
    // The proxy is an interface inside the display and may have another address than the display
    // itself. The comparison as void * therefore uses the cast result, not the pointer getProxy()
    // returned.
    return display != nullptr && static_cast<void *>(display) == armature->getDisplay() ? display : nullptr;
}

// A value of the armature that the runtime keeps untyped, as its engine type.
template <auto Read> bool untypedRead(se::State &s, const se::Site &site) {
    // Read runs only after the receiver and the empty argument list are checked, so it may
    // dereference the armature without a test of its own.
    Armature *armature = se::checkedReceiver<Armature>(s, site);
    if (armature == nullptr || !se::argcIs(site, s, 0)) {
        return false;
    }
    // The return type of Read picks the converter, which is why Read has to return a typed pointer
    // rather than the runtime's void *.
    return se::Converter<decltype(Read(armature))>::toValue(Read(armature), &s.rval());
}

static bool js_kelvox_dragonbones_Armature_getDisplay(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Armature_getDisplay);
    return untypedRead<&engineDisplayOf>(s, _site);
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_Armature_getDisplay)

// The first slot, in slot order, whose current display is the argument's native object.
Slot *slotShowing(se::State &s, const se::Site &site, bool *ok) {
    *ok = false;
    // A null result has two meanings, told apart by ok: false after a failed receiver, count or
    // conversion, true when the call was valid but no slot matches.
    Armature *armature = se::checkedReceiver<Armature>(s, site);
    if (armature == nullptr || !se::argcIs(site, s, 1)) {
        return nullptr;
    }
    void *display = nullptr;
    if (!se::Converter<void *>::fromValue(s.args()[0], &display)) {
        se::failNamed(site, se::kErrorProcessingArguments);
        return nullptr;
    }
    *ok = true;
    // A null argument would otherwise match the first slot that shows nothing; it is answered with
    // no slot instead.
    if (display == nullptr) {
        return nullptr;
    }
    for (Slot *slot : armature->getSlots()) {
        // Plain address identity on untyped pointers: the argument has to be converted to the same
        // address the slot stores.
        if (slot->getDisplay() == display) {
            return slot;
        }
    }
    return nullptr;
}

static bool js_kelvox_dragonbones_Armature_getSlotByDisplay(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Armature_getSlotByDisplay);
    bool ok = false;
    Slot *slot = slotShowing(s, _site, &ok);
    // With ok false an error has been reported already and the return value stays untouched; with
    // ok true a null slot is still a successful result.
    return ok && se::Converter<Slot *>::toValue(slot, &s.rval());
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_Armature_getSlotByDisplay)

static bool js_kelvox_dragonbones_Armature_getBoneByDisplay(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Armature_getBoneByDisplay);
    bool ok = false;
    Slot *slot = slotShowing(s, _site, &ok);
    // No matching slot means no bone, so getParent() is called on a found slot only.
    return ok && se::Converter<dragonBones::Bone *>::toValue(slot != nullptr ? slot->getParent() : nullptr, &s.rval());
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_Armature_getBoneByDisplay)

// The runtime keeps the replaced texture untyped; scripts give and get middleware textures only.
Texture *getReplacedTexture(const Armature *armature) {
    // A cast from void * is unchecked and right only if exactly a Texture * was stored; the setter
    // below keeps that rule for scripts.
    return static_cast<Texture *>(armature->getReplacedTexture());
}
// Binding the untyped parameter as Texture * makes the argument conversion turn away other native
// objects before their address loses its type.
SE_METHOD_AS(js_kelvox_dragonbones_Armature_setReplacedTexture, &Armature::setReplacedTexture, Texture *)
static bool js_kelvox_dragonbones_Armature_getReplacedTexture(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Armature_getReplacedTexture);
    return untypedRead<&getReplacedTexture>(s, _site);
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_Armature_getReplacedTexture)

// ---- ArmatureData, DragonBonesData ----

// A map of named data as a new plain object, name to wrapper; entries without a name are left out.
template <auto Map> bool namedData(se::State &s, const se::Site &site) {
    ArmatureData *data = se::checkedReceiver<ArmatureData>(s, site);
    if (data == nullptr) {
        return false;
    }
    // Rooted because the loop creates further script objects, and a collection during it could
    // otherwise take this one. Each read builds a new object, so what a script adds or removes
    // there does not reach the native map.
    se::RootedObject object(se::Object::newPlainObject());
    for (const auto &[name, entry] : data->*Map) {
        if (name.empty()) {
            continue;
        }
        se::Value wrapper;
        // The map's entry is seen as a const reference binding; the qualifiers are stripped to get
        // the bare pointer type the converter is chosen by.
        se::Converter<std::remove_cv_t<std::remove_reference_t<decltype(entry)>>>::toValue(entry, &wrapper);
        object->defineOwnProperty(name, wrapper);
    }
    s.rval().setObject(object.get());
    return true;
}

// Generates one getter per map. The member pointer is a template argument, so each map gets its
// own instance of namedData with its own entry type.
#define DB_NAMED_DATA(name, map)                                                                                       \
    static bool name(se::State &s) {                                                                                   \
        SE_SITE(name);                                                                                                 \
        return namedData<&ArmatureData::map>(s, _site);                                                                \
    }                                                                                                                  \
    SE_GETTER_WRAPPER(name)
DB_NAMED_DATA(js_kelvox_dragonbones_ArmatureData_get_animations, animations)
DB_NAMED_DATA(js_kelvox_dragonbones_ArmatureData_get_bones, bones)
DB_NAMED_DATA(js_kelvox_dragonbones_ArmatureData_get_skins, skins)
DB_NAMED_DATA(js_kelvox_dragonbones_ArmatureData_get_slots, slots)
#undef DB_NAMED_DATA

static bool js_kelvox_dragonbones_DragonBonesData_get_armatureNames(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_DragonBonesData_get_armatureNames);
    return se::getterFunction<&dragonBones::DragonBonesData::getArmatureNames>(s, _site);
}
SE_GETTER_WRAPPER(js_kelvox_dragonbones_DragonBonesData_get_armatureNames)

// ---- Slot ----

static bool js_kelvox_dragonbones_Slot_get_displayIndex(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Slot_get_displayIndex);
    return se::getterFunction<&Slot::getDisplayIndex>(s, _site);
}
SE_GETTER_WRAPPER(js_kelvox_dragonbones_Slot_get_displayIndex)
static bool js_kelvox_dragonbones_Slot_set_displayIndex(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Slot_set_displayIndex);
    return se::setterFunction<&Slot::setDisplayIndex>(s, _site);
}
SE_SETTER_WRAPPER(js_kelvox_dragonbones_Slot_set_displayIndex)

// A slot shows itself (images and meshes) or a child armature, which scripts see as its display.
static bool js_kelvox_dragonbones_Slot_getDisplay(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Slot_getDisplay);
    Slot *slot = se::checkedReceiver<Slot>(s, _site);
    if (slot == nullptr) {
        return false;
    }
    // The child armature is looked at first, since the untyped display of such a slot is not the
    // slot. A child whose proxy is no engine display leaves the cast null.
    if (Armature *child = slot->getChildArmature()) {
        auto *display = dynamic_cast<dragonBones::KLArmatureDisplay *>(child->getProxy());
        return se::Converter<dragonBones::KLArmatureDisplay *>::toValue(display, &s.rval());
    }
    // The slot's own address is the one untyped value that can be recognised here and given back
    // with its type.
    if (slot->getDisplay() == slot) {
        return se::Converter<Slot *>::toValue(slot, &s.rval());
    }
    // Nothing, or a display native code set that no script object can stand for.
    s.rval().setNull();
    return true;
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_Slot_getDisplay)

// The runtime keeps displays untyped and takes an armature display to be an armature: only an
// armature (or an armature display's armature) with the armature type, the slot itself with another
// type, or null reaches it.
bool displayFor(Slot *slot, const se::Value &value, int32_t type, void **out) {
    *out = nullptr;
    // Clearing the display is accepted with any type value, so this comes before the type is
    // compared.
    if (value.isNullOrUndefined()) {
        return true;
    }
    const bool armatureType = type == static_cast<int32_t>(dragonBones::DisplayType::Armature);
    Armature *armature = nullptr;
    dragonBones::KLArmatureDisplay *display = nullptr;
    Slot *shown = nullptr;
    // The candidates are tried from armature to slot, and each must give a non-null object. A
    // value that matches none leaves the output null and is refused at the end.
    if (se::Converter<Armature *>::fromValue(value, &armature) && armature != nullptr) {
        *out = armature;
    } else if (se::Converter<dragonBones::KLArmatureDisplay *>::fromValue(value, &display) && display != nullptr) {
        *out = display->getArmature();
        // Kept beside the output so that the type test and the loop test below see the armature,
        // not the display it came through. A display without an armature yields null and is
        // refused.
        armature = display->getArmature();
    } else if (se::Converter<Slot *>::fromValue(value, &shown) && shown == slot) {
        *out = slot;
    }
    // Kind and type must agree: an armature with an image type compares true with false and fails,
    // and so does the slot itself with the armature type. For the slot itself armature is null,
    // which MayShowArmature accepts at once.
    return *out != nullptr && (armature != nullptr) == armatureType &&
           jsb::dragonbones::MayShowArmature{}(*slot, armature);
}

static bool js_kelvox_dragonbones_Slot_setDisplay(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_Slot_setDisplay);
    Slot *slot = se::checkedReceiver<Slot>(s, _site);
    if (slot == nullptr || !se::argcIs(_site, s, 2)) {
        return false;
    }
    // The type is read before the display because displayFor needs it to decide which objects are
    // acceptable.
    int32_t type = 0;
    if (!se::Converter<int32_t>::fromValue(s.args()[1], &type)) {
        return se::failWithMessage(_site, "Convert se::Value to dragonBones::DisplayType failed!");
    }
    void *display = nullptr;
    if (!displayFor(slot, s.args()[0], type, &display)) {
        return se::failWithMessage(_site, "Convert se::Value to dragonBones::DBKLSprite failed!");
    }
    // From here the runtime trusts the type to tell what the pointer is: with the armature type it
    // is an Armature or null, otherwise the slot itself or null.
    slot->setDisplay(display, static_cast<dragonBones::DisplayType>(type));
    return true;
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_Slot_setDisplay)

// ---- BaseFactory ----

// The atlas's texture is a middleware texture; the runtime keeps it untyped.
dragonBones::TextureAtlasData *parseTextureAtlasData(dragonBones::BaseFactory *factory, const std::string &text,
                                                     Texture *texture, const std::string &name, float scale) {
    // Passed as a C string, so the text ends at its first zero character.
    return factory->parseTextureAtlasData(text.c_str(), texture, name, scale);
}
static bool js_kelvox_dragonbones_BaseFactory_parseTextureAtlasData(se::State &s) {
    SE_SITE(js_kelvox_dragonbones_BaseFactory_parseTextureAtlasData);
    auto *factory = se::checkedReceiver<dragonBones::BaseFactory>(s, _site);
    if (factory == nullptr) {
        return false;
    }
    const se::ValueVector &args = s.args();
    // Two to four arguments are taken; the message names the maximum, so a call with one argument
    // reports 1 against 4.
    if (args.size() < 2 || args.size() > 4) {
        se::reportError(_site.file, _site.line, "wrong number of arguments: %d, was expecting %d\n",
                        static_cast<int>(args.size()), 4);
        return false;
    }
    std::string text;
    // An omitted name stays empty and an omitted scale stays 1.
    std::string name;
    Texture *texture = nullptr;
    float scale = 1.0f;
    // The results are gathered with &=, which does not short-circuit: every given argument is
    // converted, and one error covers whichever failed.
    bool ok = se::Converter<std::string>::fromValue(args[0], &text);
    ok &= se::Converter<Texture *>::fromValue(args[1], &texture);
    if (args.size() > 2) {
        ok &= se::Converter<std::string>::fromValue(args[2], &name);
    }
    if (args.size() > 3) {
        ok &= se::Converter<float>::fromValue(args[3], &scale);
    }
    if (!ok) {
        return se::failNamed(_site, se::kErrorProcessingArguments);
    }
    return se::Converter<dragonBones::TextureAtlasData *>::toValue(
        parseTextureAtlasData(factory, text, texture, name, scale), &s.rval());
}
SE_FUNCTION_WRAPPER(js_kelvox_dragonbones_BaseFactory_parseTextureAtlasData)

} // namespace

// The object's own wrapper ends on every event, because a recycled object can come back as a
// different one and an old script reference must not reach it. Wrappers of matrices and transforms
// inside it end only on destruction, while the memory they point into lasts through recycling.
void register_all_dragonbones_manual_onObjectDestroyed(dragonBones::BaseObject *object, int event) {
    jsb_end_runtime_wrapper(object);
    if (event == kDestroyed) {
        jsb_end_embedded_records(object);
    }
}

bool register_all_dragonbones_manual(se::Object * /*global*/) {
    // A null prototype means the class was not registered; its members are skipped and
    // registration still succeeds.
    if (se::Object *armature = __jsb_dragonBones_Armature_proto) {
        armature->addMethod("getDisplay", SE_WRAPPER(js_kelvox_dragonbones_Armature_getDisplay));
        armature->addMethod("getSlots", SE_WRAPPER(js_kelvox_dragonbones_Armature_getSlots));
        armature->addMethod("getBones", SE_WRAPPER(js_kelvox_dragonbones_Armature_getBones));
        armature->addMethod("getBoneByDisplay", SE_WRAPPER(js_kelvox_dragonbones_Armature_getBoneByDisplay));
        armature->addMethod("getSlotByDisplay", SE_WRAPPER(js_kelvox_dragonbones_Armature_getSlotByDisplay));
        armature->addMethod("setReplacedTexture", SE_WRAPPER(js_kelvox_dragonbones_Armature_setReplacedTexture));
        armature->addMethod("getReplacedTexture", SE_WRAPPER(js_kelvox_dragonbones_Armature_getReplacedTexture));
    }
    if (se::Object *data = __jsb_dragonBones_ArmatureData_proto) {
        // The null setter makes these properties read-only.
        data->defineProperty("animations", SE_WRAPPER(js_kelvox_dragonbones_ArmatureData_get_animations), nullptr);
        data->defineProperty("bones", SE_WRAPPER(js_kelvox_dragonbones_ArmatureData_get_bones), nullptr);
        data->defineProperty("skins", SE_WRAPPER(js_kelvox_dragonbones_ArmatureData_get_skins), nullptr);
        data->defineProperty("slots", SE_WRAPPER(js_kelvox_dragonbones_ArmatureData_get_slots), nullptr);
    }
    if (se::Object *data = __jsb_dragonBones_DragonBonesData_proto) {
        data->defineProperty("armatureNames", SE_WRAPPER(js_kelvox_dragonbones_DragonBonesData_get_armatureNames),
                             nullptr);
    }
    if (se::Object *slot = __jsb_dragonBones_Slot_proto) {
        slot->defineProperty("displayIndex", SE_WRAPPER(js_kelvox_dragonbones_Slot_get_displayIndex),
                             SE_WRAPPER(js_kelvox_dragonbones_Slot_set_displayIndex));
        slot->addMethod("getDisplay", SE_WRAPPER(js_kelvox_dragonbones_Slot_getDisplay));
        slot->addMethod("setDisplay", SE_WRAPPER(js_kelvox_dragonbones_Slot_setDisplay));
    }
    if (se::Object *factory = __jsb_dragonBones_BaseFactory_proto) {
        factory->addMethod("parseTextureAtlasData",
                           SE_WRAPPER(js_kelvox_dragonbones_BaseFactory_parseTextureAtlasData));
    }
    // Set whether or not the prototypes were found, since wrappers can only be ended through these
    // hooks. The cleanup callback undoes both.
    dragonBones::dragonbones_set_object_lifecycle_hook(&register_all_dragonbones_manual_onObjectDestroyed);
    dragonBones::WorldClock::setDestroyHook(&onClockDestroyed);
    se::ScriptEngine::getInstance()->onAfterCleanup(&afterCleanup);
    return true;
}

namespace jsb::dragonbones {

bool MayReturnToPool::operator()(dragonBones::BaseObject &object) const {
    // Data inside other data or a factory has an owner that gives it back.
    if (object.isInPool() || object.isInUse() || object._getOwner() != nullptr) {
        return false;
    }
    // An armature that holds armature data has been built and is refused; one without data has
    // nothing to dispose of yet.
    if (auto *armature = dynamic_cast<dragonBones::Armature *>(&object)) {
        return armature->getArmatureData() == nullptr;
    }
    // An animation still tied to an armature belongs to it and goes back with it.
    if (auto *animation = dynamic_cast<dragonBones::Animation *>(&object)) {
        return animation->getArmature() == nullptr;
    }
    return true;
}

bool MayInitState::operator()(dragonBones::AnimationState &state, dragonBones::Armature *armature,
                              dragonBones::AnimationData *data, dragonBones::AnimationConfig *config) const {
    // The null tests count only while the state is not in use; for a state in use the arguments
    // are not looked at.
    return state.isInUse() || (armature != nullptr && data != nullptr && config != nullptr);
}

bool MayShowArmature::operator()(const dragonBones::Slot &slot, const dragonBones::Armature *armature) const {
    if (armature == nullptr) {
        return true;
    }
    // The armature's parent is the slot that shows it. Having this same slot as parent is fine, so
    // setting the same child again passes.
    if (armature->getParent() != nullptr && armature->getParent() != &slot) {
        return false;
    }
    // Climbs from the slot's armature to the slot showing it, then to that slot's armature, until
    // one has no parent. If the slot is in armature A and A is shown by a slot of B, the holders
    // are A and B; showing either here would put it inside itself.
    for (const Armature *holder = slot.getArmature(); holder != nullptr;
         holder = holder->getParent() != nullptr ? holder->getParent()->getArmature() : nullptr) {
        if (holder == armature) {
            return false;
        }
    }
    return true;
}

bool OwnArmature::operator()(dragonBones::KLArmatureDisplay &display, dragonBones::Armature *armature) const {
    // Null detaches and is accepted for any display. In the comparison &display converts to the
    // proxy interface, so both sides are addresses of the same base.
    return armature == nullptr || armature->getProxy() == &display;
}

bool MayClearDisplay::operator()(dragonBones::KLArmatureDisplay &display) const {
    // Refused only while the two point at each other: a display whose armature has another proxy,
    // or that has no armature, may be cleared.
    const Armature *armature = display.getArmature();
    return armature == nullptr || armature->getProxy() != &display;
}

} // namespace jsb::dragonbones
