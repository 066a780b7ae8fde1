#pragma once
// The application bundle and the writable area: resources live in <executable dir>/Resources,
// writable data in $XDG_DATA_HOME/Brannick (default ~/.local/share/Brannick). Any thread.
#include <string>
#include <string_view>

namespace kelvo::platform::bundle {

class Bundle {
public:
    // resourcePath: absolute folder of the resources, without a trailing "/"; empty means no
    // resources are found.
    explicit Bundle(std::string resourcePath);

    const std::string &resourcePath() const { return _resourcePath; }

    // Absolute path of the entry (file or folder) named name in directory, a folder relative to
    // the resource folder; empty when there is no such entry, when name is empty, or when the
    // path would lie outside the resource folder.
    std::string pathForResource(std::string_view name, std::string_view directory) const;

private:
    std::string _resourcePath;
};

// The bundle of the running executable: the "Resources" folder beside it, found through
// /proc/self/exe.
Bundle mainBundle();

// The writable area without a trailing "/", created with mode 0700 (and missing parents) when
// absent. The path is returned even when it could not be created.
std::string writableDirectory();

// Test seam: the absolute path of the running executable (/proc/self/exe by default); null
// restores the default.
using ExecutablePathReader = std::string (*)();
void setExecutablePathReaderForTesting(ExecutablePathReader reader);

} // namespace kelvo::platform::bundle
