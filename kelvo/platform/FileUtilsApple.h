#pragma once
// The platform file utilities behind the FileUtils singleton: relative names resolve in the
// application bundle's resource folder, the writable path defaults to the writable area, and
// property lists are read and written as Values. Any thread, like FileUtils.
#include <string>

#include "kelvo/platform/FileUtils.h"
#include "kelvo/platform/linux/bundle.h"

namespace kelvo {

class FileUtilsApple : public FileUtils {
public:
    FileUtilsApple();
    ~FileUtilsApple() override;

    // The stored path, else the writable area followed by "/" (worked out on every call).
    std::string getWritablePath() const override;

    // Property lists: XML or binary read, XML written atomically.
    ValueMap getValueMapFromFile(const std::string &filename) override;
    ValueMap getValueMapFromData(const char *bytes, int size) override;
    [[nodiscard]] bool writeToFile(ValueMap &dictionary, const std::string &fullPath) override;
    // Drops the map's NONE entries (in the caller's map too) before writing.
    [[nodiscard]] bool writeValueMapToFile(ValueMap &dictionary, const std::string &fullPath) override;
    // Fails, writing nothing, when an element has no property-list form (NONE, INT_KEY_MAP).
    [[nodiscard]] bool writeValueVectorToFile(const ValueVector &vector, const std::string &fullPath) override;
    ValueVector getValueVectorFromFile(const std::string &filename) override;

    [[nodiscard]] bool createDirectory(const std::string &dirPath) override;
    // Logs "Fail to remove: <path> " for the entry that stops the walk.
    [[nodiscard]] bool removeDirectory(const std::string &dirPath) override;

protected:
    bool isFileExistInternal(const std::string &filePath) const override;
    std::string resolveInDirectory(const std::string &directory, const std::string &filename) override;
    void compactValueMap(ValueMap &dictionary) override;
    void compactValueVector(ValueVector &vector) override;

private:
    platform::bundle::Bundle _bundle;
};

} // namespace kelvo
