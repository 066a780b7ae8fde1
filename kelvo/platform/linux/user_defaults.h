#pragma once
// User defaults: the user's preferred languages, read from the locale environment
// (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG). Main thread.
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform::user_defaults {

// Language tags in preference order, such as "nb-NO" or "en"; never empty ("en" when nothing is
// set). "C" and "POSIX" mean "en".
std::vector<std::string> preferredLanguages();

// A locale name ("nb_NO.UTF-8@euro") as a language tag ("nb-NO"); empty for an empty name.
std::string languageTagFromLocale(std::string_view locale);

// Test seam: the environment lookup (getenv by default); null restores it.
using EnvironmentReader = const char *(*)(const char *name);
void setEnvironmentReaderForTesting(EnvironmentReader reader);

} // namespace kelvo::platform::user_defaults
