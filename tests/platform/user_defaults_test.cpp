/*
 * Checks how the locale variables become a list of language tags. The code under test reads
 * variables through a replaceable reader, which the fixture points at a map, so the machine's real
 * locale has no influence. Each case fills the map, asks for the languages and compares the whole
 * list, order included.
 */
#include "kelvo/platform/linux/user_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ud = kelvo::platform::user_defaults;

namespace {

std::map<std::string, std::string> environment;

const char *fakeEnvironment(const char *name) {
    auto it = environment.find(name);
    // An unset variable gives null and an empty one gives "", as getenv does; the cases with empty
    // values rely on that difference. The pointer lasts only until the map entry changes.
    return it == environment.end() ? nullptr : it->second.c_str();
}

class UserDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        environment.clear();
        ud::setEnvironmentReaderForTesting(&fakeEnvironment);
    }
    void TearDown() override { ud::setEnvironmentReaderForTesting(nullptr); }
};

} // namespace

TEST_F(UserDefaults, PreferredLanguagesFollowTheVariablesInPriorityOrder) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> variables;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing set means English", {}, {"en"}},
        {"LANG alone", {{"LANG", "nb_NO.UTF-8"}}, {"nb-NO"}},
        {"LC_MESSAGES beats LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr-FR"}},
        {"LC_ALL beats LC_MESSAGES", {{"LC_ALL", "ja_JP.eucJP"}, {"LC_MESSAGES", "fr_FR"}}, {"ja-JP"}},
        {"LANGUAGE list beats all", {{"LANGUAGE", "nb:no:en_GB"}, {"LC_ALL", "de_DE"}}, {"nb", "no", "en-GB"}},
        {"empty LANGUAGE is skipped", {{"LANGUAGE", ""}, {"LANG", "ru_RU"}}, {"ru-RU"}},
        {"empty entries of LANGUAGE are skipped", {{"LANGUAGE", ":pl::"}}, {"pl"}},
        {"C means English", {{"LC_ALL", "C"}}, {"en"}},
        {"POSIX means English", {{"LANG", "POSIX"}}, {"en"}},
        {"C.UTF-8 means English", {{"LANG", "C.UTF-8"}}, {"en"}},
        {"modifier is dropped", {{"LANG", "sv_SE@euro"}}, {"sv-SE"}},
        {"empty LC_ALL falls through", {{"LC_ALL", ""}, {"LANG", "zh_CN.GB18030"}}, {"zh-CN"}},
    };
    for (const auto &c : cases) {
        // Replaces the whole map, so no variable of the previous case survives. The answer must be
        // worked out afresh on each call, or later cases would see the first one's "en".
        environment = c.variables;
        EXPECT_EQ(ud::preferredLanguages(), c.expected) << c.what;
    }
}
