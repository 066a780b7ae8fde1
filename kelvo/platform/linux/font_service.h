#pragma once
// Fonts for the process on fontconfig: the available families, registration of font files the
// game brings, the family a requested name resolves to, the cache from a script's requested
// family name to the family its font file registered, and the Pango context text is laid out in.
// Main thread only.
#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;

namespace kelvo::platform::font_service {

// Every family fontconfig offers, sorted and without repeats; a name of 256 bytes or more is left
// out, as callers keep names in fixed buffers.
std::vector<std::string> listFontFamilyNames();

// Adds the font file to the process's fonts. On failure the reason is in *error.
[[nodiscard]] bool registerFontFile(const std::string &path, std::string *error);

// The installed family to draw `family` with, or empty when the system has no font of that name
// (fontconfig would only fall back to its default). Aliases such as Arial resolve to their
// metric-compatible families. Answers are kept until a font file is registered, except for names
// of 256 bytes or more, which no listed family has: those are resolved at every call.
std::string resolveFamily(const std::string &family, bool bold);

// Requested family name -> family registered from its file. Entries are only added; the cache
// lives as long as the process, as the registered fonts do.
[[nodiscard]] bool lookupRegisteredFamily(const std::string &requested, std::string *family);
void rememberRegisteredFamily(const std::string &requested, const std::string &family);

// The context canvases lay text out in, on this thread's default font map: unhinted metrics and
// unrounded glyph positions, so a measured width is the exact sum of the advances and drawn text
// ends where it says; grey anti-aliasing, so a texture gets no colour fringes. Borrowed: a new one
// replaces it when a font file is registered, and fontsGeneration() then moves on, telling holders
// of layouts made on the old one to make new ones.
PangoContext *textContext();
unsigned fontsGeneration();

// At the end of the run, once nothing draws text any more: gives back this thread's default pango
// font map with the fonts it chose, and the font files the game registered. Layouts still alive
// keep their own reference to the map.
void releaseFonts();

// Test seam: replaces the fontconfig calls; null restores them.
struct Backend {
    std::vector<std::string> (*listFamilies)();
    bool (*registerFile)(const std::string &path, std::string *error);
    std::string (*resolveFamily)(const std::string &family, bool bold);
};
void setBackendForTesting(const Backend *backend);

} // namespace kelvo::platform::font_service
