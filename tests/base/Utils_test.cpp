/*
 * Checks number parsing and formatting under a locale with a decimal comma, along with the helpers
 * for powers of two, long formatted text, wall-clock time and the shared random engine. The locale
 * tests create a GermanLocale first and skip themselves if it did not take effect. Their expected
 * values use a decimal point, so a function that follows the process locale fails. The locale is
 * process-wide state, which is why the object's destructor sets it back to "C" for the tests that
 * follow.
 */
#include "kelvo/base/Log.h"
#include "kelvo/base/RandomHelper.h"
#include "kelvo/base/TextFormat.h"
#include "kelvo/base/Utils.h"
#include "kelvo/base/Value.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "tests/support/TestSupport.h"

extern char **environ;

namespace {

constexpr const char *kGerman = "de_DE.UTF-8";

// Switches the process to a German locale (decimal comma) for the test's lifetime. Machines without
// the compiled locale get one built from the locale sources into a scratch LOCPATH.
class GermanLocale {
public:
    GermanLocale() {
        if (std::setlocale(LC_ALL, kGerman) == nullptr) {
            // Static, so that the directory object lives on for later tests; LOCPATH keeps
            // pointing at it.
            static kelvo::testing::TempDir dir;
            const std::string output = (dir / kGerman).string();
            // A failure shows as the locale still missing below.
            (void)kelvo::testing::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", output});
            // Has to be set before the second setlocale call, which looks there for the locale.
            setenv("LOCPATH", dir.path().c_str(), 1);
            std::setlocale(LC_ALL, kGerman);
        }
        // Judged by the decimal sign in force, so a failed setlocale and a locale without the
        // comma both count as inactive.
        _active = std::string(std::localeconv()->decimal_point) == ",";
    }
    ~GermanLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return _active; }

private:
    bool _active = false;
};

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself.
#define REQUIRE_GERMAN(locale)                                                                                         \
    if (!(locale).active())                                                                                            \
    GTEST_SKIP() << "no German locale (install the locales package)"

TEST(UtilsTest, ParseFloatTextTable) {
    // The point sits at index 246 here and at index 248 in the next text, on either side of the
    // limit within which the fraction is cut to 7 digits.
    const std::string point247 = std::string(246, '1') + ".123456789";
    const std::string point248 = std::string(248, '1') + ".5";
    struct Case {
        const char *name;
        const char *text;
        double expected;
    } cases[] = {
        {"null", nullptr, 0.0},
        {"empty", "", 0.0},
        {"GL version with vendor text", "2.1 INTEL-14.7.8", 2.1},
        {"fraction cut after 7 digits", "1.23456789", 1.2345678},
        {"comma is not a decimal point", "1,5", 1.0},
        {"leading space and sign", "  -3.5", -3.5},
        {"exponent before the cut", "1.5e2", 150.0},
        {"no digits", "abc", 0.0},
        {"point within the first 248 characters is cut", point247.c_str(),
         std::strtod((std::string(246, '1') + ".1234567").c_str(), nullptr)},
        {"point beyond 248 characters is not cut", point248.c_str(), std::strtod(point248.c_str(), nullptr)},
    };
    GermanLocale german;
    REQUIRE_GERMAN(german);
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0) << "the plain C library reads a decimal comma here";
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(kelvo::parseFloatText(c.text), c.expected) << c.name;
    }
}

TEST(UtilsTest, NumbersIgnoreTheGermanLocale) {
    GermanLocale german;
    REQUIRE_GERMAN(german);

    char *end = nullptr;
    const char *text = "2.75rest";
    EXPECT_EQ(kelvo::strtodC(text, &end), 2.75);
    // The number takes four characters, so end points at the r of "rest".
    EXPECT_EQ(end, text + 4);
    EXPECT_EQ(kelvo::strtofC("0.5"), 0.5f);

    EXPECT_EQ(kelvo::formatFixed(1.5, 7), "1.5000000");
    EXPECT_EQ(kelvo::formatFixed(-0.25, 16), "-0.2500000000000000");
    EXPECT_EQ(kelvo::formatFixed(1234567.0, 1), "1234567.0") << "no thousands separators";
    EXPECT_EQ(kelvo::TextFormat::format("%.2f|%g|%'d", 1.5, 0.25, 1234567), "1.50|0.25|1234567");

    EXPECT_EQ(kelvo::Value(1.5f).asString(), "1.5000000");
    EXPECT_EQ(kelvo::Value(0.25).asString(), "0.2500000000000000");
    EXPECT_EQ(kelvo::Value("3.5").asDouble(), 3.5);
    // Digits after the seventh are cut first: 3.1415926 rounds to a float near 3.1415925, while
    // the uncut text would give one near 3.1415927.
    EXPECT_EQ(kelvo::Value("3.14159265").asFloat(), 3.1415926f);

    ::testing::internal::CaptureStdout();
    kelvo::log("%.3f", 0.125);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0.125\n");

    // The thread's own locale is put back after formatting.
    EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
}

TEST(UtilsTest, NextPowerOfTwo) {
    struct Case {
        unsigned int in, out;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 2},
                 {3, 4},
                 {33, 64},
                 {64, 64},
                 {65, 128},
                 {0x40000001u, 0x80000000u},
                 {0x80000000u, 0x80000000u}};
    // Zero stays zero, exact powers stay as they are, and 0x80000000 is the largest power of two
    // that 32 bits hold.
    for (const Case &c : cases) {
        EXPECT_EQ(kelvo::nextPowerOfTwo(c.in), c.out) << c.in;
    }
}

TEST(UtilsTest, TextFormatCutsLongOutput) {
    const std::string longText(200000, 'y');
    const std::string formatted = kelvo::TextFormat::format("%s", longText.c_str());
    EXPECT_EQ(formatted.size(), kelvo::TextFormat::kMaxLength);
    EXPECT_EQ(formatted.find_first_not_of('y'), std::string::npos);
    EXPECT_EQ(kelvo::TextFormat::format("%d-%s", 7, "x"), "7-x");
}

TEST(UtilsTest, SecondsNowIsWallClock) {
    const double now = kelvo::secondsNow();
    // std::time gives whole seconds, so a difference of up to one second is normal even when both
    // read the same clock.
    EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(UtilsTest, RandomEngineIsOneSharedInstance) {
    std::mt19937 *fromThread = nullptr;
    std::thread thread([&] { fromThread = &kelvo::RandomHelper::getEngine(); });
    std::mt19937 *here = &kelvo::RandomHelper::getEngine();
    // Joining first makes the pointer written by the thread ready to read; an engine per thread
    // would give two different addresses.
    thread.join();
    EXPECT_EQ(here, fromThread);
    const auto first = (*here)();
    const auto second = (*here)();
    EXPECT_NE(first, second);
}

} // namespace
