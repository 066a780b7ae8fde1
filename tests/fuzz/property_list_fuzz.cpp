// Property lists (XML and binary) from a bundle or a hot update, read into Values, then used the
// way the file utilities use them: as a dictionary, copied and compared.
#include <cstdint>
#include <string>

#include "kelvo/base/Value.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/platform/linux/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    kelvo::Value root;
    if (kelvo::platform::property_list::parse(data, size, root)) {
        const kelvo::Value copy(root);
        (void)(copy == root);
    }
    if (size <= INT32_MAX) {
        kelvo::ValueMap map = kelvo::FileUtils::getInstance()->getValueMapFromData(
            reinterpret_cast<const char *>(data), static_cast<int>(size));
        for (const auto &[key, value] : map) {
            (void)value.asString();
        }
    }
    return 0;
}
