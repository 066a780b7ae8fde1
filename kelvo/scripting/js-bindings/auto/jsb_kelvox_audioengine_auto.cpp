/*
 * Exposes the native audio engine to scripts as static functions, plus a profile record that
 * scripts can construct. Calls whose arguments convert by type alone use macro-made wrappers;
 * play2d, preload, setFinishCallback and getProfile have written-out bodies because they take
 * optional arguments, functions or either of two types. A script function passed in is held by a
 * ScriptFunction, which the std::function given to the engine shares and calls through.
 * register_all_audioengine installs both classes and a cleanup hook; that hook and ScriptFunction
 * share scriptGeneration, which decides whether a held function may still be touched.
 */
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_audioengine_auto.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/audio/AudioEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

using kelvo::AudioEngine;
using kelvo::AudioProfile;

// These four stay null until registerClass fills them, which it does only once the class has been
// created.
se::Object *__jsb_kelvo_AudioProfile_proto = nullptr;
se::Class *__jsb_kelvo_AudioProfile_class = nullptr;
se::Object *__jsb_kelvo_AudioEngine_proto = nullptr;
se::Class *__jsb_kelvo_AudioEngine_class = nullptr;

namespace {

// Counts script-engine lifetimes: a callback made in one never reaches into the next.
std::uint32_t scriptGeneration = 0;

// A script function the audio engine holds: pinned while held, so a collection cannot take it, and let go
// when the native callback is destroyed. One that outlives its script engine is neither called nor touched.
class ScriptFunction {
public:
    // The function must not be null; scriptFunctionOf checks that before constructing. The current
    // generation is recorded so that later calls and the destructor can tell whether the same
    // script engine is still in place.
    explicit ScriptFunction(se::Object *function) : _function(function), _generation(scriptGeneration) {
        _function->incRef();
        _function->pin();
    }
    // Undoes the constructor in reverse: the pin goes first, while the reference still keeps the
    // object alive. When the generation has moved on or the engine is no longer valid, the pointer
    // is left alone, since its object belonged to the earlier engine.
    ~ScriptFunction() {
        if (_generation == scriptGeneration && se::ScriptEngine::getInstance()->isValid()) {
            _function->unpin();
            _function->decRef();
        }
    }
    // A copy would unpin and drop the reference a second time, so holders share one instance
    // through a shared_ptr.
    ScriptFunction(const ScriptFunction &) = delete;
    ScriptFunction &operator=(const ScriptFunction &) = delete;

    // Returns nothing and reports nothing: a call that comes too late, or during a collection, is
    // dropped silently, and the native caller cannot tell.
    void call(const se::ValueVector &args) const {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // The generation is compared as well as validity, because after a restart the engine is
        // valid again while _function still points into the previous one.
        if (_generation != scriptGeneration || !engine->isValid() || engine->isInGarbageCollection()) {
            return;
        }
        engine->clearPendingException();
        // Native code may call this with no script call on the stack, and V8 needs an open handle
        // scope for the local handles a call creates.
        se::AutoHandleScope scope;
        // Static functions have no this object, so the call gets none either.
        if (!_function->call(args, nullptr)) {
            // An exception thrown by the script function ends here, so it is not left pending for
            // whatever script work comes next.
            engine->clearPendingException();
        }
    }

private:
    // Dereferenced only after the generation check; the reference taken in the constructor keeps
    // it alive until then.
    se::Object *_function;
    std::uint32_t _generation;
};

// Gives null for anything but a function, which both callback makers below turn into an empty
// std::function. isObject is tested first because toObject is meaningful only for objects.
std::shared_ptr<ScriptFunction> scriptFunctionOf(const se::Value &value) {
    if (!value.isObject() || !value.toObject()->isFunction()) {
        return nullptr;
    }
    return std::make_shared<ScriptFunction>(value.toObject());
}

// Adapts a script function to the load callback, passing the success flag as its single argument.
std::function<void(bool)> makeLoadCallback(const se::Value &value) {
    std::shared_ptr<ScriptFunction> function = scriptFunctionOf(value);
    if (!function) {
        // A null pointer converts to an empty std::function, so no ScriptFunction is made and
        // nothing is pinned.
        return nullptr;
    }
    // The lambda captures the shared_ptr by value: copies of the std::function share one pin, and
    // destroying the last copy releases the script function.
    return [function](bool isSuccess) {
        se::ValueVector args;
        args.emplace_back();
        args.back().setBoolean(isSuccess);
        function->call(args);
    };
}

// Adapts a script function to the finish callback. Its arguments are the sound's id and then its
// file path, so sound 3 playing a.mp3 calls function(3, "a.mp3").
std::function<void(int, const std::string &)> makeFinishCallback(const se::Value &value) {
    std::shared_ptr<ScriptFunction> function = scriptFunctionOf(value);
    if (!function) {
        return nullptr;
    }
    return [function](int id, const std::string &filePath) {
        se::ValueVector args;
        // Each value is filled in directly after its emplace_back, through a fresh back(), because
        // growing the vector may move the elements already in it.
        args.emplace_back();
        se::Converter<int>::toValue(id, &args.back());
        args.emplace_back();
        se::Converter<std::string>::toValue(filePath, &args.back());
        function->call(args);
    };
}

// ---- AudioProfile ----

SE_GETTER(js_audioengine_AudioProfile_get_name, &AudioProfile::name)
SE_SETTER(js_audioengine_AudioProfile_set_name, &AudioProfile::name)
SE_GETTER(js_audioengine_AudioProfile_get_maxInstances, &AudioProfile::maxInstances)
SE_SETTER(js_audioengine_AudioProfile_set_maxInstances, &AudioProfile::maxInstances)
SE_GETTER(js_audioengine_AudioProfile_get_minDelay, &AudioProfile::minDelay)
SE_SETTER(js_audioengine_AudioProfile_set_minDelay, &AudioProfile::minDelay)
SE_FINALIZER(js_audioengine_AudioProfile_finalize, AudioProfile)
SE_CONSTRUCTOR(js_audioengine_AudioProfile_constructor, __jsb_kelvo_AudioProfile_class,
               js_audioengine_AudioProfile_finalize, AudioProfile)

// ---- AudioEngine ----

SE_STATIC(js_audioengine_AudioEngine_lazyInit, &AudioEngine::lazyInit)
SE_STATIC(js_audioengine_AudioEngine_setCurrentTime, &AudioEngine::setCurrentTime)
SE_STATIC(js_audioengine_AudioEngine_getVolume, &AudioEngine::getVolume)
SE_STATIC(js_audioengine_AudioEngine_uncache, &AudioEngine::uncache)
SE_STATIC(js_audioengine_AudioEngine_resumeAll, &AudioEngine::resumeAll)
SE_STATIC(js_audioengine_AudioEngine_stopAll, &AudioEngine::stopAll)
SE_STATIC(js_audioengine_AudioEngine_pause, &AudioEngine::pause)
SE_STATIC(js_audioengine_AudioEngine_end, &AudioEngine::end)
SE_STATIC(js_audioengine_AudioEngine_getMaxAudioInstance, &AudioEngine::getMaxAudioInstance)
SE_STATIC(js_audioengine_AudioEngine_isEnabled, &AudioEngine::isEnabled)
SE_STATIC(js_audioengine_AudioEngine_getDurationFromFile, &AudioEngine::getDurationFromFile)
SE_STATIC(js_audioengine_AudioEngine_getCurrentTime, &AudioEngine::getCurrentTime)
SE_STATIC(js_audioengine_AudioEngine_onEnterForeground, &AudioEngine::onEnterForeground)
SE_STATIC(js_audioengine_AudioEngine_setMaxAudioInstance, &AudioEngine::setMaxAudioInstance)
SE_STATIC(js_audioengine_AudioEngine_isLoop, &AudioEngine::isLoop)
SE_STATIC(js_audioengine_AudioEngine_pauseAll, &AudioEngine::pauseAll)
SE_STATIC(js_audioengine_AudioEngine_uncacheAll, &AudioEngine::uncacheAll)
SE_STATIC(js_audioengine_AudioEngine_setVolume, &AudioEngine::setVolume)
SE_STATIC(js_audioengine_AudioEngine_setEnabled, &AudioEngine::setEnabled)
SE_STATIC(js_audioengine_AudioEngine_getState, &AudioEngine::getState)
SE_STATIC(js_audioengine_AudioEngine_resume, &AudioEngine::resume)
SE_STATIC(js_audioengine_AudioEngine_stop, &AudioEngine::stop)
SE_STATIC(js_audioengine_AudioEngine_onEnterBackground, &AudioEngine::onEnterBackground)
SE_STATIC(js_audioengine_AudioEngine_getDuration, &AudioEngine::getDuration)
SE_STATIC(js_audioengine_AudioEngine_setLoop, &AudioEngine::setLoop)
SE_STATIC(js_audioengine_AudioEngine_getDefaultProfile, &AudioEngine::getDefaultProfile)
SE_STATIC(js_audioengine_AudioEngine_getPlayingAudioCount, &AudioEngine::getPlayingAudioCount)

// (path [, loop [, volume [, profile]]]); null or undefined profile means none.
bool js_audioengine_AudioEngine_play2d(se::State &s) {
    // Records this binding's name and source position, which the error lines print.
    SE_SITE(js_audioengine_AudioEngine_play2d);
    // The 1 is the count of required arguments, and the three values after it stand in for the
    // rest by position. With ("a.mp3", true), the path and loop are converted, then volume takes
    // 1.0 and the profile null. Zero or five arguments fail with the count line, which names 4 as
    // expected.
    return se::methodWithDefaults<&AudioEngine::play2d, 1>(s, _site, false, 1.0f,
                                                           static_cast<const AudioProfile *>(nullptr));
}
// SE_STATIC defines its own wrapper, but a written-out body needs this line so that the
// registration table can refer to it.
SE_FUNCTION_WRAPPER(js_audioengine_AudioEngine_play2d)

// (path) or (path, callback); a second argument that is no function preloads without a callback.
bool js_audioengine_AudioEngine_preload(se::State &s) {
    SE_SITE(js_audioengine_AudioEngine_preload);
    const se::ValueVector &args = s.args();
    std::string path;
    // Text conversion accepts any value, so the argument count alone picks the branch, and a
    // number is preloaded under its display text.
    if (args.size() == 1 && se::Converter<std::string>::fromValue(args[0], &path)) {
        AudioEngine::preload(path);
        return true;
    }
    if (args.size() == 2 && se::Converter<std::string>::fromValue(args[0], &path)) {
        // A non-function yields an empty callback here, yet the call still goes to the
        // two-argument form of the native preload.
        AudioEngine::preload(path, makeLoadCallback(args[1]));
        return true;
    }
    // Reached only with no arguments or more than two, as the conversions above do not fail.
    se::reportError(_site.file, _site.line, "wrong number of arguments: %d\n", static_cast<int>(args.size()));
    return false;
}
SE_FUNCTION_WRAPPER(js_audioengine_AudioEngine_preload)

// (id, callback); a callback that is no function (null, undefined) clears the sound's finish callback.
bool js_audioengine_AudioEngine_setFinishCallback(se::State &s) {
    SE_SITE(js_audioengine_AudioEngine_setFinishCallback);
    const se::ValueVector &args = s.args();
    // The count is checked before args is indexed below.
    if (args.size() != 2) {
        se::reportError(_site.file, _site.line, "wrong number of arguments: %d, was expecting %d\n",
                        static_cast<int>(args.size()), 2);
        return false;
    }
    int id = 0;
    // Only numbers and booleans convert to an int, so an id given as text fails here, before the
    // callback is made and its function pinned.
    if (!se::Converter<int>::fromValue(args[0], &id)) {
        se::reportCheckFailure(_site.file, _site.line, _site.name, se::kErrorProcessingArguments);
        return false;
    }
    // The temporary std::function carries the only share of the ScriptFunction at this point; if
    // the engine keeps no copy, the function is unpinned as the statement ends.
    AudioEngine::setFinishCallback(id, makeFinishCallback(args[1]));
    return true;
}
SE_FUNCTION_WRAPPER(js_audioengine_AudioEngine_setFinishCallback)

// (name) or (id). Text converts from any value, so a number selects the id form and everything else is
// taken as a profile name.
bool js_audioengine_AudioEngine_getProfile(se::State &s) {
    SE_SITE(js_audioengine_AudioEngine_getProfile);
    const se::ValueVector &args = s.args();
    if (args.size() != 1) {
        se::reportError(_site.file, _site.line, "wrong number of arguments: %d\n", static_cast<int>(args.size()));
        return false;
    }
    AudioProfile *profile = nullptr;
    // The script type decides, not the content: 3 looks up the sound with id 3, while "3" looks up
    // a profile of that name.
    if (args[0].isNumber()) {
        int id = 0;
        // The result can be ignored because isNumber already holds, and a number does convert to
        // int.
        static_cast<void>(se::Converter<int>::fromValue(args[0], &id));
        profile = AudioEngine::getProfile(id);
    } else {
        std::string name;
        // Text conversion does not fail either, so null or a boolean is looked up by its display
        // text.
        static_cast<void>(se::Converter<std::string>::fromValue(args[0], &name));
        profile = AudioEngine::getProfile(name);
    }
    // Because this body picks the native overload itself, it also has to store the result and
    // report a failed conversion, as callAndStore does for the macro-made bindings.
    if (!se::Converter<AudioProfile *>::toValue(profile, &s.rval())) {
        se::reportCheckFailure(_site.file, _site.line, _site.name, se::kErrorProcessingArguments);
        return false;
    }
    return true;
}
SE_FUNCTION_WRAPPER(js_audioengine_AudioEngine_getProfile)

} // namespace

// Scripts can construct this class, so it has a finalizer. For a type that is not
// reference-counted, se::finalize deletes only natives that a script constructor made; collecting
// the wrapper of a profile obtained from getProfile then leaves the profile itself alone.
bool js_register_audioengine_AudioProfile(se::Object *obj) {
    return se::registerClass<AudioProfile>(
        obj, nullptr,
        {"AudioProfile",
         SE_WRAPPER(js_audioengine_AudioProfile_constructor),
         {
             {"name", SE_WRAPPER(js_audioengine_AudioProfile_get_name),
              SE_WRAPPER(js_audioengine_AudioProfile_set_name)},
             {"maxInstances", SE_WRAPPER(js_audioengine_AudioProfile_get_maxInstances),
              SE_WRAPPER(js_audioengine_AudioProfile_set_maxInstances)},
             {"minDelay", SE_WRAPPER(js_audioengine_AudioProfile_get_minDelay),
              SE_WRAPPER(js_audioengine_AudioProfile_set_minDelay)},
         },
         {},
         {},
         SE_WRAPPER(js_audioengine_AudioProfile_finalize)},
        &__jsb_kelvo_AudioProfile_class, &__jsb_kelvo_AudioProfile_proto);
}

// There is no constructor, instance member or finalizer, since scripts use the class object alone.
// A new function needs both a wrapper above and a row in the statics list; without the row,
// scripts do not see it.
bool js_register_audioengine_AudioEngine(se::Object *obj) {
    return se::registerClass<AudioEngine>(
        obj, nullptr,
        {"AudioEngine",
         nullptr,
         {},
         {},
         {
             {"lazyInit", SE_WRAPPER(js_audioengine_AudioEngine_lazyInit)},
             {"setCurrentTime", SE_WRAPPER(js_audioengine_AudioEngine_setCurrentTime)},
             {"getVolume", SE_WRAPPER(js_audioengine_AudioEngine_getVolume)},
             {"uncache", SE_WRAPPER(js_audioengine_AudioEngine_uncache)},
             {"resumeAll", SE_WRAPPER(js_audioengine_AudioEngine_resumeAll)},
             {"stopAll", SE_WRAPPER(js_audioengine_AudioEngine_stopAll)},
             {"pause", SE_WRAPPER(js_audioengine_AudioEngine_pause)},
             {"end", SE_WRAPPER(js_audioengine_AudioEngine_end)},
             {"getMaxAudioInstance", SE_WRAPPER(js_audioengine_AudioEngine_getMaxAudioInstance)},
             {"isEnabled", SE_WRAPPER(js_audioengine_AudioEngine_isEnabled)},
             {"getDurationFromFile", SE_WRAPPER(js_audioengine_AudioEngine_getDurationFromFile)},
             {"getCurrentTime", SE_WRAPPER(js_audioengine_AudioEngine_getCurrentTime)},
             {"onEnterForeground", SE_WRAPPER(js_audioengine_AudioEngine_onEnterForeground)},
             {"setMaxAudioInstance", SE_WRAPPER(js_audioengine_AudioEngine_setMaxAudioInstance)},
             {"isLoop", SE_WRAPPER(js_audioengine_AudioEngine_isLoop)},
             {"pauseAll", SE_WRAPPER(js_audioengine_AudioEngine_pauseAll)},
             {"uncacheAll", SE_WRAPPER(js_audioengine_AudioEngine_uncacheAll)},
             {"setVolume", SE_WRAPPER(js_audioengine_AudioEngine_setVolume)},
             {"preload", SE_WRAPPER(js_audioengine_AudioEngine_preload)},
             {"setEnabled", SE_WRAPPER(js_audioengine_AudioEngine_setEnabled)},
             {"play2d", SE_WRAPPER(js_audioengine_AudioEngine_play2d)},
             {"getState", SE_WRAPPER(js_audioengine_AudioEngine_getState)},
             {"resume", SE_WRAPPER(js_audioengine_AudioEngine_resume)},
             {"stop", SE_WRAPPER(js_audioengine_AudioEngine_stop)},
             {"onEnterBackground", SE_WRAPPER(js_audioengine_AudioEngine_onEnterBackground)},
             {"getDuration", SE_WRAPPER(js_audioengine_AudioEngine_getDuration)},
             {"setLoop", SE_WRAPPER(js_audioengine_AudioEngine_setLoop)},
             {"getDefaultProfile", SE_WRAPPER(js_audioengine_AudioEngine_getDefaultProfile)},
             {"setFinishCallback", SE_WRAPPER(js_audioengine_AudioEngine_setFinishCallback)},
             {"getProfile", SE_WRAPPER(js_audioengine_AudioEngine_getProfile)},
             {"getPlayingAudioCount", SE_WRAPPER(js_audioengine_AudioEngine_getPlayingAudioCount)},
         },
         nullptr},
        &__jsb_kelvo_AudioEngine_class, &__jsb_kelvo_AudioEngine_proto);
}

// Has to run once for each script engine, as the classes and the cleanup hook belong to the engine
// they were set up in.
bool register_all_audioengine(se::Object *obj) {
    se::Value ns;
    if (!se::getOrCreateNamespace(obj, "jsb", &ns)) {
        // Without a namespace object neither class is registered and no hook is installed, but the
        // answer is still true.
        return true;
    }
    // The result is not used because registerClass returns true even when the class could not be
    // created.
    js_register_audioengine_AudioProfile(ns.toObject());
    js_register_audioengine_AudioEngine(ns.toObject());

    // The callbacks point into this script engine: they go before it does, and the update pass, whose timer
    // a restart cancels, is set up again for the sounds that still play.
    se::ScriptEngine::getInstance()->onBeforeCleanup([] {
        // Must come before the increment: a ScriptFunction destroyed here still matches the
        // current generation and so unpins and drops its reference. With the order reversed, it
        // would skip both.
        AudioEngine::releaseCallbacks();
        // Callbacks that survive the release are cut off here: one made in generation 0 finds 1
        // from now on, so its call returns early and its destructor leaves the old object alone.
        ++scriptGeneration;
    });
    return true;
}
