/*
 * Implements the functions scripts call on the global spine object to build, share and release
 * skeleton data and to hand it to a renderer. A build goes from script values to texts and a
 * texture map, then to an atlas, an attachment loader and a parsed skeleton, which are filed
 * together under a UUID; a later call with that UUID takes the filed data instead. While an atlas
 * is built, file-level variables carry the texture map to a plain function callback and bring back
 * whether a page was missing, so builds must not nest or overlap.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_spine_manual.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoTextureLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonRenderer.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_wrappers.h"

#include <map>
#include <string>
#include <vector>

namespace {

using PageTextures = std::map<std::string, kelvo::RefPtr<kelvo::middleware::Texture2D>>;

// Set only while one initSkeletonData call builds its atlas.
const PageTextures *g_pageTextures = nullptr;
// Raised by pageTextureOf, whose pointer result has no room for an error, and read once the atlas
// is built; it is reset before each build.
bool g_pageMissing = false;

// Texture callback of the atlas build: finds a page by its exact path, so the script's keys must
// equal the paths asked for here. The pointer is borrowed; the map keeps its own reference.
kelvo::middleware::Texture2D *pageTextureOf(const char *path) {
    // The default-made iterator is never compared: the test below checks g_pageTextures first.
    auto it = g_pageTextures ? g_pageTextures->find(path) : PageTextures::const_iterator();
    if (!g_pageTextures || it == g_pageTextures->end()) {
        g_pageMissing = true;
        return nullptr;
    }
    return it->second.get();
}

// The conversion's result is not checked, so a value that can't be converted doesn't fail the
// script call by itself.
std::string textOf(const se::Value &v) {
    std::string text;
    seval_to_std_string(v, &text);
    return text;
}

// countMismatch runs only when the counts differ; its result is then the answer, and callers give
// up on false.
bool countIs(const se::Site &site, const se::State &s, std::size_t expected) {
    return s.argc() == expected || se::detail::countMismatch(site, s.argc(), expected);
}

// Passes on the conversion's result, so data that can't be wrapped fails the script call.
bool returnData(se::State &s, spine::SkeletonData *data) {
    return native_pointer_to_rooted_seval<spine::SkeletonData>(data, &s.rval());
}

// The page name -> middleware texture object of a script; false unless every value is one.
bool readPageTextures(const se::Value &value, PageTextures *out) {
    if (!value.isObject()) return false;
    std::vector<std::string> names;
    if (!value.toObject()->getAllKeys(&names)) return false;
    for (const std::string &name : names) {
        se::Value texture;
        kelvo::middleware::Texture2D *native = nullptr;
        // The order matters: the value must be known to be an object before its native pointer is
        // asked for. Null pointers are refused, so the finished map holds a texture for every
        // name.
        if (!value.toObject()->getProperty(name.c_str(), &texture) || !texture.isObject() ||
            !seval_to_native_pointer(texture, &native) || !native) {
            // Names read before this one stay in out; the caller drops the whole map on false.
            return false;
        }
        (*out)[name] = native;
    }
    return true;
}

bool js_register_spine_initSkeletonData(se::State &s) {
    SE_SITE(js_register_spine_initSkeletonData);
    if (!countIs(_site, s, 5)) return false;
    const std::string uuid = textOf(s.args()[0]);
    spine::SkeletonDataMgr *mgr = spine::SkeletonDataMgr::getInstance();
    // Data already filed is reused before the other arguments are read, so their contents have no
    // effect then, though all five must still be passed.
    if (mgr->hasSkeletonData(uuid)) return returnData(s, mgr->retainByUUID(uuid));

    const std::string json = textOf(s.args()[1]);
    const std::string atlasText = textOf(s.args()[2]);
    PageTextures textures;
    if (!readPageTextures(s.args()[3], &textures)) {
        se::reportCheckFailureText(_site.file, _site.line, _site.name, "js_register_spine_initSkeletonData: Invalid textures!\n");
        return false;
    }
    float scale = 1;
    if (!seval_to_float(s.args()[4], &scale)) {
        se::reportCheckFailureText(_site.file, _site.line, _site.name, "js_register_spine_initSkeletonData: Invalid scale!\n");
        return false;
    }

    // The map and the callback must be in place before the constructor below, which is where pages
    // are asked for.
    g_pageTextures = &textures;
    g_pageMissing = false;
    spine_set_texture_load_callback(&pageTextureOf);
    const spine::String name(uuid.c_str(), uuid.size());
    auto *atlas = new spine::Atlas(atlasText.c_str(), static_cast<int>(atlasText.size()), "",
                                   spine::KelvoTextureLoader::getInstance(), true, name);
    // Both are taken back at once: textures is a local of this call, and no pointer to it may
    // outlive it.
    spine_set_texture_load_callback(nullptr);
    g_pageTextures = nullptr;
    // A refused atlas has logged its line: its pages and the skeleton need no other.
    if (!atlas->isLoaded()) {
        delete atlas;
        return true;
    }
    // Every page must have its texture: without one its regions would draw with none.
    if (g_pageMissing) {
        // Neither loader nor skeleton exists yet, so the atlas is all there is to free.
        delete atlas;
        se::reportCheckFailureText(_site.file, _site.line, _site.name, "js_register_spine_initSkeletonData: Invalid textures!\n");
        return false;
    }

    auto *loader = new spine::KelvoAtlasAttachmentLoader(atlas);
    spine::SkeletonData *data = nullptr;
    {
        // The reader has a block of its own so that it is gone before the loader it was given can
        // be deleted.
        spine::SkeletonJson reader(loader);
        reader.setScale(scale);
        data = reader.readSkeletonData(json.c_str(), name);
    }
    if (!data) {
        // The loader was made over the atlas, so it goes first. The call then succeeds with no
        // return value set.
        delete loader;
        delete atlas;
        return true;
    }
    std::vector<int32_t> indexes;
    // The map iterates by key, so the indexes follow the sorted page names: a.png comes before
    // b.png whatever order the script used. Textures that no page asked for are listed too.
    for (const auto &entry : textures) indexes.push_back(entry.second->getRealTextureIndex());
    mgr->setSkeletonData(uuid, data, atlas, loader, indexes);
    return returnData(s, data);
}
SE_FUNCTION_WRAPPER(js_register_spine_initSkeletonData)

bool js_register_spine_retainSkeletonData(se::State &s) {
    SE_SITE(js_register_spine_retainSkeletonData);
    if (!countIs(_site, s, 1)) return false;
    const std::string uuid = textOf(s.args()[0]);
    spine::SkeletonDataMgr *mgr = spine::SkeletonDataMgr::getInstance();
    // An unknown UUID is no error: the call succeeds without a return value, and the script can go
    // on to initSkeletonData.
    if (!mgr->hasSkeletonData(uuid)) return true;
    return returnData(s, mgr->retainByUUID(uuid));
}
SE_FUNCTION_WRAPPER(js_register_spine_retainSkeletonData)

bool js_register_spine_disposeSkeletonData(se::State &s) {
    SE_SITE(js_register_spine_disposeSkeletonData);
    if (!countIs(_site, s, 1)) return false;
    spine::SkeletonDataMgr::getInstance()->releaseByUUID(textOf(s.args()[0]));
    return true;
}
SE_FUNCTION_WRAPPER(js_register_spine_disposeSkeletonData)

bool js_register_spine_initSkeletonRenderer(se::State &s) {
    SE_SITE(js_register_spine_initSkeletonRenderer);
    if (!countIs(_site, s, 2)) return false;
    spine::SkeletonRenderer *renderer = nullptr;
    if (!seval_to_native_pointer(s.args()[0], &renderer)) {
        se::reportCheckFailureText(_site.file, _site.line, _site.name, "");
        return false;
    }
    const std::string uuid = textOf(s.args()[1]);
    // A null renderer or an unknown UUID leaves everything as it was and the call still succeeds;
    // only a failed conversion above fails it.
    if (renderer && spine::SkeletonDataMgr::getInstance()->hasSkeletonData(uuid)) renderer->initWithUUID(uuid);
    return true;
}
SE_FUNCTION_WRAPPER(js_register_spine_initSkeletonRenderer)

} // namespace

bool register_all_spine_manual(se::Object *global) {
    se::Value ns;
    // Without the namespace nothing is added, and neither the dispose hook nor the cleanup
    // callback is installed.
    if (!se::getOrCreateNamespace(global, "spine", &ns)) return false;
    se::Object *spine = ns.toObject();
    spine->addMethod("initSkeletonRenderer", SE_WRAPPER(js_register_spine_initSkeletonRenderer));
    spine->addMethod("initSkeletonData", SE_WRAPPER(js_register_spine_initSkeletonData));
    spine->addMethod("retainSkeletonData", SE_WRAPPER(js_register_spine_retainSkeletonData));
    spine->addMethod("disposeSkeletonData", SE_WRAPPER(js_register_spine_disposeSkeletonData));
    jsb_spine_install_wrapper_hook();
    // Registrations belong to the engine life that made them: its textures and callbacks go with it.
    se::ScriptEngine::getInstance()->onAfterCleanup(&spine::SkeletonDataMgr::releaseRegistrations);
    return true;
}
