/*
 * Checks how the kernel release text becomes a version of three numbers, and how the version and
 * machine name behave when the system gives no answer. The parser is tested directly with a table
 * of texts. The other tests go through the names reader, first a fake one and then the real one.
 */
#include "kelvo/platform/linux/process_info.h"

#include <gtest/gtest.h>

namespace pi = kelvo::platform::process_info;

namespace {

const char *fakeRelease = "";
bool fakeAvailable = true;

bool fakeNames(pi::SystemNames &names) {
    // The names are filled in even when the function reports failure, so zeros in the test prove
    // that the return value is obeyed.
    names.release = fakeRelease;
    names.machine = "x86_64";
    return fakeAvailable;
}

} // namespace

TEST(ProcessInfo, ReleaseTextsParseAsMajorMinorPatch) {
    struct Case {
        const char *release;
        int major, minor, patch;
    };
    // Parsing stops at the first part that is not a number: "3.x.7" gives 3, 0, 0 and the 7 is not
    // read. A number too large is held at 999999999, and the parts after it stay 0.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"4.19", 4, 19, 0},
        {"6", 6, 0, 0},
        {"6.8.0+rc3", 6, 8, 0},
        {"", 0, 0, 0},
        {"unknown", 0, 0, 0},
        {"3.x.7", 3, 0, 0},
        {"99999999999999.2.3", 999999999, 0, 0},
    };
    for (const auto &c : cases) {
        const auto version = pi::parseRelease(c.release);
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        EXPECT_EQ(version.patch, c.patch) << c.release;
    }
}

TEST(ProcessInfo, UnavailableInformationGivesZerosAndNoMachine) {
    pi::setSystemNamesReaderForTesting(&fakeNames);
    fakeRelease = "6.1.0";
    fakeAvailable = false;
    const auto version = pi::operatingSystemVersion();
    EXPECT_EQ(version.major + version.minor + version.patch, 0);
    EXPECT_EQ(pi::machineName(), "");
    fakeAvailable = true;
    // The same reader now succeeds and the new answer is seen, so the earlier failure was not
    // remembered.
    EXPECT_EQ(pi::operatingSystemVersion().minor, 1);
    EXPECT_EQ(pi::machineName(), "x86_64");
    pi::setSystemNamesReaderForTesting(nullptr);
}

TEST(ProcessInfo, RealUnameGivesTheRunningKernel) {
    EXPECT_GT(pi::operatingSystemVersion().major, 2);
    EXPECT_FALSE(pi::machineName().empty());
}
