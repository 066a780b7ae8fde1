// The main of every test executable. One executable holds the tests of several source files;
// --test-file=NAME.cpp runs only the tests written in that file, so each ctest entry still gives its
// file's tests a process of their own, as when every file was linked on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The tests of every other file join the filter's negative patterns, so a --gtest_filter given
// beside --test-file still narrows the run further.
bool selectFile(std::string_view file) {
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    std::string others;
    bool any = false;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite &suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo &info = *suite.GetTestInfo(j);
            if (baseName(info.file()) == file) {
                any = true;
                continue;
            }
            others += ':';
            others += info.test_suite_name();
            others += '.';
            others += info.name();
        }
    }
    if (!any) {
        std::fprintf(stderr, "no tests are written in %.*s\n", static_cast<int>(file.size()), file.data());
        return false;
    }
    if (!others.empty()) {
        std::string filter = GTEST_FLAG_GET(filter);
        filter += filter.find('-') == std::string::npos ? "-" + others.substr(1) : others;
        GTEST_FLAG_SET(filter, filter);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    constexpr std::string_view option = "--test-file=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, option.size()) == option) {
            if (!selectFile(arg.substr(option.size()))) return 1;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
