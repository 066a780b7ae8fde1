#include "kelvo/platform/linux/font_service.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <unordered_map>

namespace kelvo::platform::font_service {
namespace {

constexpr std::size_t kMaxFamilyNameBytes = 256;

std::vector<std::string> fcListFamilies() {
    std::vector<std::string> names;
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    if (fonts != nullptr) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8 *name = nullptr;
            // A font may carry its family in several languages; the first is its own name.
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
                std::string text(reinterpret_cast<const char *>(name));
                if (text.size() < kMaxFamilyNameBytes) {
                    names.push_back(std::move(text));
                }
            }
        }
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool fcRegisterFile(const std::string &path, std::string *error) {
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8 *>(path.c_str()))) {
        *error = "fontconfig cannot read a font from " + path;
        return false;
    }
    // Pango's font map keeps the font set it first saw; a fresh default map sees the new file.
    pango_cairo_font_map_set_default(nullptr);
    return true;
}

std::string matchedFamily(const std::string &family, bool bold) {
    std::string result;
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult status = FcResultNoMatch;
    if (FcPattern *match = FcFontMatch(nullptr, pattern, &status)) {
        FcChar8 *name = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
            result = reinterpret_cast<const char *>(name);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return result;
}

// fontconfig always answers with some font; a name counts as known when the answer is that
// family itself, or anything other than what a name nobody has gets.
std::string fcResolveFamily(const std::string &family, bool bold) {
    if (family.empty()) {
        return {};
    }
    const std::string match = matchedFamily(family, bold);
    if (match.empty()) {
        return {};
    }
    if (strcasecmp(match.c_str(), family.c_str()) == 0) {
        return match;
    }
    const std::string fallback = matchedFamily("kelvo-no-such-family-\x7f", bold);
    return match == fallback ? std::string() : match;
}

const Backend realBackend{&fcListFamilies, &fcRegisterFile, &fcResolveFamily};
const Backend *backend = &realBackend;

// What each family name resolved to, regular and bold: resolving runs several fontconfig matches,
// which would otherwise be most of the cost of a new canvas or a font change. Names come from
// scripts, so the table is emptied rather than left to grow past a bound, and a name no family can
// have (kMaxFamilyNameBytes or more) is resolved each time instead of kept: the table holds at most
// 512 names of under 256 bytes per weight, however long the texts scripts set.
constexpr std::size_t kMaxResolvedNames = 512;
std::unordered_map<std::string, std::string> resolvedFamilies[2];

PangoContext *sharedContext = nullptr;
unsigned generation = 0;

// Registered fonts change what names resolve to and which font map Pango draws from.
void forgetResolvedFonts() {
    resolvedFamilies[0].clear();
    resolvedFamilies[1].clear();
    if (sharedContext != nullptr) {
        g_object_unref(sharedContext);
        sharedContext = nullptr;
    }
    ++generation;
}

std::unordered_map<std::string, std::string> &registeredFamilies() {
    static std::unordered_map<std::string, std::string> cache = [] {
        std::unordered_map<std::string, std::string> map;
        map.max_load_factor(1.0f);
        return map;
    }();
    return cache;
}

} // namespace

std::vector<std::string> listFontFamilyNames() {
    return backend->listFamilies();
}

bool registerFontFile(const std::string &path, std::string *error) {
    if (!backend->registerFile(path, error)) {
        return false;
    }
    forgetResolvedFonts();
    return true;
}

std::string resolveFamily(const std::string &family, bool bold) {
    std::unordered_map<std::string, std::string> &known = resolvedFamilies[bold ? 1 : 0];
    if (const auto found = known.find(family); found != known.end()) {
        return found->second;
    }
    std::string resolved = backend->resolveFamily(family, bold);
    if (family.size() >= kMaxFamilyNameBytes) {
        return resolved;
    }
    if (known.size() >= kMaxResolvedNames) {
        known.clear();
    }
    known.emplace(family, resolved);
    return resolved;
}

PangoContext *textContext() {
    if (sharedContext == nullptr) {
        sharedContext = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(sharedContext, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(sharedContext, FALSE);
    }
    return sharedContext;
}

unsigned fontsGeneration() {
    return generation;
}

bool lookupRegisteredFamily(const std::string &requested, std::string *family) {
    const auto found = registeredFamilies().find(requested);
    if (found == registeredFamilies().end()) {
        return false;
    }
    *family = found->second;
    return true;
}

void rememberRegisteredFamily(const std::string &requested, const std::string &family) {
    registeredFamilies().emplace(requested, family);
}

void releaseFonts() {
    forgetResolvedFonts();
    pango_cairo_font_map_set_default(nullptr);
    FcConfigAppFontClear(nullptr);
    registeredFamilies().clear();
}

void setBackendForTesting(const Backend *replacement) {
    backend = replacement != nullptr ? replacement : &realBackend;
    forgetResolvedFonts();
}

} // namespace kelvo::platform::font_service
