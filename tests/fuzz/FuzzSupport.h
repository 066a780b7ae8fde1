#pragma once
// What several fuzz targets share: reading a result whole, a silenced standard output, and a
// scratch file for the parsers that read only from a path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kelvo::fuzz {

// Reads every byte of a result, so the sanitizer reports a buffer shorter than its stated length.
inline void readAll(const void *bytes, std::size_t length) {
    const auto *at = static_cast<const unsigned char *>(bytes);
    volatile unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum = sum + at[i];
    }
}

// Runs body with the standard output sent to /dev/null: the readers print a line per refused input.
template <typename Body> void silenced(Body body) {
    std::FILE *saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    body();
    std::fclose(stdout);
    stdout = saved;
}

// One file in a private temporary folder, rewritten for each input. The folder is left behind
// only when the process dies; libFuzzer runs in one process, so there is one per run.
class ScratchFile {
public:
    explicit ScratchFile(const std::string &name) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brannick-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        _dir = pattern;
        _path = _dir + "/" + name;
    }
    ~ScratchFile() {
        ::unlink(_path.c_str());
        ::rmdir(_dir.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Replaces the file's content with the input; aborts when it cannot, as a run that tests
    // nothing must not look clean.
    const std::string &write(const std::uint8_t *data, std::size_t size) {
        const int fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror(_path.c_str());
            std::abort();
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) {
                std::perror(_path.c_str());
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return _path;
    }

    const std::string &path() const { return _path; }

private:
    std::string _dir;
    std::string _path;
};

} // namespace kelvo::fuzz
