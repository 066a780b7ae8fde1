// The zip reader on its own: the central directory of any bytes, and every entry it lists read
// through, holding the reader to what it promises: never a byte past an entry's declared size, a
// success only with all of them, and a reason with every failure that is the archive's.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "kelvo/base/ZipArchive.h"

namespace {

kelvo::fuzz::ScratchFile *scratch = nullptr;

// Enough for the entries a small input can hold, while one input stays well under a second.
constexpr std::size_t kMaxEntries = 64;
constexpr std::uint64_t kMaxBytes = 16u << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    scratch = new kelvo::fuzz::ScratchFile("archive.zip");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string reason;
    std::unique_ptr<kelvo::ZipArchive> zip = kelvo::ZipArchive::open(scratch->write(data, size), &reason);
    if (zip == nullptr) {
        if (reason.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    std::uint64_t total = 0;
    std::size_t read = 0;
    for (const kelvo::ZipEntry &entry : zip->entries()) {
        if (read++ == kMaxEntries || total >= kMaxBytes) {
            break;
        }
        if (zip->find(entry.name) == nullptr) {
            __builtin_trap();
        }
        std::uint64_t sent = 0;
        bool stopped = false;
        const bool ok = zip->read(
            entry,
            [&](const unsigned char *bytes, std::size_t count) {
                kelvo::fuzz::readAll(bytes, count);
                sent += count;
                total += count;
                stopped = total >= kMaxBytes;
                return !stopped;
            },
            &reason);
        if (sent > entry.size || (ok && sent != entry.size) || (!ok && !stopped && reason.empty())) {
            __builtin_trap();
        }
    }
    return 0;
}
