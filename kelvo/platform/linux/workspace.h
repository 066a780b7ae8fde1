#pragma once
// Workspace: opens a URL in the user's default handler through xdg-open, started directly
// (never through a shell) with the URL as its one argument. Main thread.
#include <string_view>

namespace kelvo::platform::workspace {

// True when the handler was started. Text that is not an absolute URL (scheme ":" and URL
// characters only) is refused, which also keeps it from being read as an option.
[[nodiscard]] bool openURL(std::string_view url);

// An absolute URL: a scheme of a letter followed by letters, digits, "+", "-" or ".", a ":",
// then only URL characters (RFC 3986 reserved and unreserved, "%" with two hex digits).
[[nodiscard]] bool isValidURL(std::string_view url);

// Test seam: starts `program` with the null-terminated argv and reaps it; returns 0 or an errno
// value, as posix_spawnp does. Null restores the real spawn.
using Spawner = int (*)(const char *program, char *const argv[]);
void setSpawnerForTesting(Spawner spawner);

} // namespace kelvo::platform::workspace
