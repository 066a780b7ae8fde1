/*
 * Answers version and machine queries from uname, reached through a replaceable function pointer,
 * and parses the release text into three numbers. Each query calls the reader afresh, and a failed
 * read gives the default value.
 */
#include "kelvo/platform/linux/process_info.h"

#include <sys/utsname.h>

namespace kelvo::platform::process_info {
namespace {

bool readUname(SystemNames &names) {
    struct utsname info {};
    if (uname(&info) != 0) {
        return false;
    }
    names.release = info.release;
    names.machine = info.machine;
    return true;
}

SystemNamesReader systemNamesReader = &readUname;

// Reads decimal digits without the locale; stops before an int would overflow.
int readNumber(std::string_view &text) {
    int value = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        // Checked before multiplying, so the result is at most 999999999, which fits an int.
        // Digits left over stay in the text: "1234567890.5" gives 123456789, and parseRelease then
        // finds "0" instead of a dot and stops.
        if (value > 99999999) {
            break;
        }
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
    }
    return value;
}

} // namespace

OperatingSystemVersion parseRelease(std::string_view release) {
    OperatingSystemVersion version;
    int *parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        // "6.1.0-18-amd64" fills all three parts, while "6.x" stops here with minor and patch
        // still 0.
        if (release.empty() || release.front() < '0' || release.front() > '9') {
            break;
        }
        *parts[i] = readNumber(release);
        if (release.empty() || release.front() != '.') {
            break;
        }
        release.remove_prefix(1);
    }
    return version;
}

OperatingSystemVersion operatingSystemVersion() {
    SystemNames names;
    if (!systemNamesReader(names)) {
        return {};
    }
    return parseRelease(names.release);
}

std::string machineName() {
    SystemNames names;
    if (!systemNamesReader(names)) {
        return {};
    }
    return names.machine;
}

void setSystemNamesReaderForTesting(SystemNamesReader reader) {
    systemNamesReader = reader != nullptr ? reader : &readUname;
}

} // namespace kelvo::platform::process_info
