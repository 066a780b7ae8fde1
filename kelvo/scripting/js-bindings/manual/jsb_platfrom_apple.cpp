/*
 * Gives scripts a way to load a font file by family name and web-font source. A name that was
 * loaded before is answered from the font service. Otherwise the path is cut out of the source,
 * resolved through FileUtils and registered, and the new family is found by comparing the family
 * lists from before and after. The script gets that family, or null when a step after the argument
 * check fails.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_platfrom_apple.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kelvo/platform/FileUtils.h"
#include "kelvo/platform/linux/font_service.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"

namespace {

namespace fonts = kelvo::platform::font_service;

// A fixed ASCII set. std::isspace would depend on the locale and is undefined for negative char
// values, which UTF-8 text can contain.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Returns text.size() when only white space is left, so callers test the result before they index
// with it.
std::size_t skipSpaces(const std::string &text, std::size_t i) {
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    return i;
}

// True when white space, a quote, white space and ")" follow at i.
bool closesAt(const std::string &text, std::size_t i) {
    i = skipSpaces(text, i);
    if (i >= text.size() || text[i] != '\'') {
        return false;
    }
    i = skipSpaces(text, i + 1);
    return i < text.size() && text[i] == ')';
}

// The format must hold exactly one %s, since text is the only argument.
void printNoLineEnd(const char *format, const std::string &text) {
    std::fprintf(stderr, format, text.c_str());
    std::fflush(stderr);
}

// The family the registration added: the first of `after` that `before` lacks, or the last one.
std::string addedFamily(const std::vector<std::string> &before, const std::vector<std::string> &after) {
    std::string family;
    // A list that has not grown means no new family, for instance when the file's family was
    // already listed. The empty result tells JSB_loadFont to return null.
    if (after.empty() || before.size() >= after.size()) {
        return family;
    }
    if (before.empty()) {
        return after.front();
    }
    for (const std::string &name : after) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
            return name;
        }
        // Used only when the list grew without a new name: {A} before and {A, A} after gives A.
        if (family.empty()) {
            family = after.back();
        }
    }
    return family;
}

// Returns false only when there are no arguments. Later failures print a message and return true,
// with null as the script's result.
bool JSB_loadFont(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.empty()) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", 0, 1);
        return false;
    }
    // Set before anything can fail, so each early return below leaves null.
    s.rval().setNull();
    std::string name;
    (void)se::Converter<std::string>::fromValue(args[0], &name);
    std::string family;
    // Checked before the source is looked at: a remembered name returns its family even if the
    // source is now a different one.
    if (fonts::lookupRegisteredFamily(name, &family)) {
        s.rval().setString(family);
        return true;
    }
    // Without a source there is no path, which reports like a missing file.
    std::string source;
    if (args.size() > 1) {
        (void)se::Converter<std::string>::fromValue(args[1], &source);
    }
    const std::string path = fontPathFromSource(source);
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    // Without a FileUtils instance the path stays empty and the next test returns, so files is not
    // null where it is used below.
    const std::string fullPath = files != nullptr ? files->fullPathForFilename(path) : std::string();
    if (fullPath.empty()) {
        printNoLineEnd("Font (%s) doesn't exist!", path);
        return true;
    }
    // Only tests that the file can be read. The data is dropped, and registration gets the path.
    if (files->getDataFromFile(fullPath).isNull()) {
        printNoLineEnd("load font (%s) failed!", source);
        return true;
    }
    // Must be taken before the registration, or the new family would be in both lists and could
    // not be told apart.
    const std::vector<std::string> before = fonts::listFontFamilyNames();
    std::string error;
    if (!fonts::registerFontFile(fullPath, &error)) {
        printNoLineEnd("Failed to load font: %s", error);
        return true;
    }
    family = addedFamily(before, fonts::listFontFamilyNames());
    // With no new family nothing is remembered, so a later call with the same name tries again.
    if (!family.empty()) {
        fonts::rememberRegisteredFamily(name, family);
        s.rval().setString(family);
    }
    return true;
}
SE_FUNCTION_WRAPPER(JSB_loadFont)

} // namespace

std::string fontPathFromSource(const std::string &source) {
    // A path that starts at or before a line end where an earlier attempt ran out cannot close
    // either, so each stretch of the source is scanned once.
    std::size_t exhaustedUpTo = 0;
    bool exhausted = false;
    // Each "url(" is tried in turn until one closes properly; at + 4 continues behind the one just
    // tried.
    for (std::size_t at = source.find("url("); at != std::string::npos; at = source.find("url(", at + 4)) {
        const std::size_t quote = skipSpaces(source, at + 4);
        if (quote >= source.size() || source[quote] != '\'') {
            continue;
        }
        const std::size_t start = skipSpaces(source, quote + 1);
        if (exhausted && start <= exhaustedUpTo) {
            continue;
        }
        std::size_t end = start;
        while (true) {
            // Tested before the line end check, because the white space in front of the closing
            // quote may itself hold a line end. A quote closes the path only if ")" follows, so
            // url('it's.ttf') gives it's.ttf.
            if (closesAt(source, end)) {
                return source.substr(start, end - start);
            }
            if (end >= source.size() || isLineEnd(source[end])) {
                break;
            }
            // closesAt has already failed at the first space of this run, so the rest of it can be
            // skipped. When it succeeds there, the path ends before the spaces, which trims them.
            if (isSpace(source[end])) {
                // Every position in one run of spaces sees the same text after it.
                while (end < source.size() && isSpace(source[end]) && !isLineEnd(source[end])) {
                    ++end;
                }
                continue;
            }
            ++end;
        }
        exhausted = true;
        exhaustedUpTo = end;
    }
    return {};
}

// Both paths return true, so the result does not tell whether loadFont was added.
bool register_platform_font_bindings(se::Object *global) {
    se::Value jsb;
    if (!se::getOrCreateNamespace(global, "jsb", &jsb)) {
        return true;
    }
    jsb.toObject()->addMethod("loadFont", SE_WRAPPER(JSB_loadFont));
    return true;
}
