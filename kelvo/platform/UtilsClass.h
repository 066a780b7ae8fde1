#pragma once
// The application's platform class "Utils", reached by scripts through the platform method bridge:
// its class method jumpToApp: opens an app's page in the store. Main thread only.
#include <string>

namespace kelvo {

// Registers "Utils" with its class method jumpToApp: (one text object, no result) in the object
// runtime. Repeated calls change nothing.
void registerUtilsClass();

// macappstore://<store host>/app/id<identifier>?mt=12, the identifier percent-encoded where it
// holds anything a path segment may not, so it can neither leave the path nor be refused.
std::string storePageURL(const std::string &identifier);
const char *storeHost();

} // namespace kelvo
