// Zip archives from a download or a hot update: every entry the archive lists is read back
// through the file utilities, which must refuse what they cannot read whole and intact, and the
// archive is unpacked next to itself as hot update does, a failed unpack leaving only the archive.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "kelvo/base/ZipArchive.h"
#include "kelvo/extensions/assets-manager/UpdateFiles.h"
#include "kelvo/platform/FileUtils.h"

namespace {

kelvo::fuzz::ScratchFile *scratch = nullptr;

constexpr std::size_t kMaxEntries = 64;

std::vector<std::string> entryNames(const std::string &path) {
    std::vector<std::string> names;
    std::string reason;
    if (std::unique_ptr<kelvo::ZipArchive> zip = kelvo::ZipArchive::open(path, &reason)) {
        for (const kelvo::ZipEntry &entry : zip->entries()) {
            if (names.size() == kMaxEntries) {
                break;
            }
            names.push_back(entry.name);
        }
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    scratch = new kelvo::fuzz::ScratchFile("archive.zip");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &path = scratch->write(data, size);
    std::vector<std::string> names = entryNames(path);
    names.emplace_back("missing.txt");
    for (const std::string &name : names) {
        ssize_t length = -1;
        unsigned char *bytes = kelvo::FileUtils::getInstance()->getFileBytesFromZip(path, name, &length);
        if (bytes == nullptr ? length != 0 : length < 0) {
            __builtin_trap();
        }
        kelvo::fuzz::readAll(bytes, static_cast<std::size_t>(length));
        std::free(bytes);
    }
    namespace fs = std::filesystem;
    const bool unpacked = kelvo::extension::unzipInPlace(path, {});
    std::error_code error;
    std::size_t left = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(path).parent_path(), error)) {
        if (entry.path() != path) {
            ++left;
            fs::remove_all(entry.path(), error);
        }
    }
    if (!unpacked && left != 0) {
        __builtin_trap();
    }
    return 0;
}
