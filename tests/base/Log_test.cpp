/*
 * Checks what kelvo::log writes to standard output: formatting, the length limit, a formatting
 * failure and concurrent callers. A helper points the output descriptor at a temporary file, the
 * test logs, and reading the text puts the descriptor back first. Logging therefore has to be
 * finished, and any threads joined, before the text is read.
 */
#include "kelvo/base/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Sends standard output to a file for its lifetime; text() reads what was written.
class CapturedStdout {
public:
    // Flushing first keeps earlier buffered text out of the file. After dup2 the descriptor refers
    // to the file by itself, so closing the FILE does not end the redirection.
    CapturedStdout() : _path(_dir / "stdout.txt") {
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        FILE *file = std::fopen(_path.c_str(), "w");
        dup2(fileno(file), STDOUT_FILENO);
        std::fclose(file);
    }
    ~CapturedStdout() { restore(); }
    std::string text() {
        restore();
        return kelvo::testing::readFile(_path);
    }

private:
    // The flush must come before dup2, or buffered text would go to the original output. Setting
    // _saved to -1 makes a second call do nothing, so the destructor may follow text().
    void restore() {
        if (_saved >= 0) {
            std::fflush(stdout);
            dup2(_saved, STDOUT_FILENO);
            close(_saved);
            _saved = -1;
        }
    }
    // Declared before _path, which is built from it.
    kelvo::testing::TempDir _dir;
    std::filesystem::path _path;
    int _saved = -1;
};

TEST(LogTest, PrintsOneLineWithLineFeed) {
    CapturedStdout out;
    kelvo::log("value %d of %s: %.2f", 3, "x", 0.5);
    EXPECT_EQ(out.text(), "value 3 of x: 0.50\n");
}

TEST(LogTest, CutsLongTextAtTheLimit) {
    struct Case {
        size_t length;
        // The limit excludes the line feed: 16381 characters lose one and still end their line,
        // and an empty message prints a bare line feed.
        size_t printed;
    } cases[] = {{20000, 16380}, {16380, 16380}, {16381, 16380}, {16379, 16379}, {0, 0}};
    for (const Case &c : cases) {
        const std::string message(c.length, 'x');
        CapturedStdout out;
        kelvo::log("%s", message.c_str());
        EXPECT_EQ(out.text(), std::string(c.printed, 'x') + "\n") << "message of " << c.length;
    }
}

TEST(LogTest, FormattingErrorPrintsNothing) {
    // A wide character that the "C" locale cannot encode makes the formatter fail.
    CapturedStdout out;
    kelvo::log("%ls", L"\u20ac");
    kelvo::log("after");
    EXPECT_EQ(out.text(), "after\n");
}

TEST(LogTest, LinesFromManyThreadsDoNotInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Longer than one pipe or stdio buffer, so a split write would show.
    constexpr size_t kLength = 9000;
    std::string text;
    {
        CapturedStdout out;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                const std::string line(kLength, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    kelvo::log("%s", line.c_str());
                }
            });
        }
        // Every thread must be done before text() restores the output, or late lines would miss
        // the file.
        for (std::thread &thread : threads) {
            thread.join();
        }
        text = out.text();
    }
    std::vector<int> perThread(kThreads, 0);
    size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.size(), kLength) << "line " << lines;
        const char letter = line[0];
        // Each thread writes a single letter, so a second letter within a line means that two
        // writes were mixed.
        ASSERT_EQ(line.find_first_not_of(letter), std::string::npos) << "line " << lines << " is mixed";
        ++perThread[letter - 'a'];
        ++lines;
        start = end + 1;
    }
    // The counts catch lines that were lost or doubled whole, which the checks on each line cannot
    // see.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(perThread[t], kLines);
    }
}

} // namespace
