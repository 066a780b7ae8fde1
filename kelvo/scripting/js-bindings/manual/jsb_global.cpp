/*
 * Gives scripts their global functions: loading of other scripts, platform services on the jsb
 * object, and queries about the system and the clock. The script key and the file hooks have to be
 * in place before the first enciphered script or module is loaded; jsb_register_global_variables
 * then attaches the native functions to the global object. A module request reads its text through
 * the file hooks, has its nested requests rewritten, is wrapped in a function and run, and its
 * exports are cached under the full path. The bindings report failure by returning false and hand
 * results back through the state's rval. Hooks registered last drop the cached exports and the
 * held objects when the engine is cleaned up.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/CompressionHelper.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/xxtea.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/platform/TextInputBox.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global_load_image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// Both pointers own one reference from registration until jsb_global_cleanupModuleCache gives it
// up and sets them back to null. Code that uses them outside that span has to expect null.
se::Object *__jsbObj = nullptr;
se::Object *__glObj = nullptr;

namespace {

// Raw key bytes for decipherCandidate, passed with their length, so a zero byte inside the key
// does not cut it short. It is read afresh for each ".jsc" file, so a change affects only later
// loads.
std::string scriptKey;
// Null until jsb_init_file_operation_delegate first runs, then points to a static inside that
// function, so it is not to be deleted.
se::ScriptEngine::ScriptFileAccess *fileOperationDelegate = nullptr;
// Assigned anew by each registration and used only there, to create the object behind "__gl".
se::Class *webGLRenderingContextClass = nullptr;

// The map is allocated once and not deleted, so no se::Value destructor runs during static
// destruction, when the engine may already be gone. Entries go away through clear() in the cleanup
// hook instead. Keys are the full paths returned by the onGetFullPath hook.
std::unordered_map<std::string, se::Value> &moduleCache() {
    static auto *cache = [] {
        auto *map = new std::unordered_map<std::string, se::Value>();
        map->max_load_factor(1.0f);
        return map;
    }();
    return *cache;
}

// Holds no line break, so the first line of the module stays line one of the evaluated text and
// line numbers in script errors match the source file. It assumes that window is the global
// object, because doModuleRequire later reads "module" from there.
constexpr const char *kModuleOpening =
    "(function(currentScriptDir){ window.module = window.module || {}; var exports = "
    "window.module.exports = {}; ";
// Starts with a line break so that a "//" comment on the module's last line cannot swallow the
// closing. The "|| exports" matters for nested requests: loading an inner module ends by setting
// window.module.exports to undefined, and the outer module then falls back to its own local
// exports object. The directory becomes the argument for currentScriptDir.
constexpr const char *kModuleClosing = "\nwindow.module.exports = window.module.exports || exports;\n})('%s'); ";
constexpr std::size_t kModuleClosingBufferSize = 512;
// Marks where the bundle-relative part of a path starts; doModuleRequire uses it to shorten script
// names.
constexpr const char *kResourcesKey = "/Contents/Resources";

// "jsb: ERROR: File ...: Line: ..., Function: ...\n" followed by the message alone.
void reportPrecondition(const char *file, int line, const char *function, const char *message) {
    std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, function);
    std::fprintf(stderr, "%s", message);
    std::fflush(stderr);
}

// Returns false from the function that uses it, so it fits only functions returning bool. The
// condition is evaluated exactly once, which the option readers rely on because their conditions
// also store the value. The do-while form makes the macro one statement that takes a semicolon,
// also under an if without braces.
#define GLOBAL_PRECONDITION(cond, message)                                                                             \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            reportPrecondition(__FILE__, __LINE__, __func__, message);                                                 \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

// Either the stack or its current pool may be null, for instance around shutdown, and then nothing
// happens.
void clearCurrentAutoreleasePool() {
    if (kelvo::ReleasePoolStack *stack = kelvo::ReleasePoolStack::getInstance()) {
        if (kelvo::ReleasePool *pool = stack->currentPool()) {
            pool->clear();
        }
    }
}

// The length test comes first so that the subtraction cannot wrap below zero: for "a" and ".js"
// the compare is not reached. An empty suffix matches any text.
bool endsWith(const std::string &text, const char *suffix) {
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// ---- Enciphered scripts ----

enum class Deciphered { Ok, CannotDecipher, CannotInflate };

// The decipher and inflate helpers hand back buffers that are released with free, so the default
// delete of unique_ptr would be the wrong counterpart.
struct FreeDeleter {
    void operator()(unsigned char *bytes) const { std::free(bytes); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// The script held in the ".jsc" candidate: deciphered with the script key, inflated when gzip.
Deciphered decipherCandidate(const std::string &candidate, std::string *script) {
    const kelvo::Data data = kelvo::FileUtils::getInstance()->getDataFromFile(candidate);
    // The cipher takes its length as a signed 32-bit number; a larger file is refused here, before
    // the cast below could change the value.
    if (data.getSize() > INT32_MAX) {
        return Deciphered::CannotDecipher;
    }
    std::int32_t plainLength = 0;
    MallocBytes plain(xxtea_decrypt(data.getBytes(), static_cast<std::int32_t>(data.getSize()),
                                    reinterpret_cast<const unsigned char *>(scriptKey.data()),
                                    static_cast<std::int32_t>(scriptKey.size()), &plainLength));
    // A null result is the only sign of failure; plainLength has no meaning in that case.
    if (!plain) {
        return Deciphered::CannotDecipher;
    }
    // Compression is detected from the deciphered bytes, not from the file name, so compressed and
    // uncompressed scripts can be mixed under the same ".jsc" extension.
    if (kelvo::CompressionHelper::isGzipData(plain.get(), plainLength)) {
        unsigned char *inflatedBytes = nullptr;
        const ssize_t inflatedLength = kelvo::CompressionHelper::inflateData(plain.get(), plainLength, &inflatedBytes);
        // Ownership is taken before the null test, so the buffer is freed on each way out,
        // including when the string assignment throws.
        MallocBytes inflated(inflatedBytes);
        if (!inflated) {
            return Deciphered::CannotInflate;
        }
        script->assign(reinterpret_cast<const char *>(inflated.get()), static_cast<std::size_t>(inflatedLength));
        return Deciphered::Ok;
    }
    script->assign(reinterpret_cast<const char *>(plain.get()), static_cast<std::size_t>(plainLength));
    return Deciphered::Ok;
}

// A ".jsc" file beside the requested one takes precedence: for "src/a.js" it tries "src/a.jsc"
// first. If that file exists but cannot be read, the error is reported and readCallback is not
// called at all, so a caller must not count on being called back.
void fileDelegate_onGetDataFromFile(const std::string &path,
                                    const std::function<void(const uint8_t *, size_t)> &readCallback) {
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    const std::string candidate = jsb_remove_file_ext(path) + ".jsc";
    if (files->isFileExist(candidate)) {
        std::string script;
        switch (decipherCandidate(candidate, &script)) {
        case Deciphered::Ok:
            // The bytes belong to the local string and die with this block; the callback has to
            // use or copy them before it returns.
            readCallback(reinterpret_cast<const uint8_t *>(script.data()), script.size());
            break;
        case Deciphered::CannotDecipher:
            SE_REPORT_ERROR("Can't decrypt code for %s\n", candidate.c_str());
            break;
        case Deciphered::CannotInflate:
            SE_REPORT_ERROR("Can't decrypt code for %s\n", candidate.c_str());
            break;
        }
        return;
    }
    // There is no existence test on this path, unlike in onGetStringFromFile: the callback runs
    // with whatever FileUtils returned, which may be empty data.
    const kelvo::Data data = files->getDataFromFile(path);
    readCallback(data.getBytes(), static_cast<size_t>(data.getSize()));
}

// Text counterpart of the data hook. Failure has no separate signal: an empty string stands for a
// missing file, an unreadable one and an empty one alike, and doModuleRequire treats all three as
// not found.
std::string onGetStringFromFile(const std::string &path) {
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    const std::string candidate = jsb_remove_file_ext(path) + ".jsc";
    if (files->isFileExist(candidate)) {
        // No fallback to the plain file: a ".jsc" that cannot be read is an error of the build.
        std::string script;
        switch (decipherCandidate(candidate, &script)) {
        case Deciphered::Ok:
            return script;
        case Deciphered::CannotDecipher:
            SE_REPORT_ERROR("Can't decrypt code for %s\n", candidate.c_str());
            return {};
        case Deciphered::CannotInflate:
            SE_REPORT_ERROR("Can't decrypt code for %s\n", candidate.c_str());
            return {};
        }
        return {};
    }
    if (files->isFileExist(path)) {
        return files->getStringFromFile(path);
    }
    // This can appear although the module loads in the end: doModuleRequire first tries the path
    // as given and only then the requiring directory, so a relative request often passes here
    // once.
    std::fprintf(stderr, "ScriptEngine::onGetStringFromFile %s not found, possible missing file.\n", path.c_str());
    std::fflush(stderr);
    return {};
}

bool fileDelegate_onCheckFileExist(const std::string &path) {
    return kelvo::FileUtils::getInstance()->isFileExist(path);
}

// Follows the same preference for ".jsc" as the readers, so the path names the file that is really
// read. The result can be given back to onGetStringFromFile: removing the extension of "src/a.jsc"
// and adding ".jsc" leads to the same file again.
std::string fileDelegate_onGetFullPath(const std::string &path) {
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    const std::string candidate = jsb_remove_file_ext(path) + ".jsc";
    return files->fullPathForFilename(files->isFileExist(candidate) ? candidate : path);
}

// ---- Modules ----

// The text as the body of a single-quoted script string: the directory of a module is data, and
// a quote, backslash or line end in it must not end the literal or change the wrapper.
std::string quotedStringContent(const std::string &text) {
    std::string out;
    // Reserves for the usual case in which nothing is escaped; each escape makes the result longer
    // than the input. A directory such as it's becomes it\'s.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // U+2028 and U+2029 end a line inside a script string as well.
            if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Passes the two trailing bytes of the UTF-8 sequence; the loop's own increment
                // passes the lead byte. The bound i + 2 < text.size() above keeps both reads
                // inside the text, and a cut-off sequence at the end is copied byte by byte.
                i += 2;
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

std::string moduleClosingText(const std::string &dir) {
    char closing[kModuleClosingBufferSize];
    // The directory is escaped first and passed as an argument, not as part of the format, so a
    // percent sign in it is copied as it stands.
    std::snprintf(closing, sizeof closing, kModuleClosing, quotedStringContent(dir).c_str());
    return closing;
}

// The cached exports stay rooted while the engine runs, so a later request gets the same object.
void storeInCache(const std::string &fullPath, const se::Value &exports) {
    se::Value stored;
    if (exports.isObject()) {
        stored.setObject(exports.toObject(), true);
    } else {
        stored = exports;
    }
    // Assignment through the index operator replaces an entry already stored under this path,
    // where insert would keep the old one.
    moduleCache()[fullPath] = std::move(stored);
}

void copyCachedValue(const se::Value &cached, se::Value *ret) {
    if (ret == nullptr) {
        return;
    }
    // The object is passed on with the flag false where storeInCache passes true: the cache entry
    // holds the root, and the caller's value adds none. A null ret means that the caller does not
    // want the exports.
    if (cached.isObject()) {
        ret->setObject(cached.toObject(), false);
    } else {
        *ret = cached;
    }
}

// ---- Bindings: require and requireModule ----

bool require(se::State &s) {
    const se::ValueVector &args = s.args();
    SE_PRECONDITION(!args.empty() && args[0].isString(), se::kErrorProcessingArguments);
    // Runs the file as a plain script: no function wrapper, no cache and no exports, so each call
    // runs it again and the script sees the real global scope.
    return jsb_eval_script_file(args[0].toString(), &s.rval());
}
// SE_WRAPPER(name) in jsb_register_global_variables refers to what this macro defines, so each
// binding needs such a line before it can be registered.
SE_FUNCTION_WRAPPER(require)

bool moduleRequire(se::State &s) {
    const se::ValueVector &args = s.args();
    // The second argument may be left out, but once given it must be a string; an explicit
    // undefined is refused.
    SE_PRECONDITION(!args.empty() && args[0].isString() && (args.size() < 2 || args[1].isString()),
                    se::kErrorProcessingArguments);
    // An empty directory makes doModuleRequire skip its second lookup. Modules normally get theirs
    // from jsb_rewrite_module_requests, which adds currentScriptDir to the call.
    const std::string dir = args.size() >= 2 ? args[1].toString() : std::string();
    return doModuleRequire(args[0].toString(), &s.rval(), dir);
}
SE_FUNCTION_WRAPPER(moduleRequire)

// ---- Bindings: jsb ----

bool jsc_garbageCollect(se::State &) {
    se::ScriptEngine::getInstance()->garbageCollect();
    return true;
}
SE_FUNCTION_WRAPPER(jsc_garbageCollect)

bool lessIgnoringCase(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Folds only the ASCII letters and leaves other bytes alone, so the order does not depend
        // on the locale.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) < lower(y);
    });
}

bool jsc_dumpNativePtrToSeObjectMap(se::State &) {
    kelvo::log(">>> total: %d, Dump (native -> jsobj) map begin", static_cast<int>(se::NativeToScriptMap::size()));
    // The pairs are copied out of the map so that they can be sorted by class name, which puts
    // objects of one class next to each other in the log. An entry without wrapper or class is
    // still listed, as "(no class)".
    std::vector<std::pair<std::string, void *>> entries;
    for (const auto &[native, wrapper] : se::NativeToScriptMap::instance()) {
        se::Class *cls = wrapper != nullptr ? wrapper->getClass() : nullptr;
        entries.emplace_back(cls != nullptr ? cls->getName() : std::string("(no class)"), native);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return lessIgnoringCase(a.first, b.first); });
    for (const auto &[name, native] : entries) {
        kelvo::log("%s: %p", name.c_str(), native);
    }
    kelvo::log(">>> total: %d, nonRefMap: %d, Dump (native -> jsobj) map end",
               static_cast<int>(se::NativeToScriptMap::size()), static_cast<int>(se::CtorCreatedNativeMap::size()));
    return true;
}
SE_FUNCTION_WRAPPER(jsc_dumpNativePtrToSeObjectMap)

bool js_setDebugViewText(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.size() != 2) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(args.size()), 2);
        return false;
    }
    int32_t index = 0;
    GLOBAL_PRECONDITION(se::Converter<int32_t>::fromValue(args[0], &index), "Convert arg0 index failed!");
    std::string text;
    se::Converter<std::string>::fromValue(args[1], &text);
    return true;
}
SE_FUNCTION_WRAPPER(js_setDebugViewText)

bool js_openDebugView(se::State &) {
    return true;
}
SE_FUNCTION_WRAPPER(js_openDebugView)

bool js_disableBatchGLCommandsToNative(se::State &) {
    return true;
}
SE_FUNCTION_WRAPPER(js_disableBatchGLCommandsToNative)

bool JSB_openURL(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", 0, 1);
        return false;
    }
    std::string url;
    se::Converter<std::string>::fromValue(args[0], &url);
    // Without an Application the call does nothing and still succeeds. The bindings for the
    // clipboard, the frame rate, restart and close treat that case in the same way.
    if (kelvo::Application *application = kelvo::Application::getInstance()) {
        (void)application->openURL(url);
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_openURL)

bool JSB_copyTextToClipboard(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", 0, 1);
        return false;
    }
    std::string text;
    se::Converter<std::string>::fromValue(args[0], &text);
    if (kelvo::Application *application = kelvo::Application::getInstance()) {
        application->copyTextToClipboard(text);
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_copyTextToClipboard)

bool JSB_setPreferredFramesPerSecond(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", 0, 1);
        return false;
    }
    int32_t framesPerSecond = 0;
    // A value that does not convert makes the call fail before the Application is touched. No
    // range is checked here.
    GLOBAL_PRECONDITION(se::Converter<int32_t>::fromValue(args[0], &framesPerSecond), "fps is invalid!");
    if (kelvo::Application *application = kelvo::Application::getInstance()) {
        application->setPreferredFramesPerSecond(framesPerSecond);
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_setPreferredFramesPerSecond)

// A required property must be present with its type; an optional one may be absent.
enum class Presence { Required, Optional };

// Reads one property of the input box's options; an absent optional one leaves *out as it was.
template <typename T, typename HasType, typename Convert>
bool readOption(se::Object *options, const char *name, Presence presence, HasType hasType, Convert convert, T *out) {
    se::Value v;
    // A property set to undefined counts as absent, so { width: undefined } equals leaving width
    // out. A null is present and goes on to the type test.
    const bool present = options->getProperty(name, &v) && !v.isUndefined();
    if (!present) {
        return presence == Presence::Optional;
    }
    // The two member pointers are called on the value just read: first the type test, then the
    // conversion. Being optional excuses absence only, so { width: "10" } is refused. *out is
    // written only after the test has passed.
    if (!(v.*hasType)()) {
        return false;
    }
    *out = (v.*convert)();
    return true;
}

// This reader and the next two only fix the matching pair of type test and conversion. The pair
// and the type of *out have to agree, since T is deduced from out.
bool readStringOption(se::Object *options, const char *name, Presence presence, std::string *out) {
    return readOption(options, name, presence, &se::Value::isString, &se::Value::toString, out);
}

bool readIntOption(se::Object *options, const char *name, Presence presence, int *out) {
    return readOption(options, name, presence, &se::Value::isNumber, &se::Value::toInt32, out);
}

bool readBoolOption(se::Object *options, const char *name, Presence presence, bool *out) {
    return readOption(options, name, presence, &se::Value::isBoolean, &se::Value::toBoolean, out);
}

// Checks the options one after another and stops at the first bad one, so nothing is shown unless
// all of them pass. The first three are required: { defaultValue: "", maxLength: 10 } ends with
// "multiple is invalid!". Absent optional ones keep the initial values of ShowInfo.
bool JSB_showInputBox(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.size() != 1) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(args.size()), 1);
        return false;
    }
    // A single argument that is no object is refused like a missing required property.
    GLOBAL_PRECONDITION(args[0].isObject(), "defaultValue is invalid!");
    se::Object *options = args[0].toObject();
    kelvo::TextInputBox::ShowInfo info;
    GLOBAL_PRECONDITION(readStringOption(options, "defaultValue", Presence::Required, &info.defaultValue),
                        "defaultValue is invalid!");
    GLOBAL_PRECONDITION(readIntOption(options, "maxLength", Presence::Required, &info.maxLength),
                        "maxLength is invalid!");
    GLOBAL_PRECONDITION(readBoolOption(options, "multiple", Presence::Required, &info.isMultiline),
                        "multiple is invalid!");
    GLOBAL_PRECONDITION(readBoolOption(options, "confirmHold", Presence::Optional, &info.confirmHold),
                        "confirmHold is invalid!");
    GLOBAL_PRECONDITION(readStringOption(options, "confirmType", Presence::Optional, &info.confirmType),
                        "confirmType is invalid!");
    GLOBAL_PRECONDITION(readStringOption(options, "inputType", Presence::Optional, &info.inputType),
                        "inputType is invalid!");
    GLOBAL_PRECONDITION(readIntOption(options, "originX", Presence::Optional, &info.x), "originX is invalid!");
    GLOBAL_PRECONDITION(readIntOption(options, "originY", Presence::Optional, &info.y), "originY is invalid!");
    GLOBAL_PRECONDITION(readIntOption(options, "width", Presence::Optional, &info.width), "width is invalid!");
    GLOBAL_PRECONDITION(readIntOption(options, "height", Presence::Optional, &info.height), "height is invalid!");
    kelvo::TextInputBox::show(info);
    return true;
}
SE_FUNCTION_WRAPPER(JSB_showInputBox)

bool JSB_hideInputBox(se::State &) {
    kelvo::TextInputBox::hide();
    return true;
}
SE_FUNCTION_WRAPPER(JSB_hideInputBox)

// ---- Bindings: global ----

bool JSBCore_platform(se::State &s) {
    const kelvo::Application *application = kelvo::Application::getInstance();
    // The fallback lets the binding answer even when no Application exists; the version and
    // language queries below have fallbacks for the same case.
    s.rval().setInt32(application != nullptr ? application->getPlatform() : kelvo::Application::PLATFORM_MAC_OSX);
    return true;
}
SE_FUNCTION_WRAPPER(JSBCore_platform)

bool JSBCore_os(se::State &s) {
    s.rval().setString("OS X");
    return true;
}
SE_FUNCTION_WRAPPER(JSBCore_os)

bool JSBCore_getOSVersion(se::State &s) {
    const kelvo::Application *application = kelvo::Application::getInstance();
    s.rval().setString(application != nullptr ? application->getOSVersion() : std::string("0.0.0"));
    return true;
}
SE_FUNCTION_WRAPPER(JSBCore_getOSVersion)

const char *languageName(int language) {
    // The position in this list is the language number delivered by
    // Application::getCurrentLanguage, so entries must not be reordered and new ones belong at the
    // end. 0 gives "en", 1 gives "zh" and 18 gives "bg"; 19 or a negative number gives "unknown".
    // The strings are literals, so the returned pointer stays valid.
    static constexpr const char *names[] = {"en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
                                            "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg"};
    if (language < 0 || language >= static_cast<int>(std::size(names))) {
        return "unknown";
    }
    return names[language];
}

bool JSBCore_getCurrentLanguage(se::State &s) {
    const kelvo::Application *application = kelvo::Application::getInstance();
    // Without an Application the number 0 is used, which yields "en", the same answer as the
    // fallback of the language code query.
    s.rval().setString(languageName(application != nullptr ? application->getCurrentLanguage() : 0));
    return true;
}
SE_FUNCTION_WRAPPER(JSBCore_getCurrentLanguage)

bool JSBCore_getCurrentLanguageCode(se::State &s) {
    const kelvo::Application *application = kelvo::Application::getInstance();
    s.rval().setString(application != nullptr ? application->getCurrentLanguageCode() : std::string("en"));
    return true;
}
SE_FUNCTION_WRAPPER(JSBCore_getCurrentLanguageCode)

bool JSB_getVersion(se::State &) {
    return true;
}
SE_FUNCTION_WRAPPER(JSB_getVersion)

bool JSB_core_restartVM(se::State &) {
    if (kelvo::Application *application = kelvo::Application::getInstance()) {
        application->restartVM();
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_core_restartVM)

bool JSB_cleanScript(se::State &) {
    return true;
}
SE_FUNCTION_WRAPPER(JSB_cleanScript)

bool JSB_isObjectValid(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.size() != 1) {
        SE_REPORT_ERROR("Invalid number of arguments: %d. Expecting: 1\n", static_cast<int>(args.size()));
        return false;
    }
    // Starts as null, and the result of the conversion is dropped on purpose: a value with no
    // native object behind it is an answer of false here, not a script error.
    void *native = nullptr;
    (void)seval_to_native_pointer<void>(args[0], &native);
    s.rval().setBoolean(native != nullptr);
    return true;
}
SE_FUNCTION_WRAPPER(JSB_isObjectValid)

bool JSB_closeWindow(se::State &) {
    if (kelvo::Application *application = kelvo::Application::getInstance()) {
        application->close();
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_closeWindow)

bool js_performance_now(se::State &s) {
    // The steady clock does not jump when the system time is changed, so differences between two
    // calls stay meaningful. The start time has to come from the same clock.
    const auto sinceStart = std::chrono::steady_clock::now() - se::ScriptEngine::getInstance()->getStartTime();
    // Counting in microseconds keeps the fraction of a millisecond: 1500 microseconds are returned
    // as 1.5.
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
    s.rval().setNumber(static_cast<double>(microseconds) * 0.001);
    return true;
}
SE_FUNCTION_WRAPPER(js_performance_now)

// ---- Cleanup hooks ----

void jsb_global_cleanupAutoreleasePool() {
    // Registered to run before the engine is cleaned up, so pooled objects are released while the
    // engine still exists.
    clearCurrentAutoreleasePool();
}

// Registered to run after the engine's cleanup. It drains the pool once more for objects added in
// the meantime, then drops the cached exports and the references to the jsb and "__gl" objects.
// Setting the pointers to null lets a later registration start afresh and prevents a second
// decRef.
void jsb_global_cleanupModuleCache() {
    clearCurrentAutoreleasePool();
    moduleCache().clear();
    if (__jsbObj != nullptr) {
        __jsbObj->decRef();
        __jsbObj = nullptr;
    }
    if (__glObj != nullptr) {
        __glObj->decRef();
        __glObj = nullptr;
    }
}

} // namespace

// Has to be called before the first ".jsc" file is read, because decipherCandidate uses whatever
// key is stored at that moment.
void jsb_set_script_key(const std::string &key) {
    scriptKey = key;
}

// Can be called repeatedly: the first call fills the four hooks and passes them to the engine, and
// a later one finds them all set and returns early. doModuleRequire fails as long as the engine
// has no hooks for text and full path.
void jsb_init_file_operation_delegate() {
    if (fileOperationDelegate == nullptr) {
        static se::ScriptEngine::ScriptFileAccess delegate;
        fileOperationDelegate = &delegate;
    }
    se::ScriptEngine::ScriptFileAccess &delegate = *fileOperationDelegate;
    if (delegate.onGetDataFromFile && delegate.onGetStringFromFile && delegate.onCheckFileExist &&
        delegate.onGetFullPath) {
        return;
    }
    delegate.onGetDataFromFile = &fileDelegate_onGetDataFromFile;
    delegate.onGetStringFromFile = &onGetStringFromFile;
    delegate.onCheckFileExist = &fileDelegate_onCheckFileExist;
    delegate.onGetFullPath = &fileDelegate_onGetFullPath;
    se::ScriptEngine::getInstance()->setScriptFileAccess(delegate);
}

bool jsb_eval_script_file(const std::string &path, se::Value *ret) {
    // V8 needs an open handle scope for the local handles created while the script is compiled and
    // run; this one releases them on return.
    se::AutoHandleScope scope;
    return se::ScriptEngine::getInstance()->runScript(path, ret);
}

// Cuts at the last dot, so "a.min.js" becomes "a.min". A name without a dot, or with its only dot
// at the very start such as ".js", comes back whole.
std::string jsb_remove_file_ext(const std::string &path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return path;
    }
    return path.substr(0, dot);
}

// Adds the directory of the requesting module to its calls, so that relative paths can be
// resolved: requireModule("./b") becomes requireModule("./b", currentScriptDir). The name
// currentScriptDir is the parameter of the wrapper function in kModuleOpening, so the result is
// only valid inside that wrapper. It is a single pass over the text, without parsing the script.
std::string jsb_rewrite_module_requests(const std::string &text) {
    static constexpr char kCall[] = "requireModule(";
    static constexpr std::size_t kCallLength = sizeof kCall - 1;
    const auto isAsciiAlnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    // compare throws when the start lies beyond the end of the text. The loop keeps p below the
    // size, so p + 1 is at most the size, where the compare just finds no match.
    const auto callAt = [&](std::size_t at) { return text.compare(at, kCallLength, kCall) == 0; };

    std::string out;
    out.reserve(text.size());
    // Everything before this index is already in the output or replaced. Text is copied in whole
    // stretches when a call is found, not character by character.
    std::size_t copied = 0;
    std::size_t p = 0;
    // Calls on one line that have no ")" before the line end cannot match; skip past them at once.
    std::size_t noCloseUntil = 0;
    while (p < text.size()) {
        // The prefix is one character that is no ASCII letter or digit, or nothing at the very start.
        std::size_t callStart = std::string::npos;
        // The character before the call decides: in "x.requireModule(" the dot lets it match,
        // while "myrequireModule(" is left alone because of the "y".
        if (!isAsciiAlnum(text[p]) && callAt(p + 1)) {
            callStart = p + 1;
        } else if (p == 0 && callAt(0)) {
            callStart = 0;
        }
        // Without this test, a long line full of unclosed calls would be scanned to its end again
        // for each of them. An argument start at or before noCloseUntil is known to find no ")" on
        // its line.
        if (callStart == std::string::npos || callStart + kCallLength <= noCloseUntil) {
            ++p;
            continue;
        }
        const std::size_t argsStart = callStart + kCallLength;
        std::size_t close = argsStart;
        while (close < text.size() && text[close] != ')' && !isLineEnd(text[close])) {
            ++close;
        }
        if (close >= text.size() || text[close] != ')') {
            noCloseUntil = close;
            ++p;
            continue;
        }
        // Copies the text since the last replacement, including the character in front of the
        // call, which is why the prefix is kept in the output.
        out.append(text, copied, callStart - copied);
        out += kCall;
        out.append(text, argsStart, close - argsStart);
        out += ", currentScriptDir)";
        copied = close + 1;
        // Goes on behind the ")", so the closing bracket is not available as the prefix of a call
        // that follows it directly.
        p = close + 1;
    }
    // Adds the rest after the last call, or the whole text when none was found. If the last call
    // ended the text, copied equals the size and nothing is added.
    out.append(text, copied, std::string::npos);
    return out;
}

// Loads a module at most once per full path and puts its exports in ret, which may be null. The
// path is tried as given first, then below requiringDir. For "./b" from "/app/src" it reads
// "./b.js", then "/app/src/./b/index.js" if "/app/src/./b" is a directory, otherwise
// "/app/src/./b.js". It returns false when no text is found or the script fails to run.
bool doModuleRequire(const std::string &path, se::Value *ret, const std::string &requiringDir) {
    se::AutoHandleScope scope;
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    const se::ScriptEngine::ScriptFileAccess &access = engine->scriptFileAccess();
    if (!access.onGetStringFromFile || !access.onGetFullPath) {
        std::fprintf(stderr, "doModuleRequire %s, buffer is empty!\n", path.c_str());
        std::fflush(stderr);
        return false;
    }

    const std::string suffixed = endsWith(path, ".js") ? path : path + ".js";
    std::string text = access.onGetStringFromFile(suffixed);
    std::string fullPath;
    if (!text.empty()) {
        fullPath = access.onGetFullPath(suffixed);
    } else if (!requiringDir.empty()) {
        std::string second = requiringDir;
        if (!endsWith(second, "/")) {
            second += "/";
        }
        // Joins the path as given, not the suffixed one, because the directory test needs the name
        // without ".js".
        second += path;
        if (kelvo::FileUtils::getInstance()->isDirectoryExist(second)) {
            if (!endsWith(second, "/")) {
                second += "/";
            }
            second += "index.js";
        } else if (!endsWith(path, ".js")) {
            second += ".js";
        }
        // The full path is resolved before reading, so the text and the cache key come from the
        // same file, even if the hook chose the ".jsc" beside it.
        fullPath = access.onGetFullPath(second);
        text = access.onGetStringFromFile(fullPath);
    } else {
        fullPath = access.onGetFullPath(suffixed);
    }
    if (text.empty()) {
        std::fprintf(stderr, "doModuleRequire %s, buffer is empty!\n", path.c_str());
        std::fflush(stderr);
        return false;
    }

    // The lookup has to wait until here because the key is the full path, which is known only
    // after the search above. The text is therefore read again on each request, but the module
    // does not run again.
    auto cached = moduleCache().find(fullPath);
    if (cached != moduleCache().end()) {
        copyCachedValue(cached->second, ret);
        return true;
    }

    const std::string dir = kelvo::FileUtils::getInstance()->getFileDir(fullPath);
    const std::string source = kModuleOpening + jsb_rewrite_module_requests(text) + moduleClosingText(dir);

    std::string name = fullPath;
    // Shortens the name under which the script is run:
    // "/Apps/G.app/Contents/Resources/src/main.js" becomes "src/main.js", the extra 1 passing the
    // slash behind the marker. A path without the marker keeps its full length. The cache key
    // stays the full path.
    const std::size_t key = fullPath.find(kResourcesKey);
    if (key != std::string::npos) {
        const std::size_t start = key + std::strlen(kResourcesKey) + 1;
        name = start < fullPath.size() ? fullPath.substr(start) : std::string();
    }

    // The result of the evaluation is not asked for: the wrapper leaves the exports in
    // window.module.exports, and they are read from there.
    const bool ok = engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), nullptr, name.c_str());
    se::Value moduleVal;
    if (ok && engine->globalObject()->getProperty("module", &moduleVal) && moduleVal.isObject()) {
        se::Value exportsVal;
        if (moduleVal.toObject()->getProperty("exports", &exportsVal)) {
            copyCachedValue(exportsVal, ret);
            storeInCache(fullPath, exportsVal);
        } else {
            storeInCache(fullPath, se::Value::kUndefined);
        }
        // Clears the shared slot once the exports are saved. When this was a nested request, the
        // closing text of the outer module then falls back to its own exports instead of picking
        // up those of the inner one.
        moduleVal.toObject()->setProperty("exports", se::Value::kUndefined);
    } else {
        // An entry of undefined is stored here too, so later requests for this path are answered
        // from the cache and do not run the module again.
        storeInCache(fullPath, se::Value::kUndefined);
    }
    return ok;
}

bool jsb_copy_class_extend(const char *nsName, const char *clsName) {
    se::Object *global = se::ScriptEngine::getInstance()->globalObject();
    if (global == nullptr || nsName == nullptr || clsName == nullptr) {
        return false;
    }
    se::Value nsVal, klVal, classVal, extendVal, targetVal;
    if (!global->getProperty(nsName, &nsVal) || !nsVal.isObject()) {
        return false;
    }
    if (!global->getProperty("kl", &klVal) || !klVal.isObject()) {
        return false;
    }
    if (!klVal.toObject()->getProperty("Class", &classVal) || !classVal.isObject()) {
        return false;
    }
    if (!classVal.toObject()->getProperty("extend", &extendVal) || !extendVal.isObject() ||
        !extendVal.toObject()->isFunction()) {
        return false;
    }
    if (!nsVal.toObject()->getProperty(clsName, &targetVal) || !targetVal.isObject()) {
        return false;
    }
    return targetVal.toObject()->setProperty("extend", extendVal);
}

// Needs a running engine, since it creates script objects and registers cleanup hooks with it. An
// existing jsb object is extended rather than replaced, so members put there earlier survive.
bool jsb_register_global_variables(se::Object *global) {
    global->addMethod("require", SE_WRAPPER(require));
    global->addMethod("requireModule", SE_WRAPPER(moduleRequire));

    se::Value jsbVal;
    if (global->getProperty("jsb", &jsbVal) && jsbVal.isObject()) {
        __jsbObj = jsbVal.toObject();
        // This object belongs to the global's property, so a reference of its own is taken. The
        // newly created object in the other branch is kept with the reference it comes with;
        // either way the cleanup hook gives up exactly one.
        __jsbObj->incRef();
    } else {
        __jsbObj = se::Object::newPlainObject();
        global->setProperty("jsb", se::Value(__jsbObj));
    }

    webGLRenderingContextClass = se::Class::create("WebGLRenderingContext", global, nullptr, nullptr);
    if (webGLRenderingContextClass != nullptr) {
        (void)webGLRenderingContextClass->publish();
    }
    // Gives up the object of an earlier registration before the pointer is overwritten; otherwise
    // its reference would be lost.
    if (__glObj != nullptr) {
        __glObj->decRef();
        __glObj = nullptr;
    }
    if (webGLRenderingContextClass != nullptr) {
        __glObj = se::Object::newInstanceOf(webGLRenderingContextClass);
        global->setProperty("__gl", se::Value(__glObj));
    }

    if (__jsbObj != nullptr) {
        __jsbObj->addMethod("garbageCollect", SE_WRAPPER(jsc_garbageCollect));
        __jsbObj->addMethod("dumpNativePtrToSeObjectMap", SE_WRAPPER(jsc_dumpNativePtrToSeObjectMap));
        // loadImage and saveImageData, with the image-decoding pool of this engine start and the
        // hook that deletes it (letting queued loads finish) before the engine is cleaned up.
        (void)jsb_register_image_loading(global);
        __jsbObj->addMethod("setDebugViewText", SE_WRAPPER(js_setDebugViewText));
        __jsbObj->addMethod("openDebugView", SE_WRAPPER(js_openDebugView));
        __jsbObj->addMethod("disableBatchGLCommandsToNative", SE_WRAPPER(js_disableBatchGLCommandsToNative));
        __jsbObj->addMethod("openURL", SE_WRAPPER(JSB_openURL));
        __jsbObj->addMethod("copyTextToClipboard", SE_WRAPPER(JSB_copyTextToClipboard));
        __jsbObj->addMethod("setPreferredFramesPerSecond", SE_WRAPPER(JSB_setPreferredFramesPerSecond));
        __jsbObj->addMethod("showInputBox", SE_WRAPPER(JSB_showInputBox));
        __jsbObj->addMethod("hideInputBox", SE_WRAPPER(JSB_hideInputBox));
    }

    global->addMethod("__getPlatform", SE_WRAPPER(JSBCore_platform));
    global->addMethod("__getOS", SE_WRAPPER(JSBCore_os));
    global->addMethod("__getOSVersion", SE_WRAPPER(JSBCore_getOSVersion));
    global->addMethod("__getCurrentLanguage", SE_WRAPPER(JSBCore_getCurrentLanguage));
    global->addMethod("__getCurrentLanguageCode", SE_WRAPPER(JSBCore_getCurrentLanguageCode));
    global->addMethod("__getVersion", SE_WRAPPER(JSB_getVersion));
    global->addMethod("__restartVM", SE_WRAPPER(JSB_core_restartVM));
    global->addMethod("__cleanScript", SE_WRAPPER(JSB_cleanScript));
    global->addMethod("__isObjectValid", SE_WRAPPER(JSB_isObjectValid));
    global->addMethod("close", SE_WRAPPER(JSB_closeWindow));

    {
        // The braces end the native hold on the object as soon as it is attached; from then on the
        // property of the global object keeps it alive.
        se::RootedObject performance(se::Object::newPlainObject());
        if (performance) {
            performance->addMethod("now", SE_WRAPPER(js_performance_now));
            global->setProperty("performance", se::Value(performance.get()));
        }
    }

    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // The two hooks split the work around the engine's own cleanup: pooled objects go before it,
    // the module cache and the held objects after it.
    engine->onBeforeCleanup(&jsb_global_cleanupAutoreleasePool);
    engine->onAfterCleanup(&jsb_global_cleanupModuleCache);
    return true;
}
