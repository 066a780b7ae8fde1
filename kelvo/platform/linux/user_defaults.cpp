/*
 * Turns the locale environment into an ordered list of language tags. preferredLanguages reads
 * each variable through a replaceable reader, converts the names with languageTagFromLocale, and
 * moves to the next source only while the list is still empty.
 */
#include "kelvo/platform/linux/user_defaults.h"

#include <cstdlib>

namespace kelvo::platform::user_defaults {
namespace {

const char *systemEnvironment(const char *name) {
    return std::getenv(name);
}

EnvironmentReader environmentReader = &systemEnvironment;

// Treats a variable set to nothing like one that is not set, so the search goes on to the next
// one.
const char *readVariable(const char *name) {
    const char *value = environmentReader(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

} // namespace

std::string languageTagFromLocale(std::string_view locale) {
    // Drop the codeset and the modifier: "sv_SE.ISO-8859-1@euro" is the language "sv-SE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    // The codeset is already gone here, so "C.UTF-8" also ends up as "en".
    if (locale == "C" || locale == "POSIX") {
        return "en";
    }
    std::string tag(locale);
    for (char &c : tag) {
        if (c == '_') {
            c = '-';
        }
    }
    return tag;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    if (const char *list = readVariable("LANGUAGE")) {
        // A colon-separated priority list, as gettext reads it.
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            std::string tag = languageTagFromLocale(rest.substr(0, colon));
            // Empty entries are skipped: "nb_NO::en" gives "nb-NO" and "en".
            if (!tag.empty()) {
                languages.push_back(std::move(tag));
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (languages.empty()) {
        // Only the first of these that yields a tag counts, so this path gives a single language.
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char *locale = readVariable(name)) {
                std::string tag = languageTagFromLocale(locale);
                if (!tag.empty()) {
                    languages.push_back(std::move(tag));
                    break;
                }
            }
        }
    }
    if (languages.empty()) {
        languages.emplace_back("en");
    }
    return languages;
}

void setEnvironmentReaderForTesting(EnvironmentReader reader) {
    environmentReader = reader != nullptr ? reader : &systemEnvironment;
}

} // namespace kelvo::platform::user_defaults
