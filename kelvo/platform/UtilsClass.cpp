/*
 * Adds a class method to the object runtime that turns its text argument into a store page URL and
 * has the workspace open it. registerUtilsClass must run before scripts can reach the method.
 */
#include "kelvo/platform/UtilsClass.h"

#include <memory>

#include "kelvo/platform/linux/objc_runtime.h"
#include "kelvo/platform/linux/workspace.h"

#ifndef KELVO_STORE_HOST
#define KELVO_STORE_HOST "itunes.apple.com"
#endif

namespace kelvo {
namespace {

namespace objc = platform::objc_runtime;

// "/", "?", "#" and "%" are left out, so they get encoded and cannot end the path segment or start
// an escape.
bool isPathCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

void jumpToApp(objc::Invocation &invocation) {
    // Arguments 0 and 1 are the receiver and the selector, as in Objective-C, so the first
    // declared one is at 2; a null one gives an empty identifier.
    const objc::ObjectPtr argument = invocation.objectArgument(2);
    const std::string identifier = argument ? argument->description() : std::string();
    // Whether a handler took the URL is not reported to the caller.
    (void)platform::workspace::openURL(storePageURL(identifier));
}

} // namespace

const char *storeHost() {
    return KELVO_STORE_HOST;
}

std::string storePageURL(const std::string &identifier) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = std::string("macappstore://") + storeHost() + "/app/id";
    for (char c : identifier) {
        // Unsigned, so a byte above 0x7F is not negative when shifted into a hex index: 0xC3
        // becomes "%C3", a space "%20".
        const auto byte = static_cast<unsigned char>(c);
        if (isPathCharacter(byte)) {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(hex[byte >> 4]);
            url.push_back(hex[byte & 0xf]);
        }
    }
    url += "?mt=12";
    return url;
}

void registerUtilsClass() {
    objc::Class *utils = objc::registry().registerClass("Utils");
    if (utils->methodSignatureForSelector(objc::selectorFromString("jumpToApp:")) != nullptr) {
        return;
    }
    utils->addClassMethod("jumpToApp:", std::make_shared<objc::MethodSignature>("v", std::vector<std::string>{"@"}),
                          &jumpToApp);
}

} // namespace kelvo
