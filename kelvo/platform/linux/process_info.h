#pragma once
// Process information: the operating system's version and the machine's hardware name, from
// uname(2). Any thread.
#include <string>
#include <string_view>

namespace kelvo::platform::process_info {

struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The kernel release as major.minor.patch; all 0 when uname fails.
OperatingSystemVersion operatingSystemVersion();

// The hardware architecture name ("x86_64"); empty when uname fails.
std::string machineName();

// Leading "major.minor.patch" of a release text such as "6.1.0-18-amd64"; missing or unreadable
// parts are 0.
OperatingSystemVersion parseRelease(std::string_view release);

// Test seam: fills the release and machine texts and returns false when the information is
// unavailable. Null restores uname.
struct SystemNames {
    std::string release;
    std::string machine;
};
using SystemNamesReader = bool (*)(SystemNames &names);
void setSystemNamesReaderForTesting(SystemNamesReader reader);

} // namespace kelvo::platform::process_info
